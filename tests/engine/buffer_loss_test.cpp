// A channel buffer lost mid-play (another program took the device) stops where it is; the engine
// restores it, rewrites what is due and plays it again, so the play is heard on from where it
// stopped. The witness is the mixer's output against the same play without the loss.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/channels.h"
#include "engine_fixture.h"
#include "plugin/play_list.h"
#include "tests/support/ogg_encoder.h"

namespace velt_test {
namespace {

constexpr std::uint32_t kPassMs = 52;
constexpr std::int32_t kContentRate = 22050;

enum class Kind { kPcmMono, kPcmStereo, kOggMono, kOggStereo, kListMono, kListStereo };

struct KindCase {
  Kind kind;
  const char* name;
  std::uint16_t channels;
  bool loop;
};

const KindCase kKinds[] = {
    {Kind::kPcmMono, "one-shot PCM mono", 1, false},       {Kind::kPcmStereo, "one-shot PCM stereo", 2, false},
    {Kind::kOggMono, "looping Ogg stream mono", 1, true},  {Kind::kOggStereo, "looping Ogg stream stereo", 2, true},
    {Kind::kListMono, "play list mono", 1, true},          {Kind::kListStereo, "play list stereo", 2, true},
};

class BufferLossTest : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    engineTable = VELT_GetFunctionTable();  // the play-list reader loads its members through it
    for (std::uint16_t c : {1, 2}) {
      const std::string tag = std::to_string(c);
      const std::vector<std::int16_t> tone = Tone(kContentRate, c, kContentRate, 330.0 * c);
      velt_host::AddMemoryFile("loop" + tag + ".ogg", EncodeOggVorbis(tone, c, kContentRate));
      for (int member = 0; member < 2; ++member) {
        const std::string name = "m" + tag + std::to_string(member) + ".wav";
        WavHeader header;
        header.channels = c;
        header.rate = kContentRate;
        velt_host::AddMemoryFile(name, MakeWavBytes(header, ToBytes(Pattern(kContentRate * c * 3 / 4, 40 + 2 * member + c))));
      }
      const std::string list = "m" + tag + "0.wav\nm" + tag + "1.wav\n";
      velt_host::AddMemoryFile("list" + tag + ".mpl", std::vector<std::uint8_t>(list.begin(), list.end()));
    }
  }

  void TearDown() override {
    engineTable = nullptr;
    PlaybackTest::TearDown();
  }

  // A fresh engine at the output rate, its update passes at 0, 52, 104 ms and on from the start.
  void Restart(std::int32_t rate) {
    VELT_ShutdownAudio();
    FreshWorld();
    ASSERT_TRUE(Start(rate, kChannels));
    LogLines().clear();
    soft::TakeOutput();
  }

  Sample* Load(const KindCase& k) {
    const std::string tag = std::to_string(k.channels);
    switch (k.kind) {
      case Kind::kPcmMono:
      case Kind::kPcmStereo:
        return LoadWav("once" + tag + ".wav", Pattern(kContentRate * k.channels * 3 / 2, 30 + k.channels), k.channels,
                       kContentRate);
      case Kind::kOggMono:
      case Kind::kOggStereo: return VELT_LoadSample(("loop" + tag + ".ogg").c_str(), LOAD_STREAMED);
      case Kind::kListMono:
      case Kind::kListStereo: {
        HostSound sound{};
        EXPECT_TRUE(ReadPlayList(&sound, ("list" + tag + ".mpl").c_str()));
        return sound.sample;
      }
    }
    return nullptr;
  }

  // Plays the kind on a fresh engine for totalMs; at eventMs calls event with the play's id and
  // notes how many output frames came before it.
  std::vector<std::int16_t> Render(std::int32_t rate, const KindCase& k, std::uint32_t eventMs, std::uint32_t totalMs,
                                   const std::function<void(std::int32_t)>& event, std::size_t* framesBeforeEvent) {
    Restart(rate);
    Sample* sample = Load(k);
    EXPECT_NE(sample, nullptr);
    LogLines().clear();
    const std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, k.loop ? 1u : 0u);
    EXPECT_NE(id, 0);
    soft::AdvanceMs(eventMs);
    std::vector<std::int16_t> frames = soft::TakeOutput();
    *framesBeforeEvent = frames.size() / 2;
    event(id);
    soft::AdvanceMs(totalMs - eventMs);
    const std::vector<std::int16_t> rest = soft::TakeOutput();
    frames.insert(frames.end(), rest.begin(), rest.end());
    EXPECT_TRUE(LogLines().empty()) << JoinedLog();
    return frames;
  }

  // The milliseconds a half of the kind's buffer lasts at the content's rate.
  static std::uint32_t HalfMs(const KindCase& k) {
    return static_cast<std::uint32_t>(channelBufferBytes / 2 / (2 * k.channels) * 1000 / kContentRate);
  }
};

bool SameFrames(const std::vector<std::int16_t>& a, std::size_t aFrame, const std::vector<std::int16_t>& b,
                std::size_t bFrame, std::size_t frames) {
  return std::equal(a.begin() + static_cast<std::ptrdiff_t>(2 * aFrame),
                    a.begin() + static_cast<std::ptrdiff_t>(2 * (aFrame + frames)),
                    b.begin() + static_cast<std::ptrdiff_t>(2 * bFrame));
}

