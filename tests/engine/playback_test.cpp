/*
 * Plays generated samples through the engine on simulated DirectSound and compares what the mixer
 * puts out with the source, frame by frame. Time moves only when a test advances the soft clock,
 * so each expectation rests on which 52 ms update pass has run. The usual path is to load a WAV
 * from memory, start a play, advance, then read the mixed output, the channel record and the
 * buffer state. Faults are armed by call number, counted from the calls made so far, so a test has
 * to read the count right before arming. Channels, samples and the log are shared engine state.
 */
#include <algorithm>
#include <cmath>

#include "engine/channels.h"
#include "engine_fixture.h"

namespace velt_test {
namespace {

// The period of the engine's update thread. Advancing by whole multiples keeps the clock on the
// passes, so an expectation can name the pass that ends or refills a play.
constexpr std::uint32_t kPassMs = 52;

// Builds left, right, left, right from two sides. The length comes from the left side alone, so
// the right one must hold at least as many values. Passing one mono vector twice gives the stereo
// form a mono play is expected to have.
std::vector<std::int16_t> Interleave(const std::vector<std::int16_t>& left, const std::vector<std::int16_t>& right) {
  std::vector<std::int16_t> frames;
  for (std::size_t i = 0; i < left.size(); ++i) {
    frames.push_back(left[i]);
    frames.push_back(right[i]);
  }
  return frames;
}

// The odd tails of 123 and 77 frames make the samples end in the middle of a buffer half, so the
// last fill has to add silence after the data. The longer one lasts just over 3 s and the loop
// runs 77 passes, 4004 ms, which leaves output after the end to check.
TEST_F(PlaybackTest, MonoAndStereoWavsComeOutOfTheMixerSampleForSample) {
  struct Case {
    std::uint16_t channels;
    std::size_t frames;
  };
  for (const Case c : {Case{1, 3 * 44100 + 123}, Case{2, 2 * 44100 + 77}}) {
    SCOPED_TRACE(c.channels);
    std::vector<std::int16_t> samples = Pattern(c.frames * c.channels, c.channels);
    Sample* sample = LoadWav(c.channels == 1 ? "mono.wav" : "stereo.wav", samples, c.channels);
    ASSERT_EQ(sample->kind, SAMPLE_PCM);
    // Drops what was mixed before the play, so that frame 0 of the next reading is frame 0 of the
    // sample.
    soft::TakeOutput();
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);
    ASSERT_NE(id, 0);
    for (std::uint32_t ms = 0; ms < 4000; ms += kPassMs) soft::AdvanceMs(kPassMs);
    std::vector<std::int16_t> left, right;
    TakeSides(&left, &right);
    // Must hold before the resize below: a shorter output would be padded with zeros there, and
    // the iterator for the silence check would lie past the end.
    ASSERT_GT(left.size(), c.frames);
    std::vector<std::int16_t> expected = c.channels == 2 ? samples : Interleave(samples, samples);
    std::vector<std::int16_t> heard = Interleave(left, right);
    heard.resize(expected.size());
    EXPECT_TRUE(heard == expected) << "first difference at "
                                   << std::mismatch(heard.begin(), heard.end(), expected.begin()).first - heard.begin();
    EXPECT_TRUE(std::all_of(left.begin() + static_cast<std::ptrdiff_t>(c.frames), left.end(),
                            [](std::int16_t v) { return v == 0; }))
        << "silence after the end";
    // The id goes stale once the play has ended, and looking it up gives null instead of the
    // record's next user.
    EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
  }
}

TEST_F(PlaybackTest, NonLoopingPlayEndsAtTheFirstCheckItsBytesHavePlayed) {
  // Half a second of mono: 44100 bytes. Passes come every 52 ms from start-up; the first one only
  // takes the time, so the check at 520 ms is the first with 500 ms played.
  Sample* sample = LoadWav("half.wav", Pattern(22050));
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);
  Channel* channel = ChannelOf(id);
  ASSERT_NE(channel, nullptr);
  // The keep-alive is created after all the channel buffers, which is why back() finds it. The
  // list is a reading of this moment and has to be fetched again after time has moved.
  std::vector<soft::BufferInfo> buffers = soft::Buffers();
  EXPECT_FALSE(buffers.back().playing) << "the keep-alive stops while a play runs";
  EXPECT_EQ(playingChannels, 1);
  EXPECT_EQ(sample->playing, 1);
  // Nine passes: the last check sees 468 ms played, 32 ms short of the sample's end.
  soft::AdvanceMs(468);
  EXPECT_EQ(VELT_GetChannelSample(id), sample);
  soft::AdvanceMs(kPassMs);
  EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
  // The record itself outlives the play. An id of 0 marks it as free, which is why the pointer
  // taken above can still be read here.
  EXPECT_EQ(channel->id, 0);
  EXPECT_EQ(playingChannels, 0);
  EXPECT_EQ(sample->playing, 0);
  EXPECT_TRUE(soft::Buffers().back().playing) << "the keep-alive plays again";
  EXPECT_FALSE(BufferOf(channel).playing);
}

