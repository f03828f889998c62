// The update pass decodes a stream's half with the engine lock released: host calls on that very
// channel go on meanwhile, and what they did is applied when the pass publishes the half.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/channels.h"
#include "engine_fixture.h"
#include "plugin/play_list.h"
#include "tests/support/ogg_encoder.h"

namespace velt_test {
namespace {

constexpr std::int32_t kChannels = 16;

// Output rate and the stream's channels: a half's length and the buffer kind both change with them.
struct Config {
  std::int32_t outputRate;
  int channels;
};
const Config kConfigs[] = {{22050, 1}, {44100, 1}, {44100, 2}, {48000, 2}, {96000, 1}};

std::string Describe(const Config& config) {
  return std::to_string(config.outputRate) + " Hz, " + (config.channels == 2 ? "stereo" : "mono");
}

// What the probe does on the updating thread while the decode waits to run; null: nothing.
std::function<void(Channel*)>* gDuringDecode = nullptr;
std::atomic<int> gDecodesOutsideLock{0};
std::atomic<int> gWaitsForTheDecode{0};  // yields of host threads waiting for the decode held

void Probe(Channel* channel) {
  gDecodesOutsideLock.fetch_add(1);
  if (gDuringDecode != nullptr) (*gDuringDecode)(channel);
}

void WaitProbe() { gWaitsForTheDecode.fetch_add(1); }

// A host call made on a thread of its own while the decode is held; joined after the pass.
class HostCall {
 public:
  explicit HostCall(std::function<void()> call) : done_(std::make_shared<std::atomic<bool>>(false)) {
    gWaitsForTheDecode = 0;
    auto done = done_;
    thread_ = std::thread([call, done] {
      call();
      *done = true;
    });
  }
  ~HostCall() {
    if (thread_.joinable()) thread_.join();
  }
  // True when the call returned within the time; the decode it could be waiting for is held meanwhile.
  bool ReturnsWithin(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!*done_ && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return *done_;
  }
  // True once the call is seen waiting for the decode held meanwhile, false once it returned
  // without: whichever comes first, so no clock decides it.
  bool WaitsForTheDecode() const {
    while (!*done_ && gWaitsForTheDecode.load() == 0) std::this_thread::yield();
    return gWaitsForTheDecode.load() > 0;
  }
  void Join() { thread_.join(); }

 private:
  std::shared_ptr<std::atomic<bool>> done_;
  std::thread thread_;
};

// What a play list's members are: each is shorter than a half, so every fill moves on to the next.
enum class Members { kOgg, kPcm, kMixed };
const Members kMemberKinds[] = {Members::kOgg, Members::kPcm, Members::kMixed};
std::string Describe(Members members) {
  return members == Members::kOgg ? "Ogg members" : members == Members::kPcm ? "PCM members" : "Ogg and PCM members";
}

class OutsideLockTest : public MemoryFilesTest {
 protected:
  void SetUp() override {
    MemoryFilesTest::SetUp();
    gDecodesOutsideLock = 0;
    fillOutsideLockProbe = Probe;
    fillWaitProbe = WaitProbe;
  }
  void TearDown() override {
    fillOutsideLockProbe = nullptr;
    fillWaitProbe = nullptr;
    gDuringDecode = nullptr;
    MemoryFilesTest::TearDown();
  }

  // A started engine and a looping play of a streamed two-second Ogg in the config's format.
  std::int32_t StartStream(const Config& config) {
    FreshWorld();
    soft::DrivePeriodicThreads(passesOnDriver_);
    if (!Start(config.outputRate, kChannels)) return 0;
    const std::string name = "stream" + std::to_string(config.channels) + ".ogg";
    velt_host::AddMemoryFile(name, EncodeOggVorbis(Music(2 * 44100, config.channels, 44100), config.channels, 44100));
    stream_ = VELT_LoadSample(name.c_str(), LOAD_STREAMED);
    if (stream_->kind != SAMPLE_OGG) return 0;
    return VELT_PlaySample(stream_, 1.0f, 0.0f, 1.0f, 1);
  }

  // Moves the clock on until a pass has decoded a half outside the lock with `during` running
  // then; false when none came within three seconds.
  bool DuringTheNextDecode(std::function<void(Channel*)> during) {
    bool ran = false;
    std::function<void(Channel*)> once = [&](Channel* channel) {
      if (ran) return;
      ran = true;
      during(channel);
    };
    gDuringDecode = &once;
    for (int ms = 0; ms < 3000 && !ran; ms += 10) soft::AdvanceMs(10);
    gDuringDecode = nullptr;
    return ran;
  }