// Lost while no half is due, the stopped cursor shows it at the second pass after the loss; lost
// with a half due, the refill's Lock shows it at the next pass. Either way the play goes on from
// the frame it stopped at, after silence of at most those passes.
TEST_F(BufferLossTest, APlayWhoseBufferIsLostMidPlayIsHeardAgainFromWhereItStopped) {
  struct Moment {
    const char* name;
    bool halfDue;  // lost just after the cursor entered half 1, before the pass that refills half 0
    std::uint32_t maxSilentMs;
  };
  const Moment moments[] = {{"no half due", false, 2 * kPassMs}, {"a half due", true, kPassMs}};
  for (const std::int32_t rate : {22050, 44100}) {
    for (const KindCase& k : kKinds) {
      for (const Moment& m : moments) {
        SCOPED_TRACE(testing::Message() << rate << " Hz output, " << k.name << ", lost with " << m.name);
        constexpr std::uint32_t kTotalMs = 3000;
        const std::uint32_t lossMs = m.halfDue ? HalfMs(k) + 5 : 2 * kPassMs + 10;
        std::size_t lossFrame = 0;
        std::size_t referenceLossFrame = 0;
        const std::vector<std::int16_t> reference =
            Render(rate, k, lossMs, kTotalMs, [](std::int32_t) {}, &referenceLossFrame);
        const std::uint32_t restores = soft::CallCount(soft::Call::Restore);
        const std::vector<std::int16_t> lost = Render(
            rate, k, lossMs, kTotalMs,
            [](std::int32_t id) {
              ASSERT_TRUE(soft::LoseBuffer(static_cast<std::size_t>(ChannelOf(id) - channels)));
            },
            &lossFrame);
        ASSERT_EQ(lost.size(), reference.size());
        ASSERT_EQ(lossFrame, referenceLossFrame);
        EXPECT_GT(soft::CallCount(soft::Call::Restore), restores);
        const std::size_t frames = lost.size() / 2;
        ASSERT_TRUE(SameFrames(lost, 0, reference, 0, lossFrame)) << "the same until the loss";
        // Where the play comes back: the first frame from which it runs on as the reference did.
        const std::size_t maxSilentFrames = static_cast<std::size_t>(rate) * (m.maxSilentMs + 1) / 1000;
        constexpr std::size_t kWitnessFrames = 64;
        std::size_t silentFrames = 0;
        while (silentFrames <= maxSilentFrames &&
               !SameFrames(lost, lossFrame + silentFrames, reference, lossFrame, kWitnessFrames)) {
          ++silentFrames;
        }
        ASSERT_LE(silentFrames, maxSilentFrames) << "never heard again within " << m.maxSilentMs << " ms";
        for (std::size_t i = 2 * lossFrame; i < 2 * (lossFrame + silentFrames); ++i) {
          ASSERT_EQ(lost[i], 0) << "silent while lost, frame " << i / 2;
        }
        EXPECT_TRUE(SameFrames(lost, lossFrame + silentFrames, reference, lossFrame, frames - lossFrame - silentFrames))
            << "heard on unbroken after " << silentFrames << " silent frames";
        if (!k.loop) {
          EXPECT_EQ(playingChannels, 0) << "the one-shot ended, its whole length played";
        }
      }
    }
  }
}

// A buffer lost while its play is paused (on its own, or with all output) plays on at once when
// resumed, exactly as if it had never been lost.
TEST_F(BufferLossTest, APausedPlayWhoseBufferIsLostPlaysOnAtOnceWhenResumed) {
  struct Pause {
    const char* name;
    std::function<void(std::int32_t, bool)> set;
  };
  const Pause pauses[] = {
      {"its own pause", [](std::int32_t id, bool paused) { VELT_SetPause(id, paused ? 1 : 0); }},
      {"all output paused", [](std::int32_t, bool paused) { VELT_SetActive(paused ? 0 : 1); }},
  };
  constexpr std::uint32_t kPauseMs = 2 * kPassMs + 10;
  constexpr std::uint32_t kResumeMs = kPauseMs + 3 * kPassMs + 3;  // just after a pass: the next is 49 ms away
  constexpr std::uint32_t kTotalMs = 2500;
  for (const std::int32_t rate : {22050, 44100}) {
    for (const KindCase& k : kKinds) {
      for (const Pause& p : pauses) {
        SCOPED_TRACE(testing::Message() << rate << " Hz output, " << k.name << ", " << p.name);
        auto pauseThenResume = [&](bool lose) {
          return [&, lose](std::int32_t id) {
            p.set(id, true);
            soft::AdvanceMs(kPassMs);
            if (lose) {
              ASSERT_TRUE(soft::LoseBuffer(static_cast<std::size_t>(ChannelOf(id) - channels)));
            }
            soft::AdvanceMs(kResumeMs - kPauseMs - kPassMs);
            p.set(id, false);
          };
        };
        std::size_t frameAtPause = 0;
        const std::vector<std::int16_t> reference = Render(rate, k, kPauseMs, kTotalMs, pauseThenResume(false), &frameAtPause);
        const std::vector<std::int16_t> lost = Render(rate, k, kPauseMs, kTotalMs, pauseThenResume(true), &frameAtPause);
        ASSERT_EQ(lost.size(), reference.size());
        const std::size_t resumeFrame = static_cast<std::size_t>(rate) * kResumeMs / 1000;
        std::size_t firstDifferent = 0;
        while (firstDifferent < lost.size() && lost[firstDifferent] == reference[firstDifferent]) ++firstDifferent;
        EXPECT_EQ(firstDifferent, lost.size())
            << "differs from frame " << firstDifferent / 2 << ", resumed at frame " << resumeFrame;
        EXPECT_FALSE(std::all_of(reference.begin() + static_cast<std::ptrdiff_t>(2 * resumeFrame),
                                 reference.begin() + static_cast<std::ptrdiff_t>(2 * resumeFrame + 200),
                                 [](std::int16_t v) { return v == 0; }))
            << "the play is heard right after resuming";
      }
    }
  }
}

}  // namespace
}  // namespace velt_test