// The sample is 13230 frames and the mono buffer 44100, so one buffer holds three and a third
// passes. A single fill therefore has to wrap inside the sample, and the next one has to go on
// from the middle of it.
TEST_F(PlaybackTest, LoopingPlayWrapsWithoutAGapAndNeverEnds) {
  std::vector<std::int16_t> samples = Pattern(13230);  // 0.3 s
  Sample* sample = LoadWav("loop.wav", samples);
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  for (int pass = 0; pass < 60; ++pass) soft::AdvanceMs(kPassMs);
  std::vector<std::int16_t> left, right;
  TakeSides(&left, &right);
  // 60 passes are 3120 ms, or 137592 frames, which is more than the 132300 frames of ten full
  // loops.
  ASSERT_GE(left.size(), 10u * samples.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_EQ(left[i], samples[i % samples.size()]) << "frame " << i;
  }
  Channel* channel = ChannelOf(id);
  ASSERT_NE(channel, nullptr);
  // A looping play keeps -1 as its bytes left and has no end to count down to, while the bytes
  // played go on growing past the sample's length: over 264600 here, for a sample of 26460.
  EXPECT_EQ(channel->bytesLeft, -1);
  EXPECT_GT(channel->bytesPlayed, 3 * 88200);
}

// Switching the loop off has to turn the endless play into one with a known end, worked out from
// how far it has got. At 988 ms three passes of 300 ms are complete, so the end is four passes,
// 1200 ms, after the start.
TEST_F(PlaybackTest, LoopOffMidPlayEndsAtTheEndOfTheCurrentPass) {
  std::vector<std::int16_t> samples = Pattern(13230);  // 26460 bytes, 0.3 s
  Sample* sample = LoadWav("loop.wav", samples);
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  soft::AdvanceMs(1000);  // checked last at 988 ms: the fourth pass through the sample
  VELT_SetLoop(id, 0);
  EXPECT_EQ(VELT_GetLoop(id), 0);
  soft::AdvanceMs(156);   // 1144 ms: still in the fourth pass (it ends at 1200 ms)
  EXPECT_EQ(VELT_GetChannelSample(id), sample);
  // This check comes 4 ms before the end and must leave the play alone; the one at 1248 ms is the
  // first past it.
  soft::AdvanceMs(kPassMs);  // 1196 ms
  EXPECT_EQ(VELT_GetChannelSample(id), sample);
  soft::AdvanceMs(kPassMs);  // 1248 ms
  EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
}

TEST_F(PlaybackTest, IdsCountUpFromTwoAndWrapPastTheLargestPositiveToOne) {
  Sample* sample = LoadWav("short.wav", Pattern(100));
  // The counter is raised before it is used, so 1 here gives 2 for the first play. Setting it
  // directly reaches the wrap without two thousand million plays.
  nextChannelId = 1;  // as the module starts
  EXPECT_EQ(VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0), 2);
  EXPECT_EQ(VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0), 3);
  nextChannelId = 0x7FFFFFFEu;
  std::int32_t top = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);
  EXPECT_EQ(top, 0x7FFFFFFF);
  // The value after 0x7FFFFFFF would be negative as a signed id, so the count goes to 1. It skips
  // 0, which PlaySample returns for a play that did not start.
  EXPECT_EQ(VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0), 1);
  // The play with the top id is still found by it; -1 would have meant every channel.
  VELT_SetVolume(top, 0.5f);
  EXPECT_EQ(VELT_GetVolume(top), 0.5f);
  // The play with id 2 keeps its full volume, which shows that the setter reached one channel and
  // not all of them. No time has passed, so even these 100-frame plays are still running.
  EXPECT_EQ(VELT_GetVolume(2), 1.0f);
  // Ids survive a new start of the engine.
  VELT_ShutdownAudio();
  ASSERT_TRUE(Start());
  sample = LoadWav("short.wav", Pattern(100));
  EXPECT_EQ(VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0), 2);
}