  // The case tables' calls reach the lists through the fixture.
 public:
  // Loads the lists one.mpl (members a, b, c) and two.mpl (d, e) of 0.15 s tones in the config's
  // channels, each member its own pitch; engineTable must be set.
  void LoadLists(const Config& config, Members members) {
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (int n = 0; n < 5; ++n) {
      std::vector<std::int16_t> tone = Tone(6615, config.channels, 44100, 300.0 + 110.0 * n);
      const bool ogg = members == Members::kOgg || (members == Members::kMixed && n % 2 == 0);
      std::string name = std::string(names[n]) + std::to_string(config.channels) + (ogg ? ".ogg" : ".wav");
      if (ogg) {
        velt_host::AddMemoryFile(name, EncodeOggVorbis(tone, config.channels, 44100));
      } else {
        WavHeader header;
        header.channels = static_cast<std::uint16_t>(config.channels);
        velt_host::AddMemoryFile(name, MakeWavBytes(header, ToBytes(tone)));
      }
      memberNames_[n] = name;
    }
    const std::string one = memberNames_[0] + "\n" + memberNames_[1] + "\n" + memberNames_[2] + "\n";
    const std::string two = memberNames_[3] + "\n" + memberNames_[4] + "\n";
    velt_host::AddMemoryFile("one.mpl", std::vector<std::uint8_t>(one.begin(), one.end()));
    velt_host::AddMemoryFile("two.mpl", std::vector<std::uint8_t>(two.begin(), two.end()));
    one_ = HostSound{};
    two_ = HostSound{};
    ReadPlayList(&one_, "one.mpl");
    ReadPlayList(&two_, "two.mpl");
  }

  // A started engine and a play of list one, its first halves played.
  std::int32_t StartList(const Config& config, Members members) {
    FreshWorld();
    soft::DrivePeriodicThreads(passesOnDriver_);
    if (!Start(config.outputRate, kChannels)) return 0;
    engineTable = VELT_GetFunctionTable();
    LoadLists(config, members);
    if (one_.sample == nullptr || one_.sample->kind != SAMPLE_DYNAMIC || one_.sample->memberCount != 3) return 0;
    std::int32_t id = VELT_PlaySample(one_.sample, 1.0f, 0.0f, 1.0f, 0);
    soft::AdvanceMs(600);  // both halves have held music since, so any write over the due one shows
    return id;
  }

  void StopList() {
    VELT_ShutdownAudio();
    engineTable = nullptr;
  }

  // Host threads, each working until `done`, while the passes decode outside the lock, each decode
  // held a little to widen the window: until at least `decodes` decodes have met them and
  // `passes` passes have run, however slowly they get to run on a busy machine (5000 passes at
  // most). Gives the decodes counted.
  using HostThread = std::function<void(const std::atomic<bool>& done)>;
  int RunDuringDecodes(const std::vector<HostThread>& hosts, int passes, int decodes) {
    std::function<void(Channel*)> hold = [](Channel*) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    gDecodesOutsideLock = 0;
    gDuringDecode = &hold;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (const HostThread& host : hosts) threads.emplace_back([&host, &done] { host(done); });
    for (int step = 0; step < 5000 && (step < passes || gDecodesOutsideLock.load() < decodes); ++step) soft::AdvanceMs(13);
    done = true;
    for (std::thread& thread : threads) thread.join();
    gDuringDecode = nullptr;
    return gDecodesOutsideLock.load();
  }

  // The channel table once the host threads are done: every record free or playing a sample that
  // is loaded (`what` the test frees), no id twice, the plays counted right; then all are stopped.
  void ExpectTheTableWhole(const char* what) {
    std::set<std::int32_t> ids;
    std::int32_t started = 0;
    for (std::int32_t index = 0; index < channelCount; ++index) {
      const Channel& channel = channels[index];
      if (channel.id == 0) {
        EXPECT_EQ(channel.sample, nullptr) << "record " << index << " stays taken";
        continue;
      }
      EXPECT_TRUE(ids.insert(channel.id).second) << "id " << channel.id << " twice";
      ASSERT_NE(channel.sample, nullptr);
      EXPECT_NE(channel.sample->name, nullptr) << "a channel plays a freed " << what;
      started += channel.started;
    }
    EXPECT_EQ(playingChannels, started);
    VELT_StopChannel(-1);
    EXPECT_EQ(playingChannels, 0);
    for (const Sample& sample : sampleStore) EXPECT_EQ(sample.playing, 0);
  }

