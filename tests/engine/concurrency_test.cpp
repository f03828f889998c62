#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "engine_fixture.h"
#include "host/host_engine.h"
#include "plugin/play_list.h"
#include "tests/support/ogg_encoder.h"

SoundImp* GetSoundImpInstance();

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


// The counts and records as they must be once every host thread has joined.
void ExpectTableConsistent() {
  std::set<std::int32_t> ids;
  std::int32_t started = 0;
  for (std::int32_t index = 0; index < channelCount; ++index) {
    const Channel& channel = channels[index];
    if (channel.id == 0) continue;
    EXPECT_TRUE(ids.insert(channel.id).second) << "id " << channel.id << " twice";
    ASSERT_NE(channel.sample, nullptr);
    EXPECT_NE(channel.sample->name, nullptr) << "a channel plays a freed sample";
    started += channel.started;
  }
  EXPECT_EQ(playingChannels, started);
  for (const Sample& sample : sampleStore) {
    std::int32_t plays = 0;
    for (std::int32_t index = 0; index < channelCount; ++index) {
      plays += channels[index].id != 0 && channels[index].started && channels[index].sample == &sample;
    }
    EXPECT_EQ(sample.playing, plays) << (sample.name != nullptr ? sample.name : "(free)");
  }
}

class MusicConcurrencyTest : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    engineTable = VELT_GetFunctionTable();
    velt_host::AddMemoryFile("stream.ogg", EncodeOggVorbis(Tone(70000, 2, 44100, 330.0), 2, 44100));
    velt_host::AddMemoryFile("a.ogg", EncodeOggVorbis(Tone(9000, 2, 44100, 440.0), 2, 44100));
    velt_host::AddMemoryFile("b.ogg", EncodeOggVorbis(Tone(7000, 2, 44100, 550.0), 2, 44100, 0.4f, 2));
    WavHeader stereo;
    stereo.channels = 2;
    velt_host::AddMemoryFile("c.wav", MakeWavBytes(stereo, ToBytes(Pattern(12000, 3))));
    const std::string one = "a.ogg\nb.ogg\n", two = "b.ogg\nc.wav\na.ogg\n";
    velt_host::AddMemoryFile("one.mpl", std::vector<std::uint8_t>(one.begin(), one.end()));
    velt_host::AddMemoryFile("two.mpl", std::vector<std::uint8_t>(two.begin(), two.end()));
  }
  void TearDown() override {
    engineTable = nullptr;
    PlaybackTest::TearDown();
  }
  static Sample* LoadList(const char* name) {
    HostSound sound{};
    ReadPlayList(&sound, name);
    return sound.sample;
  }
};

// Host threads play Ogg streams and play lists, switch the lists' channels with every transition
// and free and reload the stream, while the update thread decodes; the clock runs on its own.
TEST_F(MusicConcurrencyTest, StreamsPlayListsAndSwitchesShareTheChannels) {
  Sample* lists[2] = {LoadList("one.mpl"), LoadList("two.mpl")};
  std::atomic<Sample*> stream{VELT_LoadSample("stream.ogg", LOAD_STREAMED)};
  ASSERT_EQ(stream.load()->kind, SAMPLE_OGG);
  ASSERT_EQ(lists[0]->memberCount, 2);
  ASSERT_EQ(lists[1]->memberCount, 3);
  const std::uint32_t kTransitions[] = {0, 4, 8, 32, 8 | 128, 128, 4 | 8};

  auto switcher = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::int32_t> mine;
    for (int step = 0; step < 150; ++step) {
      std::int32_t id = VELT_PlaySample(lists[random() % 2], 0.8f, 0.0f, 1.0f, 0);
      if (id != 0) mine.push_back(id);
      if (mine.empty()) continue;
      std::int32_t some = mine[random() % mine.size()];
      switch (random() % 5) {
        case 0:
        case 1:
          VELT_DynSwitchSample(some, lists[random() % 2], static_cast<std::int32_t>(random() % 3),
                               kTransitions[random() % (sizeof kTransitions / sizeof kTransitions[0])]);
          break;
        case 2: VELT_FadeChannel(some, random() % 2 ? 0.0f : 0.5f, 0.1f); break;
        case 3: VELT_StopChannel(some); break;
        default: (void)VELT_GetChannelSample(some); break;
      }
      if (mine.size() > 12) mine.erase(mine.begin());
    }
  };
  auto streamer = [&] {
    std::mt19937 random(7);
    for (int step = 0; step < 150; ++step) {
      std::int32_t id = VELT_PlaySample(stream.load(), 0.7f, 0.0f, 1.0f, random() % 2);
      if (id != 0 && random() % 3 == 0) VELT_SetPitch(id, 1.3f);
      if (id != 0 && random() % 4 == 0) VELT_StopChannel(id);
      if (step % 25 == 24) {
        VELT_FreeSample(stream.load());
        stream = VELT_LoadSample("stream.ogg", LOAD_STREAMED);
      }
    }
  };
  std::atomic<bool> done{false};
  std::thread clock([&] {
    for (int step = 0; step < 300 && !done; ++step) soft::AdvanceMs(9);
  });
  std::vector<std::thread> hosts;
  hosts.emplace_back(switcher, 1u);
  hosts.emplace_back(switcher, 2u);
  hosts.emplace_back(streamer);
  hosts.emplace_back([&] {
    for (int step = 0; step < 60; ++step) VELT_SetActive(step % 2);
    VELT_SetActive(1);
  });
  for (std::thread& host : hosts) host.join();
  done = true;
  clock.join();
  ExpectTableConsistent();
  VELT_StopChannel(-1);
  EXPECT_EQ(playingChannels, 0);
  for (const Channel& channel : channels) EXPECT_EQ(channel.oggStarted, 0);
  EXPECT_TRUE(soft::Buffers().back().playing);
}

