#include <cmath>

#include "engine/update_thread.h"
#include "engine_fixture.h"

namespace velt_test {
namespace {

constexpr std::uint32_t kPassMs = 52;

TEST(VolumeLawTest, GainsBecomeDirectSoundVolumes) {
  struct Case {
    float volume;
    float master;
    std::int32_t hundredthsDb;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 0},          {0.5f, 1.0f, -1666},     {0.15f, 1.0f, -2833}, {0.1499f, 1.0f, -10000},
      {0.0f, 1.0f, -10000},     {1.0f, 0.5f, -1666},     {1.5f, 1.0f, 0},      {-0.5f, 1.0f, -10000},
      {NAN, 1.0f, -10000},
  };
  float savedMaster = masterVolume;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    masterVolume = c.master;
    EXPECT_EQ(BufferVolumeFor(c.volume), c.hundredthsDb);
  }
  masterVolume = savedMaster;
}

class FaderTest : public PlaybackTest {
 protected:
  std::int32_t PlayLooping(float volume) {
    Sample* sample = LoadWav("tone.wav", Pattern(44100));
    std::int32_t id = VELT_PlaySample(sample, volume, 0.0f, 1.0f, 1);
    EXPECT_NE(id, 0);
    soft::AdvanceMs(2 * kPassMs);  // past the pass that only takes the time
    LogLines().clear();
    return id;
  }
  std::int32_t BufferVolume(std::int32_t id) { return BufferOf(ChannelOf(id)).volume; }
};

TEST_F(FaderTest, FirstPassAfterStartUpNeitherFadesNorRefills) {
  VELT_ShutdownAudio();
  FreshWorld();
  ASSERT_TRUE(Start());
  Sample* sample = LoadWav("tone.wav", Pattern(44100));
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  VELT_FadeChannel(id, 0.5f, 2.0f);
  std::uint32_t locks = soft::CallCount(soft::Call::Lock);
  soft::AdvanceMs(kPassMs);  // the pass at 52 ms takes the time only
  EXPECT_EQ(VELT_GetVolume(id), 1.0f);
  EXPECT_EQ(soft::CallCount(soft::Call::Lock), locks);
  soft::AdvanceMs(kPassMs);
  EXPECT_LT(VELT_GetVolume(id), 1.0f);
}