  bool passesOnDriver_ = false;  // the update pass runs on the thread that moves the clock, as in a render
  Sample* stream_ = nullptr;
  HostSound one_{}, two_{};
  std::string memberNames_[5];
};

std::int32_t Peak(const std::vector<std::int16_t>& heard) {
  std::int32_t peak = 0;
  for (std::int16_t v : heard) peak = std::max(peak, std::abs(static_cast<std::int32_t>(v)));
  return peak;
}

// Each host call that concerns the channel being refilled returns while its decode is held, and
// its effect is there once the pass has published.
TEST_F(OutsideLockTest, HostCallsOnTheChannelBeingRefilledDoNotWaitForItsDecode) {
  struct Case {
    const char* name;
    std::function<void(std::int32_t id)> call;
    std::function<void(std::int32_t id, Channel* channel)> after;  // checked once the pass has published
  };
  const Case cases[] = {
      {"SetVolume", [](std::int32_t id) { VELT_SetVolume(id, 0.5f); },
       [](std::int32_t id, Channel*) { EXPECT_FLOAT_EQ(VELT_GetVolume(id), 0.5f); }},
      {"SetPan", [](std::int32_t id) { VELT_SetPan(id, -0.5f); },
       [](std::int32_t id, Channel*) { EXPECT_FLOAT_EQ(VELT_GetPan(id), -0.5f); }},
      {"SetPitch", [](std::int32_t id) { VELT_SetPitch(id, 1.5f); },
       [](std::int32_t id, Channel*) { EXPECT_FLOAT_EQ(VELT_GetPitch(id), 1.5f); }},
      {"GetChannelState", [](std::int32_t id) { EXPECT_EQ(VELT_GetChannelState(id), 1); },
       [](std::int32_t id, Channel*) { EXPECT_EQ(VELT_GetChannelState(id), 1); }},
      {"SetPause", [](std::int32_t id) { VELT_SetPause(id, 1); },
       [](std::int32_t id, Channel*) { EXPECT_EQ(VELT_GetPause(id), 1); }},
      {"FadeChannel", [](std::int32_t id) { VELT_FadeChannel(id, 0.2f, 4.0f); },
       [](std::int32_t, Channel* channel) { EXPECT_LT(channel->fadeRate, 0.0f); }},
      // The loop flag the decode reads is set when the half is published, and read back at once.
      {"SetLoop",
       [](std::int32_t id) {
         VELT_SetLoop(id, 0);
         EXPECT_EQ(VELT_GetLoop(id), 0);
       },
       [](std::int32_t id, Channel* channel) {
         EXPECT_EQ(VELT_GetLoop(id), 0);
         EXPECT_EQ(channel->loop, 0);
         EXPECT_GT(channel->bytesLeft, 0);
       }},
      {"StopChannel", [](std::int32_t id) { VELT_StopChannel(id); },
       [](std::int32_t id, Channel* channel) {
         EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
         EXPECT_EQ(channel->id, 0);
         EXPECT_EQ(channel->sample, nullptr) << "the record stays taken after the pass";
         EXPECT_EQ(channel->oggStarted, 0) << "the decoder stays open";
         EXPECT_EQ(playingChannels, 0);
       }},
  };
  for (const Config& config : kConfigs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(Describe(config) + ", " + c.name);
      std::int32_t id = StartStream(config);
      ASSERT_NE(id, 0);
      Channel* refilled = nullptr;
      std::unique_ptr<HostCall> host;
      ASSERT_TRUE(DuringTheNextDecode([&](Channel* channel) {
        refilled = channel;
        host = std::make_unique<HostCall>([&c, id] { c.call(id); });
        EXPECT_TRUE(host->ReturnsWithin(std::chrono::milliseconds(2000))) << "the call waited for the decode";
      }));
      host->Join();
      ASSERT_NE(refilled, nullptr);
      EXPECT_EQ(fillChannel, nullptr);
      c.after(id, refilled);
      VELT_ShutdownAudio();
    }
  }
}

// A play stopped while its next half decodes: the pass drops the half, the buffer keeps what it
// held at the stop, and the record is free for the next play, which sounds.
TEST_F(OutsideLockTest, APlayStoppedDuringItsDecodeNeverWritesItsBufferAfterwards) {
  for (const Config& config : kConfigs) {
    SCOPED_TRACE(Describe(config));
    std::int32_t id = StartStream(config);
    ASSERT_NE(id, 0);
    Channel* refilled = nullptr;
    std::vector<std::uint8_t> atStop;
    std::int32_t meanwhile = 0;
    soft::AdvanceMs(1500);  // both halves have held music since, so any write over the due one shows
    ASSERT_TRUE(DuringTheNextDecode([&](Channel* channel) {
      refilled = channel;
      HostCall stop([id] { VELT_StopChannel(id); });
      ASSERT_TRUE(stop.ReturnsWithin(std::chrono::milliseconds(2000))) << "the stop waited for the decode";
      atStop = soft::Buffers().at(static_cast<std::size_t>(channel - channels)).bytes;
      // A play started meanwhile takes another record: this one's decoder is still the pass's.
      Sample* sample = stream_;
      HostCall play([&meanwhile, sample] { meanwhile = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0); });
      ASSERT_TRUE(play.ReturnsWithin(std::chrono::milliseconds(2000)));
    }));
    ASSERT_NE(meanwhile, 0);
    EXPECT_NE(refilled->id, meanwhile) << "a play took the record while its decode ran";
    VELT_StopChannel(meanwhile);
    const std::size_t index = static_cast<std::size_t>(refilled - channels);
    EXPECT_EQ(soft::Buffers().at(index).bytes, atStop) << "the dropped half was written";
    EXPECT_FALSE(soft::Buffers().at(index).playing);
    soft::AdvanceMs(2000);
    EXPECT_EQ(soft::Buffers().at(index).bytes, atStop);
    EXPECT_EQ(refilled->sample, nullptr);
    EXPECT_EQ(playingChannels, 0);
    EXPECT_TRUE(soft::Buffers().back().playing) << "the keep-alive buffer is silent";

    // The record is taken again by the next play of its kind, and that play is heard.
    soft::TakeOutput();
    std::int32_t again = VELT_PlaySample(stream_, 1.0f, 0.0f, 1.0f, 1);
    ASSERT_NE(again, 0);
    EXPECT_EQ(refilled->id, again);
    soft::AdvanceMs(300);
    EXPECT_GT(Peak(soft::TakeOutput()), 1000);
    VELT_ShutdownAudio();
  }
}