TEST_F(PlaybackTest, EightPlaysOfOneSampleAtMostAndStereoOnlyOnTheLastEightRecords) {
  Sample* mono = LoadWav("mono.wav", Pattern(44100));
  for (int play = 0; play < 8; ++play) ASSERT_NE(VELT_PlaySample(mono, 1.0f, 0.0f, 1.0f, 1), 0);
  EXPECT_EQ(VELT_PlaySample(mono, 1.0f, 0.0f, 1.0f, 1), 0) << "a ninth play of one sample";

  std::vector<Sample*> stereo;
  // Nine different samples, so that the limit of eight plays for one sample cannot be what refuses
  // the last. That one has not been played at all and fails for want of a stereo record.
  for (int n = 0; n < 9; ++n) stereo.push_back(LoadWav("stereo" + std::to_string(n) + ".wav", Pattern(2000), 2));
  for (int n = 0; n < 8; ++n) {
    std::int32_t id = VELT_PlaySample(stereo[n], 1.0f, 0.0f, 1.0f, 1);
    ASSERT_NE(id, 0);
    std::int32_t index = static_cast<std::int32_t>(ChannelOf(id) - channels);
    EXPECT_GE(index, kChannels - 8);
  }
  EXPECT_EQ(VELT_PlaySample(stereo[8], 1.0f, 0.0f, 1.0f, 1), 0) << "no stereo record left, mono ones are free";
  // Eight mono and eight stereo plays; the two refused starts must not have been counted.
  EXPECT_EQ(playingChannels, 16);

  // -1 addresses every channel at once. The counts have to return to 0 for the engine and for the
  // sample, and the keep-alive has to start again.
  VELT_StopChannel(-1);
  EXPECT_EQ(playingChannels, 0);
  EXPECT_EQ(mono->playing, 0);
  EXPECT_TRUE(soft::Buffers().back().playing);
}

TEST_F(PlaybackTest, WithManyChannelsEveryRecordInUseIsReachable) {
  // The fixture's engine is already running and a start on top of it would be refused, so it is
  // shut down before asking for 64 channels.
  VELT_ShutdownAudio();
  ASSERT_TRUE(Start(44100, 64));
  std::vector<Sample*> stereo;
  for (int n = 0; n < 8; ++n) stereo.push_back(LoadWav("s" + std::to_string(n) + ".wav", Pattern(2000), 2));
  for (Sample* sample : stereo) EXPECT_NE(VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1), 0);
  Sample* mono = LoadWav("m.wav", Pattern(2000));
  int monoPlays = 0;
  // With 64 channels the first 56 records are mono and the last 8 stereo. New samples are loaded
  // at n = 0, 8, 16 up to 48: seven samples of eight plays each fill the 56 records exactly.
  for (int n = 0; n < 56; ++n) {
    // A fresh name each time: one sample plays eight times at most.
    Sample* each = n % 8 == 0 ? LoadWav("m" + std::to_string(n) + ".wav", Pattern(2000)) : nullptr;
    if (each != nullptr) mono = each;
    if (VELT_PlaySample(mono, 1.0f, 0.0f, 1.0f, 1) != 0) ++monoPlays;
  }
  EXPECT_EQ(monoPlays, 56);
}

// The pan is clamped to -1 to 1 and then scaled by 10000, so 2.0 is stored as 1 and reaches the
// buffer as 10000, and 0.25 as 2500. The frequency is the sample's own rate times the pitch: 22050
// * 1.5 = 33075.
TEST_F(PlaybackTest, PlayStartSetsPanFrequencyAndVolumeOnTheBuffer) {
  struct Case {
    float pan;
    float pitch;
    std::uint32_t rate;
    float storedPan;
    std::int32_t bufferPan;
    std::uint32_t frequency;
  };
  const Case cases[] = {
      {2.0f, 1.0f, 44100, 1.0f, 10000, 44100},
      {-3.0f, 1.0f, 44100, -1.0f, -10000, 44100},
      {0.25f, 1.5f, 22050, 0.25f, 2500, 33075},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // n goes up here, after the trace has taken its value, so the trace and the file name carry
    // the same number. Each case needs its own name because the rates differ.
    Sample* sample = LoadWav("p" + std::to_string(n++) + ".wav", Pattern(1000), 1, c.rate);
    std::int32_t id = VELT_PlaySample(sample, 0.5f, c.pan, c.pitch, 1);
    Channel* channel = ChannelOf(id);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->pan, c.storedPan);
    soft::BufferInfo buffer = BufferOf(channel);
    EXPECT_EQ(buffer.pan, c.bufferPan);
    EXPECT_EQ(buffer.frequency, c.frequency);
    // DirectSound counts volume in hundredths of a decibel below full, so half volume is 16.66 dB
    // down. It is the same in each case, since pan and pitch have no part in it.
    EXPECT_EQ(buffer.volume, -1666);
    EXPECT_TRUE(buffer.playing);
    EXPECT_TRUE(buffer.looping);
  }
}

