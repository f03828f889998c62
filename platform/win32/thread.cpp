/*
 * Starts detached threads that either run a procedure once or call one repeatedly, sleeping as
 * long as it asks, until it returns kPeriodicDone. The procedure and its parameter travel in a
 * small heap block, which the new thread copies and frees before it calls the procedure.
 */
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace platform {
namespace {

struct ThreadStart {
  ThreadProc proc;
  void* param;
};

DWORD WINAPI Trampoline(LPVOID raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  return start.proc(start.param);
}

struct PeriodicStart {
  PeriodicProc proc;
  void* param;
};

std::uint32_t PeriodicLoop(void* raw) {
  const PeriodicStart start = *static_cast<PeriodicStart*>(raw);
  delete static_cast<PeriodicStart*>(raw);
  for (;;) {
    const std::uint32_t ms = start.proc(start.param);
    if (ms == kPeriodicDone) return 0;
    platform::Sleep(ms);
  }
}

}  // namespace

bool CreatePeriodicThread(PeriodicProc proc, void* param) {
  if (proc == nullptr) return false;
  auto* start = new (std::nothrow) PeriodicStart{proc, param};
  if (start == nullptr) return false;
  if (CreateThread(PeriodicLoop, start)) return true;
  // Once the thread runs, the block is its own and may already be freed, so the creator deletes it
  // on failure alone.
  delete start;
  return false;
}

// Every periodic thread here is a thread of its own, on the real clock.
bool InTurnOnClockDriver() { return false; }

bool CreateThread(ThreadProc proc, void* param) {
  if (proc == nullptr) return false;
  auto* start = new (std::nothrow) ThreadStart{proc, param};
  if (start == nullptr) return false;
  HANDLE thread = ::CreateThread(nullptr, 0, Trampoline, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  ::CloseHandle(thread);
  return true;
}

}  // namespace platform