// A free of the stream's sample while its half decodes stops the play at once and waits for that
// decode only; the sample's bytes are never read after they are freed (AddressSanitizer would stop
// the decode that read them), and the name loads and plays again.
TEST_F(OutsideLockTest, ASampleFreedDuringADecodeIsNeverReadAfterTheFree) {
  for (const Config& config : kConfigs) {
    SCOPED_TRACE(Describe(config));
    std::int32_t id = StartStream(config);
    ASSERT_NE(id, 0);
    std::string name = stream_->name;
    Channel* refilled = nullptr;
    std::unique_ptr<HostCall> free;
    bool freedBeforeTheDecode = true;
    ASSERT_TRUE(DuringTheNextDecode([&](Channel* channel) {
      refilled = channel;
      Sample* sample = stream_;
      free = std::make_unique<HostCall>([sample] { VELT_FreeSample(sample); });
      // The free holds the engine lock while it waits: nothing here may take it.
      freedBeforeTheDecode = !free->WaitsForTheDecode();
    }));
    free->Join();
    EXPECT_FALSE(freedBeforeTheDecode) << "the free did not wait for the decode reading its bytes";
    EXPECT_EQ(stream_->name, nullptr);
    EXPECT_EQ(refilled->sample, nullptr);
    EXPECT_EQ(refilled->id, 0);
    EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
    EXPECT_EQ(playingChannels, 0);
    stream_ = VELT_LoadSample(name.c_str(), LOAD_STREAMED);
    EXPECT_NE(VELT_PlaySample(stream_, 1.0f, 0.0f, 1.0f, 1), 0);
    soft::AdvanceMs(1500);
    VELT_ShutdownAudio();
  }
}

