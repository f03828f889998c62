// The operating-system services the engine uses, one implementation per platform:
// platform/win32 (real Win32) and platform/soft (the Linux stand-ins, with a virtual clock).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using LibraryHandle = void*;

// Loads a library by name; null when it cannot be found.
LibraryHandle LoadLibraryA(const char* name);
// Looks an entry up by name; null when the library has no such entry.
void* GetProcAddress(LibraryHandle library, const char* entry);
void FreeLibrary(LibraryHandle library);

// The window DirectSound's cooperative level is set for.
void* GetDesktopWindow();

using ThreadProc = std::uint32_t (*)(void* param);
// Starts a detached thread running proc(param); false when it could not be started.
bool CreateThread(ThreadProc proc, void* param);

// A thread's body as turns: each returns the milliseconds to pause before the next turn, or
// kPeriodicDone to end the thread.
using PeriodicProc = std::uint32_t (*)(void* param);
constexpr std::uint32_t kPeriodicDone = 0xFFFFFFFFu;
// Starts a detached thread that runs proc(param) and pauses for what it returns, turn after turn,
// until it returns kPeriodicDone; false when it could not be started. The first turn runs at once.
// A platform whose clock is driven by a thread of the program (an offline render) may run the
// turns on that thread at their deadlines instead: a turn must then not call Sleep.
bool CreatePeriodicThread(PeriodicProc proc, void* param);
// True while the calling thread runs such a turn for the thread that drives the clock: the program
// waits for the turn, so nothing is gained by letting other threads in while it works.
bool InTurnOnClockDriver();

// Blocks the calling thread for at least the given milliseconds of the platform's clock.
void Sleep(std::uint32_t ms);
// Milliseconds of the platform's clock; wraps after about 49.7 days.
std::uint32_t timeGetTime();

// A re-entrant lock: the thread that holds it may enter it again. It is fair: threads get it in
// the order they asked for it, so a thread that leaves and at once enters again waits behind one
// that was already waiting. It lives as long as the object, so a static one can be entered at any
// time.
class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;
  void Enter();
  void Leave();
  // Threads waiting to enter, not counting the holder; a snapshot, for tests and diagnostics.
  std::int32_t Waiters() const;

 private:
  alignas(8) unsigned char storage_[192];  // the platform's lock object, built in place
};

// Holds a RecursiveLock for the guard's scope, so every early return leaves it.
class LockGuard {
 public:
  explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Enter(); }
  ~LockGuard() { lock_.Leave(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  RecursiveLock& lock_;
};

}  // namespace platform
