// The stand-in platform's clock, shared by platform::Sleep/timeGetTime/CreateThread and the mixer.
#pragma once

#include <cstdint>

namespace soft {
namespace detail {

// Lock-free, so the software DirectSound may read it while holding its own mutex.
std::uint64_t ClockNowUs();

}  // namespace detail
}  // namespace soft