TEST_F(PlaybackTest, NullAndEmptySamplesAndAStoppedEngineStartNothingForLong) {
  EXPECT_EQ(VELT_PlaySample(nullptr, 1.0f, 0.0f, 1.0f, 0), 0);
  Sample* nothing = VELT_LoadSample("missing.wav", 0);
  EXPECT_EQ(VELT_PlaySample(nothing, 1.0f, 0.0f, 1.0f, 0), 0) << "no channels: no record of that kind";
  Sample* named = VELT_LoadSample("null-record", LOAD_NULL);
  named->channels = 1;  // a silent record that can be started
  std::int32_t id = VELT_PlaySample(named, 1.0f, 0.0f, 1.0f, 0);
  ASSERT_NE(id, 0);
  soft::AdvanceMs(3 * kPassMs);
  EXPECT_EQ(VELT_GetChannelSample(id), nullptr) << "length 0 ends at the first check";
  // No channel has 0, -5 or the id of a play that has ended. Stopping them must do nothing, above
  // all for the negative one, as -1 would mean every channel.
  for (std::int32_t bad : {0, -5, id}) {
    VELT_StopChannel(bad);
    EXPECT_EQ(VELT_GetChannelSample(bad), nullptr);
  }
  VELT_ShutdownAudio();
  EXPECT_EQ(VELT_PlaySample(named, 1.0f, 0.0f, 1.0f, 0), 0);
  EXPECT_EQ(VELT_GetChannelSample(2), nullptr);
}

// The mono buffer lasts 1 s, so its middle is at 500 ms. The pass at 520 ms comes 495 ms after the
// play started, with the write cursor at 505 ms, already inside half 1. Filling there could
// overwrite what is about to be heard, so the engine waits a cycle.
TEST_F(PlaybackTest, WriteCursorInTheDueHalfSkipsTheFillUntilTheNextCycle) {
  // Started 25 ms after start-up with the refill's Lock failing until the pass at 520 ms, which
  // finds the play cursor 5 ms before the middle of the mono buffer and the write cursor 10 ms
  // ahead of it, inside the half that is due: that fill is skipped.
  std::vector<std::int16_t> samples = Pattern(2 * 44100);
  Sample* sample = LoadWav("two.wav", samples);
  soft::AdvanceMs(25);
  soft::TakeOutput();
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);
  Channel* channel = ChannelOf(id);
  // Taken after the start, whose own fill also locks, so locks + 1 is the first refill.
  std::uint32_t locks = soft::CallCount(soft::Call::Lock);
  // A failure other than a lost buffer, which would be restored and locked again at once.
  soft::FailCall(soft::Call::Lock, ds::DSERR_INVALIDCALL, locks + 1, 8);  // the passes at 104 to 468 ms
  soft::AdvanceMs(520 - 25);
  EXPECT_EQ(soft::CallCount(soft::Call::Lock), locks + 8) << "the pass at 520 ms did not lock";
  EXPECT_EQ(channel->nextHalf, 1);
  // Brings the time since the play started to exactly 2000 ms: two turns of the buffer, or four
  // halves of 22050 frames, which the loop below checks side by side.
  soft::AdvanceMs(2000 - (520 - 25));
  std::vector<std::int16_t> left, right;
  TakeSides(&left, &right);
  ASSERT_EQ(left.size(), 88200u);
  // Half 1 plays what it held (silence), then half 0 plays its old contents once more while half 1
  // is filled a cycle late with what was due.
  for (std::size_t i = 0; i < 22050; ++i) {
    ASSERT_EQ(left[i], samples[i]) << i;
    ASSERT_EQ(left[22050 + i], 0) << i;
    ASSERT_EQ(left[44100 + i], samples[i]) << i;
    ASSERT_EQ(left[66150 + i], samples[22050 + i]) << i;
  }
}

// A failed call must change nothing in the channel's bookkeeping, so that the next pass can repeat
// the same work. The test fails first a refill and then the position read that would have ended
// the play.
TEST_F(PlaybackTest, FailingLockOrCursorReadLeavesTheChannelForTheNextPass) {
  std::vector<std::int16_t> samples = Pattern(44100);  // 1 s, 88200 bytes
  Sample* sample = LoadWav("one.wav", samples);
  soft::TakeOutput();
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);
  Channel* channel = ChannelOf(id);
  std::uint32_t locks = soft::CallCount(soft::Call::Lock);
  // Without a count of failures one call fails, so the next pass gets its Lock.
  soft::FailCall(soft::Call::Lock, ds::DSERR_INVALIDCALL, locks + 1);  // not lost: nothing to restore
  soft::AdvanceMs(104);  // the first refill pass: its Lock fails
  // The start fills half 0 and leaves half 1 due. The mark moves on only after a fill that worked;
  // moving it on a failure would leave half 1 unfilled.
  EXPECT_EQ(channel->nextHalf, 1);
  soft::AdvanceMs(kPassMs);  // the next one fills half 1 in time
  EXPECT_EQ(channel->nextHalf, 0);

  std::uint32_t reads = soft::CallCount(soft::Call::GetCurrentPosition);
  // The check at 1040 ms would end the play; dropped, the play ends one pass later.
  soft::FailCall(soft::Call::GetCurrentPosition, ds::DSERR_BUFFERLOST, reads + (1040 - 156) / 52);
  soft::AdvanceMs(1040 - 156);
  EXPECT_EQ(VELT_GetChannelSample(id), sample);
  soft::AdvanceMs(kPassMs);
  EXPECT_EQ(VELT_GetChannelSample(id), nullptr);

  std::vector<std::int16_t> left, right;
  TakeSides(&left, &right);
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(left[i], samples[i]) << i;
}

