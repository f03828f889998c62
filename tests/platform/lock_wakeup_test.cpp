// The engine lock's waiters block on a condition variable once they have polled a while. A holder
// that leaves just as the next waiter goes to sleep must still wake it. Here every wait on a
// condition variable starts late, as when the waiting thread is preempted between checking its
// turn and sleeping, so that moment is long enough for the test to leave the lock inside it.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

std::atomic<bool> stallWaits{false};
std::atomic<int> stalledWaits{0};  // waits now inside their late start
constexpr std::chrono::milliseconds kStall{20};

}  // namespace

// Interposes on the C library's for the whole program (the C++ library's waits come here too).
extern "C" int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*);
  static const Wait realWait = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "pthread_cond_wait"));
  if (stallWaits) {
    stalledWaits.fetch_add(1);
    std::this_thread::sleep_for(kStall);
    stalledWaits.fetch_sub(1);
  }
  return realWait(cond, mutex);
}

namespace {

// Bounded in real time only to turn a waiter that never wakes into a failure instead of a hang.
template <typename Done>
bool AwaitOrGiveUp(Done done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(RecursiveLockWakeUpTest, EveryWaiterWakesWhenTheHolderLeavesAsItGoesToSleep) {
  static constexpr int kWaiters = 8;
  // Never destroyed: after a lost wake-up its threads are still inside it when the test gives up.
  static platform::RecursiveLock* lock = new platform::RecursiveLock;
  static std::atomic<int> entered{0};
  lock->Enter();
  stallWaits = true;
  for (int n = 0; n < kWaiters; ++n) {
    std::thread([] {
      platform::LockGuard guard(*lock);
      entered.fetch_add(1);
    }).detach();
  }
  // Every waiter has queued, and the first has polled and is on its way to sleep (the others wait
  // for the condition variable's mutex behind it): the holder leaves now.
  ASSERT_TRUE(AwaitOrGiveUp([] { return lock->Waiters() == kWaiters && stalledWaits > 0; }))
      << "the waiters never went to sleep";
  lock->Leave();
  if (!AwaitOrGiveUp([] { return entered == kWaiters; })) {
    ADD_FAILURE() << entered << " of " << kWaiters << " waiters got the lock: one slept through its turn";
    std::fflush(stdout);
    std::_Exit(1);
  }
  stallWaits = false;
  EXPECT_EQ(lock->Waiters(), 0);
}

}  // namespace
