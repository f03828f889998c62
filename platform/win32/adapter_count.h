// Live ds::Buffer adapters of the Win32 platform, for tests that check releases free everything.
#pragma once

#include <cstdint>

namespace ds {
namespace win32 {

std::int32_t LiveBufferAdapters();

}  // namespace win32
}  // namespace ds