TEST_F(FaderTest, FaderEndsInFourWays) {
  struct Case {
    float from;
    float target;
    float seconds;
    float rate;
    float finalVolume;  // NAN: above the target, where it got to
    bool stopped;
    const char* logFormat;  // with the id and the sample name
  };
  const Case cases[] = {
      {1.0f, 0.0f, 2.0f, -0.5f, 0.0f, true, "#%d 'tone.wav' hit lower target, stopping\n"},
      {0.001f, 1.0f, 5.0f, 1.0f / 0.999f / 5.0f, NAN, false, "#%d 'tone.wav' hit upper target, removing fader\n"},
      {1.0f, 0.5f, 2.0f, -1.0f, 0.5f, false, nullptr},
      {0.2f, 0.6f, 0.4f, 6.25f, 0.6f, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::int32_t id = PlayLooping(c.from);
    VELT_FadeChannel(id, c.target, c.seconds);
    Channel* channel = ChannelOf(id);
    EXPECT_FLOAT_EQ(channel->fadeRate, c.rate);
    EXPECT_EQ(channel->fadeTarget, c.target);
    float expectedSeconds = (c.target - c.from) * (c.target - c.from) * c.seconds;
    // The volume moves on every pass and reaches the target within a pass of the fade's length.
    soft::AdvanceMs(kPassMs);
    if (c.rate < 0) EXPECT_LT(BufferVolume(id), BufferVolumeFor(c.from));
    for (int pass = 0; pass < 1 + static_cast<int>(expectedSeconds * 1000.0f / kPassMs); ++pass) soft::AdvanceMs(kPassMs);
    if (c.stopped) {
      EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
    } else {
      ASSERT_NE(VELT_GetChannelSample(id), nullptr);
      EXPECT_EQ(channel->fadeRate, 0.0f);
      if (std::isnan(c.finalVolume)) {
        EXPECT_GT(VELT_GetVolume(id), 1.0f) << "the value reached is kept, not the target";
        EXPECT_LT(VELT_GetVolume(id), 1.1f);
      } else {
        EXPECT_EQ(VELT_GetVolume(id), c.finalVolume);
      }
      EXPECT_EQ(BufferVolume(id), BufferVolumeFor(VELT_GetVolume(id)));
    }
    if (c.logFormat != nullptr) {
      char expected[128];
      std::snprintf(expected, sizeof expected, c.logFormat, id);
      EXPECT_EQ(JoinedLog(), expected);
    } else {
      EXPECT_EQ(JoinedLog(), "");
    }
    VELT_StopChannel(-1);
  }
}

TEST_F(FaderTest, FaderLinesAreWrittenWhateverTheLogLevel) {
  std::int32_t saved = logLevel;
  logLevel = 0;
  std::int32_t id = PlayLooping(1.0f);
  VELT_FadeChannel(id, 0.0f, 0.1f);
  for (int pass = 0; pass < 4; ++pass) soft::AdvanceMs(kPassMs);
  logLevel = saved;
  EXPECT_NE(JoinedLog().find("hit lower target, stopping"), std::string::npos);
}

TEST_F(FaderTest, ShortDurationsDeadBandAndQuietChannelsActAtOnce) {
  struct Case {
    float from;
    float target;
    float seconds;
    bool stopped;
    float volume;  // when not stopped
    float rate;
  };
  const Case cases[] = {
      {0.5f, 0.505f, 1.0f, false, 0.5f, 0.0f},    // dead band
      {0.5f, 0.3f, 0.0f, false, 0.3f, 0.0f},      // no time: set at once
      {0.5f, 0.0005f, 0.0f, true, 0.0f, 0.0f},    // no time, almost silent: stopped
      {0.0005f, 0.0f, 10.0f, true, 0.0f, 0.0f},   // already silent, target 0: stopped
      {0.5f, 0.5f, 1.0f, false, 0.5f, 0.0f},      // no change
      // No dead band at targets of 0.001 and below: a fade that close to silence is heard.
      {0.005f, 0.001f, 1.0f, false, 0.005f, 1.0f / (0.001f - 0.005f)},
      {0.005f, 0.0005f, 1.0f, false, 0.005f, 1.0f / (0.0005f - 0.005f)},
      {0.005f, 0.0f, 1.0f, false, 0.005f, 1.0f / -0.005f},
      {0.0105f, 0.0011f, 1.0f, false, 0.0105f, 0.0f},  // just above: the dead band holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::int32_t id = PlayLooping(c.from);
    VELT_FadeChannel(id, c.target, c.seconds);
    if (c.stopped) {
      EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
      continue;
    }
    EXPECT_EQ(VELT_GetVolume(id), c.volume);
    EXPECT_FLOAT_EQ(ChannelOf(id)->fadeRate, c.rate);
    VELT_StopChannel(-1);
  }
  VELT_FadeChannel(12345, 0.0f, 1.0f);  // no such channel: nothing
}

TEST_F(FaderTest, ADurationThatIsNoNumberOrInfiniteActsAtOnceAndALaterFadeStillEnds) {
  struct Case {
    float target;
    float seconds;
    bool stopped;
  };
  const Case cases[] = {
      {0.5f, NAN, false}, {0.5f, INFINITY, false}, {0.5f, -INFINITY, false},
      {0.0f, NAN, true},  {0.0f, INFINITY, true},  {1.0f, NAN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + " over " + std::to_string(c.seconds));
    std::int32_t id = PlayLooping(c.target == 1.0f ? 0.2f : 1.0f);
    VELT_FadeChannel(id, c.target, c.seconds);
    soft::AdvanceMs(3 * kPassMs);
    if (c.stopped) {
      EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
      continue;
    }
    EXPECT_EQ(VELT_GetVolume(id), c.target);
    EXPECT_EQ(ChannelOf(id)->fadeRate, 0.0f);
    EXPECT_EQ(BufferOf(ChannelOf(id)).volume, BufferVolumeFor(c.target));
    VELT_FadeChannel(id, 0.0f, 1.0f);
    for (int pass = 0; pass < 25; ++pass) soft::AdvanceMs(kPassMs);
    EXPECT_EQ(VELT_GetChannelSample(id), nullptr) << "the later fade ended the channel";
    soft::TakeOutput();
    soft::AdvanceMs(kPassMs);
    for (std::int16_t v : soft::TakeOutput()) ASSERT_EQ(v, 0);
  }
}

// A volume or a fade target that is no number is ignored: sent to the buffer it would be full
// volume, and a fader towards it would never end. A later fade still ends the channel.
TEST_F(FaderTest, AVolumeOrTargetThatIsNoNumberIsIgnored) {
  for (const float bad : {NAN, INFINITY, -INFINITY}) {
    SCOPED_TRACE(bad);
    std::int32_t id = PlayLooping(0.5f);
    const std::int32_t heard = BufferOf(ChannelOf(id)).volume;
    VELT_SetVolume(id, bad);
    VELT_SetVolume(-1, bad);
    VELT_FadeChannel(id, bad, 1.0f);
    soft::AdvanceMs(3 * kPassMs);
    EXPECT_EQ(VELT_GetVolume(id), 0.5f);
    EXPECT_EQ(ChannelOf(id)->fadeRate, 0.0f);
    EXPECT_EQ(BufferOf(ChannelOf(id)).volume, heard);
    VELT_FadeChannel(id, 0.0f, 1.0f);
    for (int pass = 0; pass < 25; ++pass) soft::AdvanceMs(kPassMs);
    EXPECT_EQ(VELT_GetChannelSample(id), nullptr) << "the later fade ended the channel";

    // At the play start there is no earlier volume: full volume, as a number.
    id = PlayLooping(bad);
    EXPECT_EQ(VELT_GetVolume(id), 1.0f);
    EXPECT_EQ(BufferOf(ChannelOf(id)).volume, BufferVolumeFor(1.0f));
    VELT_StopChannel(id);
  }
}

TEST_F(FaderTest, FadeOutIsHeardGettingQuieter) {
  std::int32_t id = PlayLooping(1.0f);
  VELT_FadeChannel(id, 0.0f, 1.0f);
  soft::TakeOutput();
  auto loudness = [] {
    std::vector<std::int16_t> frames = soft::TakeOutput();
    double sum = 0;
    for (std::int16_t v : frames) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(frames.size() ? frames.size() : 1));
  };
  std::vector<double> levels;
  for (int step = 0; step < 5; ++step) {
    for (int pass = 0; pass < 3; ++pass) soft::AdvanceMs(kPassMs);
    levels.push_back(loudness());
  }
  for (std::size_t i = 1; i < levels.size(); ++i) EXPECT_LT(levels[i], levels[i - 1]) << i;
  for (int pass = 0; pass < 10; ++pass) soft::AdvanceMs(kPassMs);
  EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
  soft::TakeOutput();
  soft::AdvanceMs(kPassMs);
  EXPECT_EQ(loudness(), 0.0);
}

// Each pass's volume is a single-precision float, and so is each step of the volume law (see the
// conversions in controls_test): at 0.208 the law gives -2640 where extended precision gives -2639.
TEST_F(FaderTest, EachPassSendsTheLawOfTheSinglePrecisionVolume) {
  std::int32_t id = PlayLooping(0.0f);
  VELT_FadeChannel(id, 0.5f, 1.0f);
  std::vector<std::int32_t> sent;
  for (int pass = 0; pass < 8; ++pass) {
    soft::AdvanceMs(kPassMs);
    sent.push_back(BufferVolume(id));
  }
  EXPECT_EQ(sent, (std::vector<std::int32_t>{-10000, -2640, -2293, -1946, -1666, -1666, -1666, -1666}));
}

}  // namespace
}  // namespace velt_test
