// The live timeline and the stop request, the same on every system; only how an interrupt
// reaches RequestStop differs (live_output.cpp, live_output_win32.cpp).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "player/live/live_output.h"

namespace velt_play {
namespace {

std::atomic<bool> stopRequested{false};  // lock-free, so a signal handler may set it

std::int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool StopRequested() { return stopRequested.load(); }
void RequestStop() { stopRequested.store(true); }

LiveClock::LiveClock() : startUs_(SteadyUs()) {}

double LiveClock::NowSeconds() const { return static_cast<double>(SteadyUs() - startUs_) / 1e6; }

bool LiveClock::WaitUntil(double seconds) const {
  for (;;) {
    if (StopRequested()) return false;
    const double left = seconds - NowSeconds();
    if (left <= 0.0) return true;
    // In short steps of at least a millisecond, so Ctrl-C is seen within 20 ms.
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(std::clamp(left, 0.001, 0.02) * 1e6)));
  }
}

}  // namespace velt_play
