#include <cmath>

#include "engine/update_thread.h"
#include "engine_fixture.h"

namespace velt_test {
namespace {

constexpr std::uint32_t kPassMs = 52;

class ControlsTest : public PlaybackTest {
 protected:
  std::int32_t Play(const std::string& name, std::uint32_t rate = 44100, std::uint32_t flags = 1) {
    Sample* sample = LoadWav(name, Pattern(44100, static_cast<std::uint32_t>(name.size())), 1, rate);
    return VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, flags);
  }
  soft::BufferInfo Buffer(std::int32_t id) { return BufferOf(ChannelOf(id)); }
};

TEST_F(ControlsTest, SettersStoreTheirValueAndSendItClampedToTheBuffer) {
  std::int32_t id = Play("a.wav");
  std::int32_t slow = Play("slow.wav", 22050);

  VELT_SetVolume(id, 1.5f);
  EXPECT_EQ(VELT_GetVolume(id), 1.5f);
  EXPECT_EQ(Buffer(id).volume, 0);
  VELT_SetVolume(id, 0.1f);
  EXPECT_EQ(Buffer(id).volume, -10000);
  VELT_SetMasterVolume(0.5f);
  VELT_SetVolume(id, 1.0f);
  EXPECT_EQ(Buffer(id).volume, -1666);
  EXPECT_EQ(Buffer(slow).volume, -1666) << "the master volume reaches every buffer";
  VELT_SetMasterVolume(2.0f);
  EXPECT_EQ(VELT_GetMasterVolume(), 1.0f);
  EXPECT_EQ(Buffer(id).volume, 0);

  VELT_SetPan(id, -2.0f);
  EXPECT_EQ(VELT_GetPan(id), -1.0f);
  EXPECT_EQ(Buffer(id).pan, -10000);

  VELT_SetPitch(id, 10.0f);
  EXPECT_EQ(VELT_GetPitch(id), 10.0f);
  EXPECT_EQ(Buffer(id).frequency, 100000u);
  VELT_SetPitch(slow, 0.001f);
  EXPECT_EQ(Buffer(slow).frequency, 100u);
  VELT_SetPitch(slow, 2.0f);
  EXPECT_EQ(Buffer(slow).frequency, 44100u);
}

TEST_F(ControlsTest, LoopOffLeavesTheRestOfTheCurrentPass) {
  Sample* sample = LoadWav("k.wav", Pattern(500));  // 1000 bytes
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  ChannelOf(id)->bytesPlayed = 2500;
  VELT_SetLoop(id, 0);
  EXPECT_EQ(ChannelOf(id)->bytesLeft, 500);
  VELT_SetLoop(id, 1);
  EXPECT_EQ(ChannelOf(id)->bytesLeft, -1);
  // Passes measured in 64 bits: a loop that has run for hours still ends where its pass ends.
  ChannelOf(id)->bytesPlayed = 3LL * 1000 * 1000 * 1000 + 250;
  VELT_SetLoop(id, 0);
  EXPECT_EQ(ChannelOf(id)->bytesLeft, 750);
  VELT_SetLoop(-1, 1);
  EXPECT_EQ(VELT_GetLoop(id), 0) << "looping has no form for every channel";
}

TEST_F(ControlsTest, PauseStopsTheBufferOnceAndResumesWhereItStopped) {
  std::vector<std::int16_t> samples = Pattern(44100);
  Sample* sample = LoadWav("p.wav", samples);
  soft::TakeOutput();
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  soft::AdvanceMs(100);
  VELT_SetPause(id, 1);
  VELT_SetPause(id, 1);
  EXPECT_EQ(VELT_GetChannelState(id), 2);
  EXPECT_EQ(VELT_GetPause(id), 1);
  EXPECT_FALSE(Buffer(id).playing);
  soft::AdvanceMs(300);
  VELT_SetPause(id, 0);
  EXPECT_EQ(VELT_GetChannelState(id), 1);
  soft::AdvanceMs(100);
  std::vector<std::int16_t> left, right;
  TakeSides(&left, &right);
  ASSERT_EQ(left.size(), 22050u);
  for (std::size_t i = 0; i < 4410; ++i) {
    ASSERT_EQ(left[i], samples[i]) << i;
    ASSERT_EQ(left[17640 + i], samples[4410 + i]) << i;
  }
  for (std::size_t i = 4410; i < 17640; ++i) ASSERT_EQ(left[i], 0) << i;
}

// A pause flag already in place changes nothing: with all output stopped, "resuming" a channel
// that was never paused must not start its buffer, while resuming a paused one does.
TEST_F(ControlsTest, PauseToTheStateAlreadySetTouchesNoBuffer) {
  std::int32_t playing = Play("a.wav");
  std::int32_t paused = Play("bb.wav");
  VELT_SetPause(paused, 1);
  VELT_SetPause(paused, 1);
  EXPECT_EQ(VELT_GetChannelState(paused), 2);
  VELT_SetActive(0);
  VELT_SetPause(playing, 0);
  EXPECT_FALSE(Buffer(playing).playing);
  EXPECT_EQ(VELT_GetChannelState(playing), 1);
  VELT_SetPause(paused, 0);
  EXPECT_TRUE(Buffer(paused).playing) << "resuming starts the buffer while output is stopped";
  VELT_SetPause(paused, 1);
  VELT_SetActive(1);
  EXPECT_TRUE(Buffer(playing).playing);
  EXPECT_FALSE(Buffer(paused).playing);
}

TEST_F(ControlsTest, MinusOneReachesEveryChannelInUse) {
  std::int32_t a = Play("a.wav");
  std::int32_t b = Play("bb.wav");
  VELT_SetVolume(-1, 0.5f);
  VELT_SetPan(-1, 0.5f);
  VELT_SetPitch(-1, 0.5f);
  VELT_SetPause(-1, 1);
  for (std::int32_t id : {a, b}) {
    EXPECT_EQ(VELT_GetVolume(id), 0.5f);
    EXPECT_EQ(VELT_GetPan(id), 0.5f);
    EXPECT_EQ(VELT_GetPitch(id), 0.5f);
    EXPECT_EQ(VELT_GetChannelState(id), 2);
    EXPECT_EQ(Buffer(id).frequency, 22050u);
  }
}

TEST_F(ControlsTest, GettersWithoutAChannelOrBeforeStartGiveFixedValues) {
  struct Case {
    const char* name;
    float pitch, volume, pan;
    std::int32_t loop, pause, state;
  };
  const Case noChannel{"no such channel", 0.0f, 0.0f, 0.0f, -1, -1, 0};
  const Case notStarted{"engine not started", 1.0f, 0.0f, 0.0f, 0, 0, 0};
  for (const Case* c : {&noChannel, &notStarted}) {
    SCOPED_TRACE(c->name);
    if (c == &notStarted) VELT_ShutdownAudio();
    for (std::int32_t id : {0, -1, 999}) {
      EXPECT_EQ(VELT_GetPitch(id), c->pitch);
      EXPECT_EQ(VELT_GetVolume(id), c->volume);
      EXPECT_EQ(VELT_GetPan(id), c->pan);
      EXPECT_EQ(VELT_GetLoop(id), c->loop);
      EXPECT_EQ(VELT_GetPause(id), c->pause);
      EXPECT_EQ(VELT_GetChannelState(id), c->state);
      EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
    }
  }
  // Setters do nothing once stopped, and the master volume is kept.
  VELT_SetMasterVolume(0.25f);
  EXPECT_EQ(VELT_GetMasterVolume(), 1.0f);
  VELT_SetVolume(2, 0.5f);
  VELT_SetActive(0);
}

TEST_F(ControlsTest, SetActiveStopsAllOutputAndResumesAllButChannelsPausedOnTheirOwn) {
  std::int32_t playing = Play("a.wav");
  std::int32_t paused = Play("bb.wav");
  VELT_SetPause(paused, 1);
  soft::AdvanceMs(200);
  std::uint32_t cursorBefore = Buffer(playing).playCursorBytes;
  VELT_SetActive(0);
  EXPECT_FALSE(Buffer(playing).playing);
  EXPECT_FALSE(Buffer(paused).playing);
  VELT_SetActive(0);  // the current state: nothing
  std::int32_t during = Play("during.wav");
  EXPECT_TRUE(Buffer(during).playing) << "a play started while output is paused starts all the same";
  soft::AdvanceMs(500);
  EXPECT_EQ(Buffer(playing).playCursorBytes, cursorBefore);
  std::uint32_t locks = soft::CallCount(soft::Call::Lock);
  VELT_SetActive(1);
  EXPECT_TRUE(Buffer(playing).playing);
  EXPECT_FALSE(Buffer(paused).playing);
  EXPECT_EQ(VELT_GetChannelState(paused), 2);
  EXPECT_GE(soft::CallCount(soft::Call::Lock), locks) << "resumed channels are refilled at once";
  soft::AdvanceMs(100);
  EXPECT_GT(Buffer(playing).playCursorBytes, cursorBefore);
}

// Volumes, pans and pitches are 32-bit floats, and so is each product: it is rounded to a float
// before it is truncated. These values have an exact product just below a whole number (44100 x
// 0.9f is 39689.99895, as a float 39690), where arithmetic that kept the product in extended
// precision (x87 code, as the 32-bit build may make) would send one less.
TEST_F(ControlsTest, ConversionsTruncateTheSinglePrecisionProduct) {
  struct Case {
    std::uint32_t rate;
    float pitch;
    std::uint32_t frequency;
    float pan;
    std::int32_t bufferPan;
    float volume;
    std::int32_t bufferVolume;
  };
  const Case cases[] = {
      {11025, 0.88f, 9702, 0.7f, 7000, 0.85f, -500},
      {22050, 0.7f, 15435, -0.7f, -7000, 0.151f, -2830},
      {44100, 0.9f, 39690, 0.9f, 9000, 0.166f, -2780},
      {48000, 0.63f, 30240, -0.9f, -9000, 0.85f, -500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Sample* sample = LoadWav("at" + std::to_string(c.rate) + ".wav", Pattern(4410), 1, c.rate);
    std::int32_t started = VELT_PlaySample(sample, c.volume, c.pan, c.pitch, 1);
    ASSERT_NE(started, 0);
    EXPECT_EQ(Buffer(started).frequency, c.frequency) << "play start";
    EXPECT_EQ(Buffer(started).pan, c.bufferPan) << "play start";
    EXPECT_EQ(Buffer(started).volume, c.bufferVolume) << "play start";
    std::int32_t set = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
    ASSERT_NE(set, 0);
    VELT_SetPitch(set, c.pitch);
    VELT_SetPan(set, c.pan);
    VELT_SetVolume(set, c.volume);
    EXPECT_EQ(Buffer(set).frequency, c.frequency) << "setters";
    EXPECT_EQ(Buffer(set).pan, c.bufferPan) << "setters";
    EXPECT_EQ(Buffer(set).volume, c.bufferVolume) << "setters";
    VELT_StopChannel(-1);
  }
}

}  // namespace
}  // namespace velt_test