TEST_F(PlaybackTest, RatesPitchesAndPansBeyondAnyRangeReachTheBufferSaturated) {
  // Bytes per second near 2^32 give a rate no buffer can play; the start must not overflow.
  WavHeader header;
  header.bytesPerSecond = 0xFFFFFF88u;
  velt_host::AddMemoryFile("wild.wav", MakeWavBytes(header, ToBytes(Pattern(1000))));
  Sample* sample = VELT_LoadSample("wild.wav", 0);
  // The load accepts such a header, so holding the rate within DirectSound's 100 to 100000 is left
  // to the play start and the setters.
  ASSERT_EQ(sample->kind, SAMPLE_PCM);
  ASSERT_GT(sample->rate, 100000);
  std::int32_t id = VELT_PlaySample(sample, 1.0f, NAN, 1e30f, 1);
  // A pan that is no number plays in the centre, as the check of 0 below shows, and the play is
  // not refused for it.
  ASSERT_NE(id, 0);
  EXPECT_EQ(BufferOf(ChannelOf(id)).pan, 0);
  VELT_SetPitch(id, NAN);
  EXPECT_EQ(BufferOf(ChannelOf(id)).frequency, 100000u) << "a ratio that is no number is ignored";
  VELT_SetPitch(id, -1e30f);
  EXPECT_EQ(BufferOf(ChannelOf(id)).frequency, 100u);
  VELT_SetPan(id, NAN);
  // Runs a few passes with these values in place, to show that the update copes with them too.
  soft::AdvanceMs(200);
}

// A pitch of 3 asks for 132300 Hz and gets 100000; 0, negative and vanishingly small ratios get
// 100. The start and the setter have to agree, or setting a play's own pitch again would change
// how it sounds.
TEST_F(PlaybackTest, APitchOutOfRangeAtThePlayStartIsClampedAsTheSetterClampsIt) {
  struct Case {
    float pitch;
    std::uint32_t frequency;
  };
  // A ratio that is no number plays at the sample's own rate, and the setter ignores it.
  const Case cases[] = {{3.0f, 100000}, {-1.0f, 100}, {1e9f, 100000}, {NAN, 44100}, {0.0f, 100}, {1e-40f, 100},
                        {0.5f, 22050}};
  Sample* sample = LoadWav("tone.wav", Pattern(44100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pitch);
    // The record played at another frequency before: nothing of it may be left.
    std::int32_t before = VELT_PlaySample(sample, 1.0f, 0.0f, 1.5f, 1);
    const Channel* record = ChannelOf(before);
    ASSERT_EQ(BufferOf(record).frequency, 66150u);
    VELT_StopChannel(before);
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, c.pitch, 1);
    ASSERT_NE(id, 0);
    // Guards the test itself: on another record the old frequency could not show up.
    ASSERT_EQ(ChannelOf(id), record);
    EXPECT_EQ(BufferOf(ChannelOf(id)).frequency, c.frequency);
    VELT_SetPitch(id, c.pitch);
    EXPECT_EQ(BufferOf(ChannelOf(id)).frequency, c.frequency) << "the setter agrees";
    VELT_StopChannel(id);
  }
}