// A play list reloaded (freed and read again) while it plays.
TEST_F(MusicConcurrencyTest, AListReloadedWhilePlaying) {
  std::atomic<Sample*> list{LoadList("one.mpl")};
  std::atomic<bool> done{false};
  std::thread clock([&] {
    for (int step = 0; step < 200 && !done; ++step) soft::AdvanceMs(9);
  });
  std::thread player([&] {
    for (int step = 0; step < 100; ++step) VELT_PlaySample(list.load(), 0.8f, 0.0f, 1.0f, 0);
  });
  std::thread reloader([&] {
    for (int step = 0; step < 40; ++step) {
      // Members first, then the list, as the host frees a level's sounds.
      Sample* old = list.load();
      for (std::int32_t slot = old->memberCount - 1; slot >= 0; --slot) VELT_FreeSample(old->members[slot]);
      VELT_FreeSample(old);
      list = LoadList("one.mpl");
    }
  });
  player.join();
  reloader.join();
  done = true;
  clock.join();
  ExpectTableConsistent();
}

// A load of a name racing a free of the same name.
TEST_F(MusicConcurrencyTest, ALoadRacingAFreeOfTheSameName) {
  std::atomic<bool> done{false};
  std::thread clock([&] {
    for (int step = 0; step < 200 && !done; ++step) soft::AdvanceMs(9);
  });
  std::thread loader([&] {
    for (int step = 0; step < 200; ++step) {
      Sample* sample = VELT_LoadSample("stream.ogg", LOAD_STREAMED);
      VELT_PlaySample(sample, 0.5f, 0.0f, 1.0f, 0);
    }
  });
  std::thread freer([&] {
    for (int step = 0; step < 200; ++step) {
      for (Sample& sample : sampleStore) {
        if (step % 2 == 0) VELT_FreeSample(&sample);
      }
    }
  });
  loader.join();
  freer.join();
  done = true;
  clock.join();
  ExpectTableConsistent();
}

// Host threads that go on calling while the engine is shut down, and started again, under them: a
// game whose sound thread is still busy when audio stops.
class ShutdownRaceTest : public MusicConcurrencyTest {
 protected:
  // What each kind of host thread does, over and over, until told to stop.
  enum class Work { kPlayAndStop, kLoadPlayFree, kReadListPlayFree, kControls };

  static void Step(Work work, std::mt19937& random) {
    switch (work) {
      case Work::kPlayAndStop: {
        const char* names[] = {"c.wav", "stream.ogg", "a.ogg"};
        Sample* sample = VELT_LoadSample(names[random() % 3], random() % 2 ? LOAD_STREAMED : 0);
        std::int32_t id = VELT_PlaySample(sample, 0.8f, 0.0f, 1.0f, random() % 2);
        VELT_StopChannel(random() % 4 == 0 ? -1 : id);
        break;
      }
      case Work::kLoadPlayFree: {
        Sample* sample = VELT_LoadSample(random() % 2 ? "stream.ogg" : "c.wav", LOAD_STREAMED);
        VELT_PlaySample(sample, 0.5f, 0.0f, 1.0f, 1);
        VELT_FreeSample(sample);
        break;
      }
      case Work::kReadListPlayFree: {
        Sample* list = LoadList(random() % 2 ? "one.mpl" : "two.mpl");
        std::int32_t id = VELT_PlaySample(list, 0.7f, 0.0f, 1.0f, 0);
        VELT_DynSwitchSample(id, list, 1, 8);
        if (random() % 2) VELT_FreeSample(list);
        break;
      }
      case Work::kControls: {
        std::int32_t id = static_cast<std::int32_t>(random() % 200);
        VELT_SetVolume(id, 0.5f);
        VELT_SetPan(-1, 0.2f);
        VELT_SetPitch(id, 1.1f);
        VELT_SetLoop(id, 1);
        VELT_SetPause(id, static_cast<std::int32_t>(random() % 2));
        VELT_FadeChannel(id, 0.0f, 0.1f);
        (void)VELT_GetChannelSample(id);
        (void)VELT_GetChannelState(id);
        (void)VELT_GetVolume(id);
        VELT_SetMasterVolume(0.9f);
        // Only pausing: a refill on a host thread may meet the clock thread's mixing in the same half.
        if (random() % 8 == 0) VELT_SetActive(0);
        break;
      }
    }
  }