namespace velt_test {
namespace {

// A pitch or pan that is no number is ignored, as a volume that is none: sent on, a NaN pitch
// played at the lowest rate and stayed the channel's pitch. At the start there is nothing to keep:
// the sample's own rate, the middle.
TEST_F(ControlsTest, APitchOrPanThatIsNoNumberIsIgnored) {
  const std::vector<std::int16_t> samples = Pattern(44100, 5);
  Sample* sample = LoadWav("n.wav", samples, 1, 22050);
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.5f, 1.5f, 1);
  VELT_SetPitch(id, NAN);
  VELT_SetPitch(-1, NAN);
  VELT_SetPan(id, NAN);
  VELT_SetPan(-1, NAN);
  EXPECT_EQ(VELT_GetPitch(id), 1.5f);
  EXPECT_EQ(VELT_GetPan(id), 0.5f);
  EXPECT_EQ(Buffer(id).frequency, 33075u);
  EXPECT_EQ(Buffer(id).pan, 5000);
  VELT_StopChannel(id);

  soft::TakeOutput();
  id = VELT_PlaySample(sample, 1.0f, NAN, NAN, 1);
  ASSERT_NE(id, 0);
  EXPECT_EQ(VELT_GetPitch(id), 1.0f);
  EXPECT_EQ(VELT_GetPan(id), 0.0f);
  soft::AdvanceMs(400);
  std::vector<std::int16_t> left, right;
  TakeSides(&left, &right);
  // 22050 Hz into 44100 Hz: every even output frame is a source frame, both sides alike.
  ASSERT_EQ(left.size(), 17640u);
  EXPECT_EQ(left, right);
  for (std::size_t i = 0; i < left.size(); i += 2) ASSERT_EQ(left[i], samples[i / 2]) << i;
}

}  // namespace
}  // namespace velt_test

