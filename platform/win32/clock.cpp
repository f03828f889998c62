#include <windows.h>
#include <mmsystem.h>

#include "platform/platform.h"

namespace platform {

void Sleep(std::uint32_t ms) {
  // ::Sleep and timeGetTime tick on different clocks; top up so the promise holds for timeGetTime.
  const DWORD start = ::timeGetTime();
  ::Sleep(ms);
  for (;;) {
    const DWORD elapsed = ::timeGetTime() - start;
    if (elapsed >= ms) return;
    ::Sleep(ms - elapsed);
  }
}

std::uint32_t timeGetTime() { return ::timeGetTime(); }

}  // namespace platform
