#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "engine_fixture.h"

namespace velt_test {
namespace {

using ConcurrencyTest = PlaybackTest;

// Host threads play, change, fade, stop and free while the update thread runs its passes; the
// clock moves on a thread of its own. Run under ThreadSanitizer this shows the locking is whole.
TEST_F(ConcurrencyTest, HostThreadsAndTheUpdateThreadShareTheChannels) {
  constexpr int kSamples = 6;
  std::atomic<Sample*> samples[kSamples];
  for (int n = 0; n < kSamples; ++n) {
    std::uint16_t channelsPerFrame = n % 3 == 0 ? 2 : 1;
    samples[n] = LoadWav("s" + std::to_string(n) + ".wav", Pattern(3000 + 2000 * n, n), channelsPerFrame);
  }
  std::atomic<bool> done{false};

  auto player = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::int32_t> mine;
    for (int step = 0; step < 400; ++step) {
      Sample* sample = samples[random() % kSamples].load();
      std::int32_t id = VELT_PlaySample(sample, 0.8f, 0.1f, 1.0f, random() % 2);
      if (id != 0) mine.push_back(id);
      if (mine.empty()) continue;
      std::int32_t some = mine[random() % mine.size()];
      switch (random() % 9) {
        case 0: VELT_SetVolume(some, 0.5f); break;
        case 1: VELT_SetPan(some, -0.5f); break;
        case 2: VELT_SetPitch(some, 1.5f); break;
        case 3: VELT_SetLoop(some, static_cast<std::int32_t>(random() % 2)); break;
        case 4: VELT_SetPause(some, static_cast<std::int32_t>(random() % 2)); break;
        case 5: VELT_FadeChannel(some, random() % 2 ? 0.0f : 0.6f, 0.2f); break;
        case 6: VELT_StopChannel(some); break;
        case 7:
          (void)VELT_GetChannelState(some);
          (void)VELT_GetVolume(some);
          VELT_SetMasterVolume(random() % 2 ? 0.9f : 1.0f);
          (void)VELT_GetMasterVolume();
          break;
        default: (void)VELT_GetChannelSample(some); break;
      }
      if (mine.size() > 20) mine.erase(mine.begin());
    }
  };
  auto freer = [&] {
    for (int step = 0; step < 60; ++step) {
      int n = step % kSamples;
      Sample* sample = samples[n].load();
      VELT_FreeSample(sample);
      std::uint16_t channelsPerFrame = n % 3 == 0 ? 2 : 1;
      samples[n] = VELT_LoadSample(("s" + std::to_string(n) + ".wav").c_str(), 0);
      if (step % 10 == 0) VELT_StopChannel(-1);
      (void)channelsPerFrame;
    }
  };
  auto updater = [&] {
    // A second caller of the pass is kept apart from the update thread's own.
    for (int step = 0; step < 100 && !done; ++step) VELT_Update();
  };

  std::thread clock([&] {
    for (int step = 0; step < 400; ++step) soft::AdvanceMs(7);
  });
  std::vector<std::thread> hosts;
  for (unsigned seed = 1; seed <= 3; ++seed) hosts.emplace_back(player, seed);
  hosts.emplace_back(freer);
  hosts.emplace_back(updater);
  for (std::thread& host : hosts) host.join();
  done = true;
  clock.join();

  // No record was handed to two plays, and the counts add up.
  std::set<std::int32_t> ids;
  std::int32_t started = 0;
  for (std::int32_t index = 0; index < kChannels; ++index) {
    const Channel& channel = channels[index];
    if (channel.id == 0) continue;
    EXPECT_TRUE(ids.insert(channel.id).second) << "id " << channel.id << " twice";
    EXPECT_NE(channel.sample, nullptr);
    started += channel.started;
  }
  EXPECT_EQ(playingChannels, started);
  VELT_StopChannel(-1);
  EXPECT_EQ(playingChannels, 0);
  for (const Sample& sample : sampleStore) EXPECT_EQ(sample.playing, 0);
  EXPECT_TRUE(soft::Buffers().back().playing);
}

}  // namespace
}  // namespace velt_test
