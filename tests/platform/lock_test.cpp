// The engine lock: re-entrant, and first come, first served, so the update pass that leaves it
// between two channels cannot take it again before a host call that was already waiting.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// Waits (in real time; the outcome does not depend on how long) until n threads queue for the lock.
void AwaitWaiters(const platform::RecursiveLock& lock, std::int32_t n) {
  while (lock.Waiters() < n) std::this_thread::yield();
}

// Threads that each enter, note their name and leave; each is queued before the next starts.
std::vector<std::thread> QueueNamed(platform::RecursiveLock& lock, const std::string& names, std::string* order) {
  std::vector<std::thread> threads;
  for (char name : names) {
    std::int32_t before = lock.Waiters();
    threads.emplace_back([&lock, order, name] {
      platform::LockGuard guard(lock);
      order->push_back(name);
    });
    AwaitWaiters(lock, before + 1);
  }
  return threads;
}

TEST(RecursiveLockTest, AHolderThatLeavesAndEntersAgainQueuesBehindAWaiter) {
  platform::RecursiveLock lock;
  std::string order;
  lock.Enter();
  std::vector<std::thread> waiters = QueueNamed(lock, "h", &order);
  // The update pass between two channels: leave, and at once enter again.
  lock.Leave();
  lock.Enter();
  order.push_back('u');
  lock.Leave();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order, "hu");
}

TEST(RecursiveLockTest, WaitersGetTheLockInTheOrderTheyCame) {
  platform::RecursiveLock lock;
  std::string order;
  lock.Enter();
  std::vector<std::thread> waiters = QueueNamed(lock, "abcd", &order);
  EXPECT_EQ(lock.Waiters(), 4);
  lock.Leave();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order, "abcd");
  EXPECT_EQ(lock.Waiters(), 0);
}

TEST(RecursiveLockTest, TheHolderEntersAgainAndAWaiterWaitsForItsLastLeave) {
  platform::RecursiveLock lock;
  std::string order;
  lock.Enter();
  lock.Enter();  // no wait for itself
  std::vector<std::thread> waiters = QueueNamed(lock, "w", &order);
  lock.Leave();
  order.push_back('1');  // still held once: the waiter has not run
  lock.Enter();
  lock.Leave();
  order.push_back('2');
  lock.Leave();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order, "12w");
}

}  // namespace