// A play list's fill runs without the lock too, members opened and closed on the way: each host
// call on its channel returns while the fill is held, sees the list (never the member the fill
// reads), and its effect is there once the pass has published.
TEST_F(OutsideLockTest, HostCallsOnAPlayListBeingRefilledDoNotWaitForItsFill) {
  struct Case {
    const char* name;
    std::function<void(OutsideLockTest& test, std::int32_t id)> call;
    std::function<void(OutsideLockTest& test, std::int32_t id, Channel* channel)> after;
  };
  const Case cases[] = {
      {"SetVolume", [](OutsideLockTest&, std::int32_t id) { VELT_SetVolume(id, 0.5f); },
       [](OutsideLockTest&, std::int32_t id, Channel*) { EXPECT_FLOAT_EQ(VELT_GetVolume(id), 0.5f); }},
      {"SetPitch", [](OutsideLockTest&, std::int32_t id) { VELT_SetPitch(id, 1.5f); },
       [](OutsideLockTest&, std::int32_t id, Channel* channel) {
         EXPECT_FLOAT_EQ(VELT_GetPitch(id), 1.5f);
         EXPECT_EQ(soft::Buffers().at(static_cast<std::size_t>(channel - channels)).frequency, 66150u);
       }},
      {"SetPause", [](OutsideLockTest&, std::int32_t id) { VELT_SetPause(id, 1); },
       [](OutsideLockTest&, std::int32_t id, Channel*) { EXPECT_EQ(VELT_GetPause(id), 1); }},
      {"FadeChannel", [](OutsideLockTest&, std::int32_t id) { VELT_FadeChannel(id, 0.2f, 4.0f); },
       [](OutsideLockTest&, std::int32_t, Channel* channel) { EXPECT_LT(channel->fadeRate, 0.0f); }},
      {"GetChannelSample and GetLoop",
       [](OutsideLockTest& test, std::int32_t id) {
         EXPECT_EQ(VELT_GetChannelSample(id), test.one_.sample) << "a host call saw the member being read";
         EXPECT_EQ(VELT_GetLoop(id), 1);
       },
       [](OutsideLockTest& test, std::int32_t id, Channel*) {
         EXPECT_EQ(VELT_GetChannelSample(id), test.one_.sample);
         EXPECT_EQ(VELT_GetLoop(id), 1);
       }},
      {"StopChannel", [](OutsideLockTest&, std::int32_t id) { VELT_StopChannel(id); },
       [](OutsideLockTest& test, std::int32_t id, Channel* channel) {
         EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
         EXPECT_EQ(channel->id, 0);
         EXPECT_EQ(channel->sample, nullptr) << "the record stays taken after the pass";
         EXPECT_EQ(channel->oggStarted, 0) << "a member's decoder stays open";
         EXPECT_EQ(playingChannels, 0);
         EXPECT_EQ(test.one_.sample->playing, 0);
       }},
      {"PlaySample of the same list",
       [](OutsideLockTest& test, std::int32_t) { EXPECT_NE(VELT_PlaySample(test.one_.sample, 1.0f, 0.0f, 1.0f, 0), 0); },
       [](OutsideLockTest& test, std::int32_t, Channel*) {
         EXPECT_EQ(playingChannels, 2);
         EXPECT_EQ(test.one_.sample->playing, 2);
       }},
      {"cut switch", [](OutsideLockTest& test, std::int32_t id) { VELT_DynSwitchSample(id, test.two_.sample, 1, 4); },
       [](OutsideLockTest& test, std::int32_t id, Channel* channel) {
         EXPECT_EQ(VELT_GetChannelSample(id), test.two_.sample);
         EXPECT_EQ(channel->sample, nullptr) << "the old play's record stays taken";
         EXPECT_EQ(test.one_.sample->playing, 0);
         EXPECT_EQ(test.two_.sample->playing, 1);
       }},
      {"cross-fade", [](OutsideLockTest& test, std::int32_t id) { VELT_DynSwitchSample(id, test.two_.sample, 0, 8); },
       [](OutsideLockTest& test, std::int32_t id, Channel* channel) {
         EXPECT_EQ(VELT_GetChannelSample(id), test.two_.sample);
         EXPECT_EQ(channel->sample, test.one_.sample);
         EXPECT_LT(channel->fadeRate, 0.0f) << "the old play does not fade out";
       }},
      {"synced cross-fade",
       [](OutsideLockTest& test, std::int32_t id) { VELT_DynSwitchSample(id, test.two_.sample, 0, 8 | 128); },
       [](OutsideLockTest& test, std::int32_t id, Channel* channel) {
         EXPECT_EQ(VELT_GetChannelSample(id), test.two_.sample);
         EXPECT_EQ(channel->sample, test.one_.sample);
       }},
      {"deferred switch",
       [](OutsideLockTest& test, std::int32_t id) {
         VELT_DynSwitchSample(id, test.two_.sample, 0, 0);
         EXPECT_EQ(VELT_GetChannelSample(id), test.two_.sample);
       },
       [](OutsideLockTest& test, std::int32_t id, Channel* channel) {
         EXPECT_EQ(VELT_GetChannelSample(id), test.two_.sample);
         EXPECT_EQ(channel->sample, test.two_.sample) << "the switch was lost when the pass published";
         EXPECT_EQ(channel->segment, 0);
         EXPECT_EQ(test.one_.sample->playing, 0);
         EXPECT_EQ(test.two_.sample->playing, 1);
         // The member playing plays to its end, then list two's go on on the same channel.
         soft::AdvanceMs(2500);  // a half lasts up to 1.1 s
         const Sample* member = channel->currentDynSample;
         EXPECT_TRUE(member == test.two_.sample->members[0] || member == test.two_.sample->members[1]);
       }},
  };
  for (const Config& config : kConfigs) {
    for (Members members : kMemberKinds) {
      for (const Case& c : cases) {
        SCOPED_TRACE(Describe(config) + ", " + Describe(members) + ", " + c.name);
        std::int32_t id = StartList(config, members);
        ASSERT_NE(id, 0);
        Channel* refilled = nullptr;
        std::unique_ptr<HostCall> host;
        ASSERT_TRUE(DuringTheNextDecode([&](Channel* channel) {
          refilled = channel;
          host = std::make_unique<HostCall>([this, &c, id] { c.call(*this, id); });
          EXPECT_TRUE(host->ReturnsWithin(std::chrono::milliseconds(2000))) << "the call waited for the fill";
        })) << "the list was not filled outside the lock";
        host->Join();
        ASSERT_NE(refilled, nullptr);
        EXPECT_EQ(fillChannel, nullptr);
        c.after(*this, id, refilled);
        StopList();
      }
    }
  }
}