// A record's buffer keeps the audio of its last play. If the first fill fails and the buffer were
// started anyway, that old sound would be heard, so the start has to fill it or be refused.
TEST_F(PlaybackTest, AFailedLockAtThePlayStartNeverPlaysWhatTheRecordHeldBefore) {
  struct Case {
    ds::HRESULT code;
    std::uint32_t failures;  // Lock calls in a row that fail from the start's first one
    bool plays;
  };
  // One failure of either kind is got over. Two failures in a row stop the start for an ordinary
  // error but not for a lost buffer, which is restored and locked again within the same attempt;
  // with four it is refused as well.
  const Case cases[] = {{ds::DSERR_BUFFERLOST, 1, true},
                        {ds::DSERR_INVALIDCALL, 1, true},
                        {ds::DSERR_BUFFERLOST, 2, true},
                        {ds::DSERR_INVALIDCALL, 2, false},
                        {ds::DSERR_BUFFERLOST, 4, false}};
  Sample* before = LoadWav("before.wav", Pattern(44100, 5));
  const std::vector<std::int16_t> samples = Pattern(44100, 6);
  Sample* sample = LoadWav("sound.wav", samples);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << std::dec << " x" << c.failures);
    // Fills the record with another pattern first. The seeds 5 and 6 differ, so leftovers cannot
    // pass for the new sample.
    std::int32_t earlier = VELT_PlaySample(before, 1.0f, 0.0f, 1.0f, 1);
    const Channel* record = ChannelOf(earlier);
    soft::AdvanceMs(600);
    VELT_StopChannel(earlier);
    soft::FailCall(soft::Call::Lock, c.code, soft::CallCount(soft::Call::Lock) + 1, c.failures);
    LogLines().clear();
    soft::TakeOutput();
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);
    if (!c.plays) {
      EXPECT_EQ(id, 0);
      EXPECT_NE(JoinedLog().find("VELT: 'sound.wav' not started, its buffer could not be filled.\n"), std::string::npos)
          << JoinedLog();
      EXPECT_EQ(playingChannels, 0);
      EXPECT_EQ(sample->playing, 0);
      EXPECT_EQ(record->id, 0) << "the record is free again";
      EXPECT_TRUE(soft::Buffers().back().playing) << "the keep-alive plays";
      soft::AdvanceMs(300);
      // Reading the output here also empties it, so that the comparison below starts at the first
      // frame of the second attempt.
      for (std::int16_t v : soft::TakeOutput()) ASSERT_EQ(v, 0);
      id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);  // the fault has passed
    }
    ASSERT_NE(id, 0);
    EXPECT_EQ(ChannelOf(id), record);
    // 25 passes are 1300 ms, enough for the sample's 1 s and the check that ends it.
    for (int pass = 0; pass < 25; ++pass) soft::AdvanceMs(kPassMs);
    std::vector<std::int16_t> left, right;
    TakeSides(&left, &right);
    ASSERT_GE(left.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(left[i], samples[i]) << i;
    EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
  }
}

TEST_F(PlaybackTest, ALostBufferIsRestoredAndRefilledAndPlaysOnUnbroken) {
  for (std::uint16_t channelsPerFrame : {1, 2}) {
    SCOPED_TRACE(channelsPerFrame);
    // 88200 frames are 2 s, longer than the mono buffer's 1 s and the stereo buffer's half second.
    // The restored buffer therefore has to be filled from the right place in the sample, not from
    // its start.
    const std::vector<std::int16_t> samples = Pattern(88200 * channelsPerFrame, 20 + channelsPerFrame);
    Sample* sample = LoadWav(channelsPerFrame == 1 ? "mono.wav" : "stereo.wav", samples, channelsPerFrame);
    soft::TakeOutput();
    LogLines().clear();
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
    Channel* channel = ChannelOf(id);
    std::uint32_t restores = soft::CallCount(soft::Call::Restore);
    soft::AdvanceMs(300);
    std::vector<std::int16_t> frames = soft::TakeOutput();
    const std::size_t lossFrame = frames.size() / 2;
    // Channel buffers are created in table order, so the record's index is also the number of its
    // buffer.
    ASSERT_TRUE(soft::LoseBuffer(static_cast<std::size_t>(channel - channels)));
    for (int pass = 0; pass < 60; ++pass) soft::AdvanceMs(kPassMs);
    EXPECT_GT(soft::CallCount(soft::Call::Restore), restores);
    EXPECT_FALSE(BufferOf(channel).lost);
    // A loss that is repaired is not worth a log line.
    EXPECT_TRUE(LogLines().empty()) << JoinedLog();
    const std::vector<std::int16_t> rest = soft::TakeOutput();
    frames.insert(frames.end(), rest.begin(), rest.end());
    const std::size_t frameCount = frames.size() / 2;
    ASSERT_GT(frameCount, 3u * 44100u);
    // The lost buffer stood still until restored: silence there, then the loop on from where it stopped.
    std::size_t silentFrames = 0;
    while (lossFrame + silentFrames < frameCount && frames[2 * (lossFrame + silentFrames)] == 0 &&
           frames[2 * (lossFrame + silentFrames) + 1] == 0) {
      ++silentFrames;
    }
    // At most two passes of silence: 2 * 52 * 44100 / 1000 = 4586 frames.
    EXPECT_LE(silentFrames, 2u * kPassMs * 44100u / 1000u);
    for (std::size_t i = 0, at = 0; i < frameCount; ++i) {
      // Jumps over the silent stretch without moving the sample position, so the frame after the
      // gap has to be the one that was due when the buffer was lost. The jump can reach the end of
      // the output, hence the second bounds check.
      if (i == lossFrame) i += silentFrames;
      if (i >= frameCount) break;
      ASSERT_EQ(frames[2 * i], samples[at * channelsPerFrame]) << i;
      // The last value of the frame: the second one for stereo, and for mono the same value as on
      // the left.
      ASSERT_EQ(frames[2 * i + 1], samples[at * channelsPerFrame + channelsPerFrame - 1]) << i;
      at = (at + 1) % 88200;
    }
    VELT_StopChannel(id);
  }
}

