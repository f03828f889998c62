// The virtual clock: managed threads run only as far as virtual time lets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/soft/soft_control.h"

namespace {

// A managed loop that notes the virtual time of every pass, then sleeps its period; plain fields,
// so a missing happens-before edge in the clock shows under ThreadSanitizer.
struct Looper {
  Looper(const char* loopName, std::uint32_t loopPeriodMs) : name(loopName), periodMs(loopPeriodMs) {}
  const char* name;
  std::uint32_t periodMs;
  bool quit = false;
  bool running = false;
  std::vector<std::uint32_t> passMs;
};

// Passes of all loopers, in the order they ran.
std::mutex logMutex;
std::vector<std::pair<std::string, std::uint32_t>> passLog;

std::uint32_t LoopProc(void* param) {
  auto* looper = static_cast<Looper*>(param);
  looper->running = true;
  while (!looper->quit) {
    looper->passMs.push_back(platform::timeGetTime());
    {
      std::lock_guard<std::mutex> guard(logMutex);
      passLog.emplace_back(looper->name, platform::timeGetTime());
    }
    platform::Sleep(looper->periodMs);
  }
  looper->running = false;
  return 0;
}

// Ends the looper the way the engine's shutdown does: flag, then poll with driver sleeps.
std::uint32_t StopAndCountPolls(Looper& looper) {
  looper.quit = true;
  std::uint32_t polls = 0;
  while (looper.running) {
    platform::Sleep(10);
    ++polls;
  }
  return polls;
}

class VirtualClock : public ::testing::Test {
 protected:
  void SetUp() override {
    soft::Reset();
    passLog.clear();
  }
  void TearDown() override { EXPECT_EQ(soft::ManagedThreads(), 0); }
};

TEST_F(VirtualClock, EachAdvanceRunsExactlyThePassesWhoseDeadlinesItReaches) {
  Looper looper{"update", 52};
  ASSERT_TRUE(platform::CreateThread(LoopProc, &looper));
  EXPECT_EQ(looper.passMs, std::vector<std::uint32_t>{0}) << "the creator continues once the thread blocks";

  struct Step {
    std::uint32_t advanceMs;
    std::size_t passesAfter;
  };
  const Step steps[] = {{52, 2}, {51, 2}, {1, 3}, {520, 13}, {0, 13}};
  for (const Step& step : steps) {
    soft::AdvanceMs(step.advanceMs);
    EXPECT_EQ(looper.passMs.size(), step.passesAfter) << "at " << soft::NowUs() << " us";
  }
  for (std::size_t pass = 0; pass < looper.passMs.size(); ++pass) EXPECT_EQ(looper.passMs[pass], pass * 52u);

  // Asleep until 676 ms at 624 ms: six 10 ms polls pass it.
  EXPECT_EQ(StopAndCountPolls(looper), 6u);
  EXPECT_EQ(platform::timeGetTime(), 684u);
}

TEST_F(VirtualClock, ManagedThreadsWakeInDeadlineOrder) {
  Looper fast{"fast", 30};
  Looper slow{"slow", 70};
  ASSERT_TRUE(platform::CreateThread(LoopProc, &fast));
  ASSERT_TRUE(platform::CreateThread(LoopProc, &slow));
  soft::AdvanceMs(150);
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"fast", 0}, {"slow", 0}, {"fast", 30}, {"fast", 60}, {"slow", 70},
      {"fast", 90}, {"fast", 120}, {"slow", 140}, {"fast", 150},
  };
  EXPECT_EQ(passLog, expected);
  StopAndCountPolls(fast);
  StopAndCountPolls(slow);
}

TEST_F(VirtualClock, DriverSleepAndRelabellingMoveTimeGetTimeAcrossItsWrap) {
  struct Step {
    std::uint64_t relabelUs;  // 0: no relabel
    std::uint32_t driverSleepMs;
    std::uint32_t timeAfterMs;
  };
  const Step steps[] = {
      {0, 10, 10},
      {0, 0, 10},
      {(0x100000000ull - 5) * 1000, 0, 0xFFFFFFFBu},
      {0, 15, 10},  // wrapped
  };
  for (const Step& step : steps) {
    if (step.relabelUs != 0) soft::SetVirtualTimeUs(step.relabelUs);
    platform::Sleep(step.driverSleepMs);
    EXPECT_EQ(platform::timeGetTime(), step.timeAfterMs);
  }

  // A sleeper keeps the time it has left when the clock is relabelled.
  Looper looper{"update", 52};
  ASSERT_TRUE(platform::CreateThread(LoopProc, &looper));
  soft::SetVirtualTimeUs(1000000);
  soft::AdvanceMs(51);
  EXPECT_EQ(looper.passMs.size(), 1u);
  soft::AdvanceMs(1);
  EXPECT_EQ(looper.passMs, (std::vector<std::uint32_t>{10, 1052}));
  StopAndCountPolls(looper);
}