// A list stopped, or cut over to another, while its next half fills: the pass drops the half, the
// old record's buffer keeps what it held at the stop, and what plays on is heard.
TEST_F(OutsideLockTest, APlayListStoppedOrSwitchedDuringItsFillNeverWritesItsBufferAfterwards) {
  struct Case {
    const char* name;
    bool heardAfter;  // something plays on: the cut's new play
    std::function<void(OutsideLockTest& test, std::int32_t id)> call;
  };
  const Case cases[] = {
      {"StopChannel", false, [](OutsideLockTest&, std::int32_t id) { VELT_StopChannel(id); }},
      {"cut switch", true, [](OutsideLockTest& test, std::int32_t id) { VELT_DynSwitchSample(id, test.two_.sample, 0, 4); }},
      {"fade to silence", false, [](OutsideLockTest&, std::int32_t id) { VELT_FadeChannel(id, 0.0f, 0.0f); }},
  };
  for (const Config& config : kConfigs) {
    for (Members members : kMemberKinds) {
      for (const Case& c : cases) {
        SCOPED_TRACE(Describe(config) + ", " + Describe(members) + ", " + c.name);
        std::int32_t id = StartList(config, members);
        ASSERT_NE(id, 0);
        Channel* refilled = nullptr;
        std::vector<std::uint8_t> atStop;
        ASSERT_TRUE(DuringTheNextDecode([&](Channel* channel) {
          refilled = channel;
          HostCall call([this, &c, id] { c.call(*this, id); });
          ASSERT_TRUE(call.ReturnsWithin(std::chrono::milliseconds(2000))) << "the call waited for the fill";
          atStop = soft::Buffers().at(static_cast<std::size_t>(channel - channels)).bytes;
        }));
        const std::size_t index = static_cast<std::size_t>(refilled - channels);
        EXPECT_EQ(soft::Buffers().at(index).bytes, atStop) << "the dropped half was written";
        EXPECT_FALSE(soft::Buffers().at(index).playing);
        soft::TakeOutput();
        soft::AdvanceMs(1000);
        EXPECT_EQ(soft::Buffers().at(index).bytes, atStop);
        EXPECT_EQ(refilled->sample, nullptr);
        EXPECT_EQ(refilled->oggStarted, 0);
        EXPECT_EQ(one_.sample->playing, 0);
        EXPECT_EQ(playingChannels, c.heardAfter ? 1 : 0);
        std::int32_t peak = Peak(soft::TakeOutput());
        if (c.heardAfter) {
          EXPECT_GT(peak, 1000) << "the new play is not heard";
        } else {
          EXPECT_EQ(peak, 0);
        }
        StopList();
      }
    }
  }
}

// A free of the list or of one of its members while the list's half fills waits for that fill
// only: the bytes and the member table are never read after the free (AddressSanitizer would stop
// the fill that read them). A reload of the list waits for it too, then the list plays on.
TEST_F(OutsideLockTest, AListOrMemberFreedDuringAFillIsNeverReadAfterTheFree) {
  struct Case {
    const char* name;
    bool playsOn;  // for a member, whether the fill had reached it decides
    std::function<void(OutsideLockTest& test)> call;  // on a host thread, while the fill is held
  };
  const Case cases[] = {
      {"the list", false, [](OutsideLockTest& test) { VELT_FreeSample(test.one_.sample); }},
      {"the member playing", false, [](OutsideLockTest&) {}},   // which one is known only during the fill
      {"the member next", false, [](OutsideLockTest&) {}},
      {"a reload of the list", true, [](OutsideLockTest& test) { ReadPlayList(&test.one_, "one.mpl"); }},
  };
  for (const Config& config : kConfigs) {
    for (Members members : kMemberKinds) {
      for (const Case& c : cases) {
        SCOPED_TRACE(Describe(config) + ", " + Describe(members) + ", " + c.name);
        std::int32_t id = StartList(config, members);
        ASSERT_NE(id, 0);
        Channel* refilled = nullptr;
        std::unique_ptr<HostCall> free;
        bool doneBeforeTheFill = true;
        Sample* freedMember = nullptr;
        ASSERT_TRUE(DuringTheNextDecode([&](Channel* channel) {
          refilled = channel;
          const Sample* list = one_.sample;
          std::int32_t playing = 0;
          while (playing < 3 && list->members[playing] != fillView.member) ++playing;
          if (std::string(c.name) == "the member playing") freedMember = list->members[playing % 3];
          if (std::string(c.name) == "the member next") freedMember = list->members[(playing + 1) % 3];
          free = std::make_unique<HostCall>([this, &c, freedMember] {
            if (freedMember != nullptr) {
              VELT_FreeSample(freedMember);
            } else {
              c.call(*this);
            }
          });
          // The free holds the engine lock while it waits: nothing here may take it.
          doneBeforeTheFill = !free->WaitsForTheDecode();
        }));
        free->Join();
        EXPECT_FALSE(doneBeforeTheFill) << "the call did not wait for the fill reading the list";
        EXPECT_EQ(fillChannel, nullptr);
        bool playsOn = c.playsOn;
        if (freedMember != nullptr) {
          EXPECT_EQ(freedMember->name, nullptr);
          EXPECT_EQ(one_.sample->memberCount, 2);
          // The free comes after the fill, which moved on through the members: the play ends when
          // the member freed is the one it had reached.
          playsOn = refilled->currentDynSample != freedMember;
        }
        soft::TakeOutput();
        soft::AdvanceMs(1500);
        const std::int32_t peak = Peak(soft::TakeOutput());
        if (playsOn) {
          EXPECT_EQ(VELT_GetChannelSample(id), one_.sample);
          EXPECT_GT(peak, 1000);
          for (const Sample* member : one_.sample->members) EXPECT_NE(member, freedMember == nullptr ? one_.sample : freedMember);
        } else {
          EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
          EXPECT_EQ(refilled->sample, nullptr);
          EXPECT_EQ(refilled->oggStarted, 0);
          EXPECT_EQ(playingChannels, 0);
          EXPECT_EQ(peak, 0);
        }
        StopList();
      }
    }
  }
}