  // Runs one host thread of each kind of work, and the clock, while lifecycle runs on this thread;
  // the host threads go on for a while after it returns.
  static void WhileHostThreadsCall(const std::function<void()>& lifecycle) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> hosts;
    unsigned seed = 1;
    for (Work work : {Work::kPlayAndStop, Work::kLoadPlayFree, Work::kReadListPlayFree, Work::kControls}) {
      hosts.emplace_back([work, seed, &stop] {
        std::mt19937 random(seed);
        while (!stop) Step(work, random);
        for (int step = 0; step < 20; ++step) Step(work, random);
      });
      ++seed;
    }
    std::thread clock([&stop] {
      while (!stop) soft::AdvanceMs(7);
    });
    lifecycle();
    stop = true;
    for (std::thread& host : hosts) host.join();
    clock.join();
  }

  // Once the engine is down, every entry point gives its failure value and leaves nothing behind.
  static void ExpectStoppedEngine() {
    Sample* sample = VELT_LoadSample("c.wav", 0);
    EXPECT_EQ(sample->channels, 0);
    EXPECT_EQ(VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0), 0);
    EXPECT_EQ(VELT_GetChannelState(-1), 0);
    EXPECT_EQ(VELT_GetChannelSample(2), nullptr);
    EXPECT_EQ(soft::LiveBuffers(), 0);
    EXPECT_EQ(soft::LiveDevices(), 0);
    EXPECT_EQ(soft::ManagedThreads(), 0);
    for (const Channel& channel : channels) EXPECT_EQ(channel.oggStarted, 0) << "a decoder outlived the shutdown";
  }
};

// Run under ThreadSanitizer and AddressSanitizer: the shutdown frees records and closes decoders
// that the host threads' plays, loads and frees are using.
TEST_F(ShutdownRaceTest, AShutdownWhileHostThreadsPlayLoadAndFree) {
  WhileHostThreadsCall([] {
    soft::AdvanceMs(150);
    VELT_ShutdownAudio();
  });
  ExpectStoppedEngine();
}

// Starts on one thread and shutdowns on two others at once, while host threads call; start and
// shutdown come through the engine's table, or through the plug-in as a game calls them.
TEST_F(ShutdownRaceTest, StartsAndShutdownsOnThreeThreadsAtOnce) {
  velt_host::HostRecords records(velt_host::Services(), 22050, 12, true);
  SoundImp* imp = GetSoundImpInstance();
  struct Way {
    const char* name;
    std::function<void()> start, stop;
  };
  const Way ways[] = {
      {"engine table", [] { VELT_InitAudio(44100, 16, 0); }, [] { VELT_ShutdownAudio(); }},
      {"plug-in", [&] { imp->Init(records.engine(), records.config()); }, [&] { imp->Shutdown(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    VELT_ShutdownAudio();
    way.start();
    WhileHostThreadsCall([&] {
      auto stopper = [&] {
        for (int round = 0; round < 30; ++round) {
          soft::AdvanceMs(20);
          way.stop();
        }
      };
      std::thread starter([&] {
        for (int round = 0; round < 30; ++round) way.start();
      });
      std::thread second(stopper);
      stopper();
      starter.join();
      second.join();
      way.stop();
    });
    ExpectStoppedEngine();
  }
}

// A start asked for on another thread while a shutdown runs waits for it, then starts: the log
// line of the shutdown sends the start, and the shutdown goes on once the start waits or is over.
std::thread startDuringShutdown;
std::atomic<int> startResult{-1};

void StartOnAnotherThreadAtShutdown(const char* text) {
  CaptureLog(text);
  if (std::string(text) != "VELT_ShutdownAudio ()\n" || startDuringShutdown.joinable()) return;
  startDuringShutdown = std::thread([] { startResult = VELT_InitAudio(44100, 16, 0) ? 1 : 0; });
  // Bounded only so that a start that never comes back fails the test instead of hanging it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (startResult < 0 && startStopLock.Waiters() < 1 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::yield();
  }
}

TEST_F(PlaybackTest, AStartDuringAShutdownWaitsForItAndThenPlays) {
  Sample* tone = LoadWav("tone.wav", Pattern(44100, 9));
  ASSERT_NE(VELT_PlaySample(tone, 1.0f, 0.0f, 1.0f, 1), 0);
  startResult = -1;
  VELT_SetLogFunction(StartOnAnotherThreadAtShutdown);
  VELT_ShutdownAudio();
  VELT_SetLogFunction(CaptureLog);
  ASSERT_TRUE(startDuringShutdown.joinable());
  startDuringShutdown.join();
  EXPECT_EQ(startResult, 1) << JoinedLog();
  // The engine the start left is whole: a play is heard.
  tone = LoadWav("tone2.wav", Pattern(44100, 9));
  ASSERT_NE(VELT_PlaySample(tone, 1.0f, 0.0f, 1.0f, 0), 0);
  soft::TakeOutput();
  soft::AdvanceMs(200);
  std::vector<std::int16_t> left, right;
  TakeSides(&left, &right);
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](std::int16_t v) { return v != 0; })) << "nothing heard";
  EXPECT_EQ(soft::ManagedThreads(), 1);
}

}  // namespace
}  // namespace velt_test