TEST_F(PlaybackTest, AFailureThatPersistsIsLoggedOnceNotEveryPass) {
  struct Case {
    soft::Call call;
    ds::HRESULT code;
    bool lose;
    const char* line;
  };
  // Restore and Play are called during an update only to bring back a lost buffer, so those two
  // cases also lose the buffer; a failing Lock shows up at the next refill without that.
  const Case cases[] = {
      {soft::Call::Lock, ds::DSERR_INVALIDCALL, false,
       "VELT DirectSound error: 'Lock: Invalid call for the current state'\n"},
      {soft::Call::Restore, ds::DSERR_BUFFERLOST, true, "VELT DirectSound error: 'Restore: Mixing buffer was lost'\n"},
      {soft::Call::Play, ds::DSERR_INVALIDCALL, true, "VELT DirectSound error: 'Play: Invalid call for the current state'\n"},
  };
  Sample* sample = LoadWav("loop.wav", Pattern(44100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
    Channel* channel = ChannelOf(id);
    soft::AdvanceMs(300);
    LogLines().clear();
    // Fails each call from the next one on, over 60 passes. The engine has to remember that it has
    // already reported the failure, or the log would grow with each try.
    soft::FailCall(c.call, c.code, soft::CallCount(c.call) + 1, soft::kEveryCallFromNth);
    if (c.lose) soft::LoseBuffer(static_cast<std::size_t>(channel - channels));
    for (int pass = 0; pass < 60; ++pass) soft::AdvanceMs(kPassMs);
    EXPECT_EQ(JoinedLog(), c.line);
    EXPECT_EQ(VELT_GetChannelSample(id), sample) << "a looping play goes on";
    // Once the failure has passed the channel is fed again, and a new failure is logged once more.
    soft::FailCall(c.call, c.code, UINT32_MAX);
    std::uint32_t locks = soft::CallCount(soft::Call::Lock);
    for (int pass = 0; pass < 20; ++pass) soft::AdvanceMs(kPassMs);
    // 20 passes are 1040 ms, a full turn of the 1 s buffer, so both halves come due and each needs
    // a Lock.
    EXPECT_GE(soft::CallCount(soft::Call::Lock), locks + 2);
    EXPECT_FALSE(BufferOf(channel).lost);
    soft::FailCall(c.call, c.code, soft::CallCount(c.call) + 1, soft::kEveryCallFromNth);
    if (c.lose) soft::LoseBuffer(static_cast<std::size_t>(channel - channels));
    for (int pass = 0; pass < 20; ++pass) soft::AdvanceMs(kPassMs);
    // The log was not cleared in between, so the line stands there twice: a success has to make
    // the next failure worth reporting again.
    EXPECT_EQ(JoinedLog(), std::string(c.line) + c.line);
    soft::FailCall(c.call, c.code, UINT32_MAX);
    VELT_StopChannel(id);
  }
}

// Without a position the engine cannot tell when a play is over or which half is due, and would
// hold the record without end. A second of failed reads ends the play, looping or not. The 3 s
// sample makes sure that no normal end comes first.
TEST_F(PlaybackTest, APlayWhosePositionCannotBeReadEndsAfterASecond) {
  Sample* sample = LoadWav("long.wav", Pattern(3 * 44100));
  for (std::uint32_t flags : {0u, 1u}) {
    SCOPED_TRACE(flags);
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, flags);
    soft::AdvanceMs(300);
    LogLines().clear();
    soft::FailCall(soft::Call::GetCurrentPosition, ds::DSERR_INVALIDCALL,
                   soft::CallCount(soft::Call::GetCurrentPosition) + 1, soft::kEveryCallFromNth);
    // 900 ms of failures are not yet a second; 300 ms more are past the second and the one pass it
    // may take to notice.
    soft::AdvanceMs(900);
    EXPECT_EQ(VELT_GetChannelSample(id), sample);
    soft::AdvanceMs(300);
    EXPECT_EQ(VELT_GetChannelSample(id), nullptr) << "ended within a second and a pass";
    EXPECT_EQ(JoinedLog(),
              "VELT DirectSound error: 'GetCurrentPosition: Invalid call for the current state'\n"
              "VELT: channel #0 (id " + std::to_string(id) + ") position unreadable for a second, play ended.\n");
    EXPECT_EQ(playingChannels, 0);
    EXPECT_TRUE(soft::Buffers().back().playing);
    soft::FailCall(soft::Call::GetCurrentPosition, ds::DSERR_INVALIDCALL, UINT32_MAX);
    soft::TakeOutput();
    soft::AdvanceMs(200);
    // The buffer must really have been stopped: left running unfed, it would repeat its old
    // contents.
    for (std::int16_t v : soft::TakeOutput()) ASSERT_EQ(v, 0);
  }
}