namespace velt_test {
namespace {

// A buffer lost while it stood still answers Play with "buffer lost", and a stopped buffer is never
// refilled, so the refill that would restore it never came: the play held its record for good.
// Resuming restores and plays it again; a buffer that still will not play ends its play.
TEST_F(ControlsTest, ResumingABufferThatWasLostOrWillNotPlayNeverHoldsItsRecord) {
  struct Case {
    const char* name;
    bool pauseOnItsOwn;  // else all output is paused
    bool lose;           // else Play fails once
  };
  const Case cases[] = {
      {"unpause a lost buffer", true, true},
      {"unpause, Play fails", true, false},
      {"resume all output over a lost buffer", false, true},
      {"resume all output, Play fails", false, false},
  };
  const std::vector<std::int16_t> samples = Pattern(3 * 22050, 8);
  Sample* sample = LoadWav("once.wav", samples);
  auto run = [&](const Case& c) {
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);
    Channel* channel = ChannelOf(id);
    for (int pass = 0; pass < 4; ++pass) soft::AdvanceMs(kPassMs);
    c.pauseOnItsOwn ? VELT_SetPause(id, 1) : VELT_SetActive(0);
    const std::size_t heardFrames = soft::TakeOutput().size() / 2;
    if (c.lose) ASSERT_TRUE(soft::LoseBuffer(static_cast<std::size_t>(channel - channels)));
    if (!c.lose) soft::FailCall(soft::Call::Play, ds::DSERR_INVALIDCALL, soft::CallCount(soft::Call::Play) + 1);
    soft::AdvanceMs(3 * kPassMs);
    soft::TakeOutput();
    LogLines().clear();
    c.pauseOnItsOwn ? VELT_SetPause(id, 0) : VELT_SetActive(1);
    if (!c.lose) {
      EXPECT_EQ(JoinedLog(), "VELT DirectSound error: 'Play: Invalid call for the current state'\n");
      EXPECT_EQ(VELT_GetChannelState(id), 0) << "ended at once";
      EXPECT_EQ(playingChannels, 0);
      EXPECT_TRUE(soft::Buffers().back().playing) << "the keep-alive buffer plays again";
      return;
    }
    EXPECT_TRUE(LogLines().empty()) << JoinedLog();
    for (int pass = 0; pass < 40 && VELT_GetChannelState(id) != 0; ++pass) soft::AdvanceMs(kPassMs);
    EXPECT_EQ(VELT_GetChannelState(id), 0) << "the one-shot played to its end";
    // The rest of the sound came out from where it stopped.
    std::vector<std::int16_t> left, right;
    TakeSides(&left, &right);
    const std::size_t rest = samples.size() - heardFrames;
    ASSERT_GE(left.size(), rest);
    for (std::size_t i = 0; i < rest; ++i) ASSERT_EQ(left[i], samples[heardFrames + i]) << i;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
    VELT_StopChannel(-1);
  }
}

}  // namespace
}  // namespace velt_test
