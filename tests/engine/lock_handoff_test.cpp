// The update pass leaves the engine lock between two channels. A host call that starts waiting
// while the pass works on one channel gets the lock before the pass takes it for the next one, so
// it waits for one channel's refill at most, however many channels play.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace velt_test {
namespace {

std::mutex eventsMutex;
std::vector<std::string> events;
std::thread hostThread;

void Note(const std::string& event) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  events.push_back(event);
}

// The fader's line is written inside the pass with the lock held for that channel: the first one
// sends a host call that queues for the lock, and lets the pass go on once it waits.
void LogAndCallInBetween(const char* text) {
  std::string line(text);
  if (line.find("hit upper target") == std::string::npos) return;
  Note(line.substr(0, line.find(' ')));
  if (hostThread.joinable()) return;
  hostThread = std::thread([] {
    HostCallLock guard;
    Note("host");
  });
  while (EngineLock.Waiters() < 1) std::this_thread::yield();
}

using LockHandOffTest = PlaybackTest;

TEST_F(LockHandOffTest, AWaitingHostCallGetsTheLockBeforeThePassTakesItForTheNextChannel) {
  Sample* loop = LoadWav("loop.wav", Pattern(4000, 1));
  std::int32_t first = VELT_PlaySample(loop, 0.5f, 0.0f, 1.0f, 1);
  std::int32_t second = VELT_PlaySample(loop, 0.5f, 0.0f, 1.0f, 1);
  std::int32_t third = VELT_PlaySample(loop, 0.5f, 0.0f, 1.0f, 1);
  soft::AdvanceMs(60);  // the first pass only takes the time
  for (std::int32_t id : {first, second, third}) VELT_FadeChannel(id, 1.0f, 0.05f);  // each ends in the next pass
  events.clear();
  VELT_SetLogFunction(LogAndCallInBetween);
  soft::AdvanceMs(52);
  VELT_SetLogFunction(CaptureLog);
  ASSERT_TRUE(hostThread.joinable()) << "no fader ended in the pass";
  hostThread.join();
  std::vector<std::string> expected = {"#" + std::to_string(first), "host", "#" + std::to_string(second),
                                       "#" + std::to_string(third)};
  EXPECT_EQ(events, expected);
}

}  // namespace
}  // namespace velt_test
