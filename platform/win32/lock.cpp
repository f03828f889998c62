// The re-entrant engine lock on Windows: a ticket lock, so threads get it in the order they asked
// for it (a critical section lets a thread that leaves and enters again overtake a waiter). Waiters
// poll for about a refill, then sleep on a condition variable.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/platform.h"

namespace platform {
namespace {

// How long a waiter polls before it sleeps: about one channel's refill, so a host call that meets
// a refill, and the update pass waiting behind a short host call, take the lock the moment it is
// theirs instead of after a wake-up. Longer waits (a stream start, a descheduled holder) sleep.
constexpr std::int64_t kPollBeforeSleepingUs = 1000;
constexpr int kSpinsPerClockRead = 64;

std::int64_t CounterTicksPerSecond() {
  static const std::int64_t ticks = [] {
    LARGE_INTEGER frequency;
    return ::QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 ? frequency.QuadPart : 1000000;
  }();
  return ticks;
}

// On one processor the holder cannot run while a waiter polls.
bool PollingPays() {
  static const bool pays = [] {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 1;
  }();
  return pays;
}

std::int64_t CounterNow() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

struct TicketLock {
  std::atomic<std::uint32_t> nextTicket{0};
  std::atomic<std::uint32_t> nowServing{0};
  std::atomic<DWORD> owner{0};  // thread id; 0 is never a thread's id
  std::int32_t depth = 0;       // written only by the owner
  std::atomic<std::int32_t> blocked{0};
  SRWLOCK mutex = SRWLOCK_INIT;  // only for sleeping and waking; the lock itself is the two tickets
  CONDITION_VARIABLE turn = CONDITION_VARIABLE_INIT;

  void Enter() {
    const DWORD self = ::GetCurrentThreadId();
    if (owner.load(std::memory_order_relaxed) == self) {
      ++depth;
      return;
    }
    const std::uint32_t ticket = nextTicket.fetch_add(1, std::memory_order_relaxed);
    std::int64_t pollEnd = 0;
    for (int spins = 0; nowServing.load(std::memory_order_acquire) != ticket; ++spins) {
      if (spins % kSpinsPerClockRead != 0) {
        YieldProcessor();
        continue;
      }
      const std::int64_t now = CounterNow();
      if (spins == 0) pollEnd = PollingPays() ? now + kPollBeforeSleepingUs * CounterTicksPerSecond() / 1000000 : now;
      if (now < pollEnd) continue;
      ::AcquireSRWLockExclusive(&mutex);
      blocked.fetch_add(1, std::memory_order_seq_cst);
      // seq_cst pairs with Leave: either this load sees the new turn, or Leave sees the count.
      while (nowServing.load(std::memory_order_seq_cst) != ticket) {
        ::SleepConditionVariableSRW(&turn, &mutex, INFINITE, 0);
      }
      blocked.fetch_sub(1, std::memory_order_relaxed);
      ::ReleaseSRWLockExclusive(&mutex);
      break;
    }
    owner.store(self, std::memory_order_relaxed);
    depth = 1;
  }

  std::int32_t Waiters() const {
    const std::uint32_t queued = nextTicket.load(std::memory_order_acquire) - nowServing.load(std::memory_order_acquire);
    const bool held = owner.load(std::memory_order_acquire) != 0;
    return static_cast<std::int32_t>(queued) - (held && queued > 0 ? 1 : 0);
  }

  void Leave() {
    if (--depth > 0) return;
    owner.store(0, std::memory_order_relaxed);
    nowServing.fetch_add(1, std::memory_order_seq_cst);
    if (blocked.load(std::memory_order_seq_cst) > 0) {
      // A waiter between its check and its sleep holds the SRW lock; once it is free it sleeps.
      ::AcquireSRWLockExclusive(&mutex);
      ::ReleaseSRWLockExclusive(&mutex);
      ::WakeAllConditionVariable(&turn);
    }
  }
};

constexpr std::size_t kStorageBytes = 192;
static_assert(sizeof(TicketLock) <= kStorageBytes, "the ticket lock must fit RecursiveLock::storage_");
static_assert(alignof(TicketLock) <= 8, "the ticket lock must fit RecursiveLock::storage_'s alignment");

TicketLock* Get(unsigned char* storage) { return std::launder(reinterpret_cast<TicketLock*>(storage)); }

}  // namespace

RecursiveLock::RecursiveLock() {
  static_assert(sizeof(storage_) == kStorageBytes, "storage size changed in platform.h");
  new (storage_) TicketLock;
}

RecursiveLock::~RecursiveLock() { Get(storage_)->~TicketLock(); }

void RecursiveLock::Enter() { Get(storage_)->Enter(); }

void RecursiveLock::Leave() { Get(storage_)->Leave(); }

std::int32_t RecursiveLock::Waiters() const {
  return std::launder(reinterpret_cast<const TicketLock*>(storage_))->Waiters();
}

}  // namespace platform