TEST_F(PlaybackTest, ARecordWithoutABufferIsNeverHandedOut) {
  VELT_ShutdownAudio();
  soft::Reset();
  // Call 1 creates the primary buffer, so calls 2 to 8 are records 0 to 6 and record 7 is the one
  // mono record with a buffer.
  soft::FailCall(soft::Call::CreateSoundBuffer, ds::DSERR_OUTOFMEMORY, 2, 7);  // records 0 to 6
  ASSERT_TRUE(Start());
  Sample* sample = LoadWav("m.wav", Pattern(100));
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  ASSERT_NE(id, 0);
  EXPECT_EQ(ChannelOf(id) - channels, 7);
  // The stereo records are free, but a mono sample is not given one of them.
  EXPECT_EQ(VELT_PlaySample(LoadWav("n.wav", Pattern(100)), 1.0f, 0.0f, 1.0f, 1), 0) << "the one mono record is taken";
}

}  // namespace
}  // namespace velt_test

namespace velt_test {
namespace {

// Found by the fault sweep: a buffer that never started never moves its cursor, so the play held
// its record for ever (a one-shot never ended) and counted as playing.
TEST_F(PlaybackTest, APlayWhoseBufferWillNotStartIsRefusedWithItsLogLine) {
  Sample* sample = LoadWav("tone.wav", Pattern(20000));
  LogLines().clear();
  // Only the next Play fails, the one for the channel's buffer, so the same sample can be started
  // normally further down.
  soft::FailCall(soft::Call::Play, ds::DSERR_BUFFERLOST, soft::CallCount(soft::Call::Play) + 1);
  EXPECT_EQ(VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0), 0);
  EXPECT_EQ(JoinedLog(), "VELT DirectSound error: 'Play: Mixing buffer was lost'\n");
  EXPECT_EQ(playingChannels, 0);
  EXPECT_EQ(sample->playing, 0);
  // The record was taken before its buffer was started, so the refusal has to give it back.
  for (const Channel& channel : channels) EXPECT_EQ(channel.id, 0);
  EXPECT_TRUE(soft::Buffers().back().playing) << "the keep-alive buffer stops only for a play that started";
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);
  EXPECT_NE(id, 0);
  // 20000 frames last about 454 ms, so a check within these 600 ms ends the play.
  soft::AdvanceMs(600);
  EXPECT_EQ(VELT_GetChannelState(id), 0) << "the next play runs and ends";
}

}  // namespace
}  // namespace velt_test

namespace velt_test {
namespace {

// A good read between two stretches of unreadable positions starts the count again: two short
// stretches that together pass a second never end a play that was read in between.
TEST_F(PlaybackTest, AGoodPositionReadStartsTheUnreadableSecondAgain) {
  Sample* sample = LoadWav("steady.wav", Pattern(3 * 44100, 6));
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  soft::AdvanceMs(300);
  LogLines().clear();
  const std::string line = "VELT DirectSound error: 'GetCurrentPosition: Invalid call for the current state'\n";
  for (int stretch = 0; stretch < 2; ++stretch) {
    // 13 reads 52 ms apart span at most 676 ms, under the limit of a second, but two such
    // stretches add up to 1352 ms. The play survives only if the good read between them sets the
    // count back.
    soft::FailCall(soft::Call::GetCurrentPosition, ds::DSERR_INVALIDCALL,
                   soft::CallCount(soft::Call::GetCurrentPosition) + 1, 13);
    for (int pass = 0; pass < 14; ++pass) soft::AdvanceMs(kPassMs);  // 13 failed reads, then a good one
  }
  EXPECT_EQ(VELT_GetChannelSample(id), sample) << "each stretch lasted less than a second";
  EXPECT_EQ(JoinedLog(), line + line) << "each stretch is news";
  VELT_StopChannel(id);
}

}  // namespace
}  // namespace velt_test