// Host threads play, stop, fade, free and reload lists and their members and switch lists by
// every transition while the lists' halves fill outside the lock, the fills held a little to widen
// the window; under ThreadSanitizer this shows what the pass and the host calls share is kept apart.
TEST_F(OutsideLockTest, HostThreadsWorkOnPlayListsWhileTheirFillsRunOutsideTheLock) {
  for (const Config& config : {kConfigs[1], kConfigs[2]}) {
    SCOPED_TRACE(Describe(config));
    FreshWorld();
    ASSERT_TRUE(Start(config.outputRate, 32));
    engineTable = VELT_GetFunctionTable();
    LoadLists(config, Members::kMixed);
    std::atomic<Sample*> lists[2] = {{one_.sample}, {two_.sample}};
    auto player = [&](unsigned seed, const std::atomic<bool>& done) {
      std::mt19937 random(seed);
      std::vector<std::int32_t> mine;
      while (!done) {
        std::int32_t id = VELT_PlaySample(lists[random() % 2].load(), 0.8f, 0.0f, 1.0f, 0);
        if (id != 0) mine.push_back(id);
        if (mine.empty()) continue;
        std::int32_t some = mine[random() % mine.size()];
        switch (random() % 7) {
          case 0: VELT_SetVolume(some, 0.5f); break;
          case 1: VELT_SetPitch(some, 0.9f); break;
          case 2: (void)VELT_GetChannelSample(some); (void)VELT_GetLoop(some); break;
          case 3: VELT_FadeChannel(some, 0.0f, 0.1f); break;
          case 4: VELT_SetPause(some, static_cast<std::int32_t>(random() % 2)); break;
          default: VELT_StopChannel(some); break;
        }
        if (mine.size() > 12) mine.erase(mine.begin());
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    };
    // Frees a member and loads it again, or a whole list, and reads the list file again.
    auto reloader = [&](const std::atomic<bool>& done) {
      HostSound sounds[2] = {one_, two_};
      const char* files[2] = {"one.mpl", "two.mpl"};
      for (int step = 0; !done; ++step) {
        const int list = step % 2;
        if (step % 3 == 0) {
          VELT_FreeSample(lists[list].load());
        } else {
          VELT_FreeSample(VELT_LoadSample(memberNames_[step % 5].c_str(), LOAD_STREAMED));
        }
        ReadPlayList(&sounds[list], files[list]);
        lists[list] = sounds[list].sample;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    };
    auto switcher = [&](const std::atomic<bool>& done) {
      const std::uint32_t kinds[] = {4, 8, 32, 8 | 128, 0};
      for (int step = 0; !done; ++step) {
        std::int32_t id = VELT_PlaySample(lists[0].load(), 1.0f, 0.0f, 1.0f, 0);
        if (id == 0) continue;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        VELT_DynSwitchSample(id, lists[1].load(), step % 2, kinds[step % 5]);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        VELT_StopChannel(id);
      }
    };
    const int fills = RunDuringDecodes({[&](const std::atomic<bool>& done) { player(1u, done); },
                                        [&](const std::atomic<bool>& done) { player(2u, done); }, reloader, switcher},
                                       150, 150);
    EXPECT_GE(fills, 150);
    ASSERT_NO_FATAL_FAILURE(ExpectTheTableWhole("list"));
    StopList();
  }
}

// Host threads stop, free and reload, switch and change the volume of channels while their halves
// decode outside the lock, the decodes held a little to widen the window; under ThreadSanitizer
// this shows what the pass and the host calls share is kept apart.
TEST_F(OutsideLockTest, HostThreadsWorkOnChannelsWhileTheirDecodesRunOutsideTheLock) {
  ASSERT_TRUE(Start(44100, 32));
  engineTable = VELT_GetFunctionTable();
  for (int channelsPerFrame = 1; channelsPerFrame <= 2; ++channelsPerFrame) {
    for (int n = 0; n < 3; ++n) {
      velt_host::AddMemoryFile(
          "s" + std::to_string(channelsPerFrame) + std::to_string(n) + ".ogg",
          EncodeOggVorbis(Tone(30000 + 9000 * n, channelsPerFrame, 44100, 300.0 + 50 * n), channelsPerFrame, 44100));
    }
  }
  const std::string list = "s20.ogg\ns21.ogg\n", other = "s21.ogg\ns22.ogg\n";
  velt_host::AddMemoryFile("one.mpl", std::vector<std::uint8_t>(list.begin(), list.end()));
  velt_host::AddMemoryFile("two.mpl", std::vector<std::uint8_t>(other.begin(), other.end()));
  HostSound one{}, two{};
  ReadPlayList(&one, "one.mpl");
  ReadPlayList(&two, "two.mpl");
  constexpr int kStreams = 6;
  std::atomic<Sample*> streams[kStreams];
  auto streamName = [](int n) { return "s" + std::to_string(1 + n / 3) + std::to_string(n % 3) + ".ogg"; };
  for (int n = 0; n < kStreams; ++n) streams[n] = VELT_LoadSample(streamName(n).c_str(), LOAD_STREAMED);
  auto player = [&](unsigned seed, const std::atomic<bool>& done) {
    std::mt19937 random(seed);
    std::vector<std::int32_t> mine;
    while (!done) {
      std::int32_t id = VELT_PlaySample(streams[random() % kStreams].load(), 0.8f, 0.0f, 1.0f, random() % 4 != 0);
      if (id != 0) mine.push_back(id);
      if (mine.empty()) continue;
      std::int32_t some = mine[random() % mine.size()];
      switch (random() % 6) {
        case 0: VELT_SetVolume(some, 0.5f); break;
        case 1: VELT_SetLoop(some, static_cast<std::int32_t>(random() % 2)); break;
        case 2: (void)VELT_GetLoop(some); (void)VELT_GetChannelState(some); break;
        case 3: VELT_FadeChannel(some, 0.0f, 0.1f); break;
        default: VELT_StopChannel(some); break;
      }
      if (mine.size() > 12) mine.erase(mine.begin());
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  };
  auto reloader = [&](const std::atomic<bool>& done) {
    for (int step = 0; !done; ++step) {
      int n = step % kStreams;
      VELT_FreeSample(streams[n].load());
      streams[n] = VELT_LoadSample(streamName(n).c_str(), LOAD_STREAMED);
      (void)VELT_PlaySample(streams[n].load(), 1.0f, 0.0f, 1.0f, 1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  auto switcher = [&](const std::atomic<bool>& done) {
    const std::uint32_t kinds[] = {4, 8, 32, 8 | 128, 0};
    for (int step = 0; !done; ++step) {
      std::int32_t id = VELT_PlaySample(one.sample, 1.0f, 0.0f, 1.0f, 1);
      if (id == 0) continue;
      VELT_DynSwitchSample(id, two.sample, step % 2, kinds[step % 5]);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      VELT_StopChannel(id);
    }
  };
  const int decodes = RunDuringDecodes({[&](const std::atomic<bool>& done) { player(1u, done); },
                                        [&](const std::atomic<bool>& done) { player(2u, done); }, reloader, switcher},
                                       250, 101);
  EXPECT_GT(decodes, 100);
  ASSERT_NO_FATAL_FAILURE(ExpectTheTableWhole("sample"));
  engineTable = nullptr;
}

// A pass that the render's own thread runs at its deadline has no host thread to keep waiting: it
// decodes straight into the locked buffer, and what is heard is what the update thread gives.
TEST_F(OutsideLockTest, APassRunByTheRendersThreadDecodesIntoTheBufferAndSoundsTheSame) {
  for (const Config& config : kConfigs) {
    for (const bool list : {false, true}) {
      SCOPED_TRACE(Describe(config) + (list ? ", a play list of Ogg members" : ", a streamed Ogg"));
      std::vector<std::int16_t> heard[2];
      int outsideLock[2] = {0, 0};
      for (const bool onDriver : {false, true}) {
        passesOnDriver_ = onDriver;
        gDecodesOutsideLock = 0;
        if (list) {
          ASSERT_NE(StartList(config, Members::kOgg), 0);
        } else {
          ASSERT_NE(StartStream(config), 0);
        }
        soft::AdvanceMs(2500);
        heard[onDriver] = soft::TakeOutput();
        outsideLock[onDriver] = gDecodesOutsideLock.load();
        if (list) {
          StopList();
        } else {
          VELT_ShutdownAudio();
        }
      }
      EXPECT_GT(outsideLock[0], 0) << "the update thread decodes outside the lock";
      EXPECT_EQ(outsideLock[1], 0) << "a pass on the render's thread went through the scratch half";
      ASSERT_GT(Peak(heard[1]), 1000);
      EXPECT_TRUE(heard[0] == heard[1]) << "the two ways of running the pass sound different";
    }
  }
}

}  // namespace
}  // namespace velt_test