struct UsLooper {
  bool quit = false;
  bool running = false;
  std::vector<std::uint64_t> passUs;
};

std::uint32_t UsLoopProc(void* param) {
  auto* looper = static_cast<UsLooper*>(param);
  looper->running = true;
  while (!looper->quit) {
    looper->passUs.push_back(soft::NowUs());
    platform::Sleep(52);
  }
  looper->running = false;
  return 0;
}

// The jitter fault mode: each pause of a managed thread ends 0 to 25 ms late, spread over that
// range, the same lateness for the same seed, and none again after a reset.
TEST_F(VirtualClock, JitteredSleepsEndLateByUpToTheirLimitAsTheSeedFixes) {
  auto intervals = [](std::uint32_t jitterMs, std::uint32_t seed) {
    soft::Reset();
    if (jitterMs != 0) soft::JitterSleeps(jitterMs, seed);
    UsLooper looper;
    EXPECT_TRUE(platform::CreateThread(UsLoopProc, &looper));
    soft::AdvanceMs(10000);
    looper.quit = true;
    while (looper.running) platform::Sleep(10);
    std::vector<std::uint64_t> lateUs;
    for (std::size_t i = 1; i < looper.passUs.size(); ++i) lateUs.push_back(looper.passUs[i] - looper.passUs[i - 1] - 52000);
    return lateUs;
  };
  const std::vector<std::uint64_t> late = intervals(25, 7);
  ASSERT_GT(late.size(), 100u);
  std::uint64_t most = 0, least = UINT64_MAX;
  for (std::uint64_t us : late) {
    most = std::max(most, us);
    least = std::min(least, us);
  }
  EXPECT_LE(most, 25000u);
  EXPECT_GT(most, 20000u);
  EXPECT_LT(least, 5000u);
  EXPECT_EQ(intervals(25, 7), late);
  EXPECT_NE(intervals(25, 8), late);
  const std::vector<std::uint64_t> onTime = intervals(0, 7);
  EXPECT_EQ(onTime, std::vector<std::uint64_t>(onTime.size(), 0u));
}

struct Turns {
  int turnsLeft = 0;
  std::vector<std::uint64_t> atUs;
  std::vector<std::thread::id> on;
};

std::uint32_t Turn(void* param) {
  auto* turns = static_cast<Turns*>(param);
  turns->atUs.push_back(soft::NowUs());
  turns->on.push_back(std::this_thread::get_id());
  return --turns->turnsLeft > 0 ? 52 : platform::kPeriodicDone;
}

// A periodic thread's turns come at the same virtual times whether the driver runs them or a
// thread of their own does; run by the driver, every turn is on the driver's thread (no hand-off).
TEST_F(VirtualClock, PeriodicTurnsRunByTheDriverComeWhenAThreadOfTheirOwnWouldRunThem) {
  for (const bool driven : {false, true}) {
    SCOPED_TRACE(driven ? "run by the driver" : "a thread of its own");
    soft::Reset();
    soft::DrivePeriodicThreads(driven);
    Turns turns;
    turns.turnsLeft = 5;
    ASSERT_TRUE(platform::CreatePeriodicThread(Turn, &turns));
    EXPECT_EQ(turns.atUs, std::vector<std::uint64_t>{0}) << "the first turn runs before the creator goes on";
    EXPECT_EQ(soft::ManagedThreads(), 1);
    soft::AdvanceMs(103);
    EXPECT_EQ(turns.atUs, (std::vector<std::uint64_t>{0, 52000}));
    soft::AdvanceMs(200);
    EXPECT_EQ(turns.atUs, (std::vector<std::uint64_t>{0, 52000, 104000, 156000, 208000}));
    EXPECT_EQ(soft::ManagedThreads(), 0) << "the last turn ended it";
    for (const std::thread::id& id : turns.on) EXPECT_EQ(id == std::this_thread::get_id(), driven);
  }
  // Switched to the real clock, a periodic thread the driver ran goes on on a thread of its own.
  soft::Reset();
  soft::DrivePeriodicThreads(true);
  Turns turns;
  turns.turnsLeft = 2;
  ASSERT_TRUE(platform::CreatePeriodicThread(Turn, &turns));
  soft::UseRealClock();
  while (soft::ManagedThreads() != 0) platform::Sleep(5);
  soft::UseVirtualClock();
  ASSERT_EQ(turns.on.size(), 2u);
  EXPECT_NE(turns.on[1], std::this_thread::get_id());
}

std::uint32_t ReturnAtOnce(void* param) {
  *static_cast<bool*>(param) = true;
  return 0;
}

TEST_F(VirtualClock, AThreadThatNeverSleepsHasFinishedWhenCreateThreadReturns) {
  bool ran = false;
  ASSERT_TRUE(platform::CreateThread(ReturnAtOnce, &ran));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(platform::CreateThread(nullptr, nullptr));
  EXPECT_EQ(soft::NowUs(), 0u);
}

}  // namespace
