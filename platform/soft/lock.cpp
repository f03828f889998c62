// The re-entrant engine lock of the stand-in platform: a ticket lock, so threads get it in the
// order they asked for it. A thread that leaves and enters again (the update pass between two
// channels) queues behind a thread that was already waiting instead of overtaking it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace platform {
namespace {

// How long a waiter polls before it blocks: about one channel's refill, so a host call that meets
// a refill, and the update pass waiting behind a short host call, take the lock the moment it is
// theirs instead of after a wake-up, which on a busy machine can take milliseconds. Longer waits
// (a stream start, or a holder that was descheduled) block.
constexpr std::chrono::microseconds kPollBeforeBlocking{1000};
constexpr int kSpinsPerClockRead = 64;

// On one processor the holder cannot run while a waiter polls.
bool PollingPays() {
  static const bool pays = std::thread::hardware_concurrency() != 1;
  return pays;
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Each thread's own address identifies it as the owner.
thread_local char tThreadTag;

struct TicketLock {
  std::atomic<std::uint32_t> nextTicket{0};
  std::atomic<std::uint32_t> nowServing{0};
  std::atomic<const void*> owner{nullptr};
  std::int32_t depth = 0;  // written only by the owner
  std::atomic<std::int32_t> blocked{0};
  std::mutex mutex;  // only for blocking and waking; the lock itself is the two tickets
  std::condition_variable turn;

  void Enter() {
    const void* self = &tThreadTag;
    if (owner.load(std::memory_order_relaxed) == self) {
      ++depth;
      return;
    }
    const std::uint32_t ticket = nextTicket.fetch_add(1, std::memory_order_relaxed);
    std::chrono::steady_clock::time_point pollEnd{};
    for (int spins = 0; nowServing.load(std::memory_order_acquire) != ticket; ++spins) {
      if (spins % kSpinsPerClockRead != 0) {
        CpuRelax();
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      if (spins == 0) pollEnd = PollingPays() ? now + kPollBeforeBlocking : now;
      if (now < pollEnd) continue;
      std::unique_lock<std::mutex> lock(mutex);
      blocked.fetch_add(1, std::memory_order_seq_cst);
      // seq_cst pairs with Leave: either this load sees the new turn, or Leave sees the count.
      turn.wait(lock, [&] { return nowServing.load(std::memory_order_seq_cst) == ticket; });
      blocked.fetch_sub(1, std::memory_order_relaxed);
      break;
    }
    owner.store(self, std::memory_order_relaxed);
    depth = 1;
  }

  std::int32_t Waiters() const {
    const std::uint32_t queued = nextTicket.load(std::memory_order_acquire) - nowServing.load(std::memory_order_acquire);
    const bool held = owner.load(std::memory_order_acquire) != nullptr;
    return static_cast<std::int32_t>(queued) - (held && queued > 0 ? 1 : 0);
  }

  void Leave() {
    if (--depth > 0) return;
    owner.store(nullptr, std::memory_order_relaxed);
    nowServing.fetch_add(1, std::memory_order_seq_cst);
    if (blocked.load(std::memory_order_seq_cst) > 0) {
      { std::lock_guard<std::mutex> lock(mutex); }  // a waiter between its check and its wait is now waiting
      turn.notify_all();
    }
  }
};

using Native = TicketLock;
constexpr std::size_t kStorageBytes = 192;
static_assert(sizeof(Native) <= kStorageBytes, "the ticket lock must fit RecursiveLock::storage_");
static_assert(alignof(Native) <= 8, "the ticket lock must fit RecursiveLock::storage_'s alignment");

Native* Get(unsigned char* storage) { return std::launder(reinterpret_cast<Native*>(storage)); }

}  // namespace

RecursiveLock::RecursiveLock() {
  static_assert(sizeof(storage_) == kStorageBytes, "storage size changed in platform.h");
  new (storage_) Native;
}

RecursiveLock::~RecursiveLock() { Get(storage_)->~Native(); }

void RecursiveLock::Enter() { Get(storage_)->Enter(); }

void RecursiveLock::Leave() { Get(storage_)->Leave(); }

std::int32_t RecursiveLock::Waiters() const {
  return std::launder(reinterpret_cast<const Native*>(storage_))->Waiters();
}

}  // namespace platform
