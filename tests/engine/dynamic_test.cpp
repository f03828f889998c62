#include <algorithm>
#include <cstdint>

#include "engine_fixture.h"

namespace velt_test {
namespace {

constexpr std::uint32_t kPassMs = 52;
constexpr std::uint32_t TRANS_CUT = 4, TRANS_CROSSFADE = 8, TRANS_LONG_CROSSFADE = 32, TRANS_SYNC = 128;

class DynamicTest : public PlaybackTest {
 protected:
  // A dynamic sample of mono 44100 Hz PCM members of the given lengths, each its own pattern.
  Sample* MakeDynamic(const std::string& name, const std::vector<std::size_t>& memberFrames,
                      std::vector<std::vector<std::int16_t>>* contents = nullptr) {
    Sample* dyn = VELT_LoadSample(name.c_str(), LOAD_NULL);
    dyn->kind = SAMPLE_DYNAMIC;
    dyn->channels = 1;
    dyn->bits = 16;
    dyn->rate = 44100;
    dyn->memberCount = 0;
    for (std::size_t n = 0; n < memberFrames.size(); ++n) {
      std::vector<std::int16_t> samples = Pattern(memberFrames[n], static_cast<std::uint32_t>(n + 10 * name.size()));
      dyn->members[dyn->memberCount++] = LoadWav(name + "-" + std::to_string(n) + ".wav", samples);
      if (contents != nullptr) contents->push_back(samples);
    }
    return dyn;
  }

  static std::vector<std::int16_t> Left() {
    std::vector<std::int16_t> left, right;
    TakeSides(&left, &right);
    return left;
  }

  static void Run(std::uint32_t ms) {
    for (std::uint32_t t = 0; t < ms; t += kPassMs) soft::AdvanceMs(std::min(kPassMs, ms - t));
  }
};

// Where `heard` equals the members played in the given order from the start, how far it goes.
std::size_t MatchedFrames(const std::vector<std::int16_t>& heard, const std::vector<std::vector<std::int16_t>>& members,
                          const std::vector<int>& order) {
  std::size_t at = 0;
  for (int index : order) {
    for (std::int16_t v : members[index]) {
      if (at >= heard.size()) return at;
      if (heard[at] != v) return at;
      ++at;
    }
  }
  return at;
}

TEST_F(DynamicTest, MembersPlayOneAfterAnotherWithoutAGap) {
  // The second member ends exactly at the end of a half; the others end inside one.
  std::vector<std::vector<std::int16_t>> members;
  Sample* dyn = MakeDynamic("list", {13000, 22050 - 13000 + 22050, 7001}, &members);
  soft::TakeOutput();
  std::int32_t id = VELT_PlaySample(dyn, 1.0f, 0.0f, 1.0f, 0);
  ASSERT_NE(id, 0);
  Run(3000);
  std::vector<std::int16_t> heard = Left();
  std::vector<int> order = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  std::size_t expected = std::min<std::size_t>(heard.size(), 3 * (13000 + 31100 + 7001));
  EXPECT_GE(MatchedFrames(heard, members, order), expected);
  EXPECT_EQ(VELT_GetChannelSample(id), dyn) << "a dynamic play goes on without end";
  EXPECT_EQ(dyn->playing, 1);
}

TEST_F(DynamicTest, ASingleMemberRepeats) {
  std::vector<std::vector<std::int16_t>> members;
  Sample* dyn = MakeDynamic("one", {9000}, &members);
  soft::TakeOutput();
  VELT_PlaySample(dyn, 1.0f, 0.0f, 1.0f, 0);
  Run(2000);
  std::vector<std::int16_t> heard = Left();
  EXPECT_GE(MatchedFrames(heard, members, std::vector<int>(20, 0)), heard.size());
}

TEST_F(DynamicTest, CutStartsTheNewSampleAtItsSegmentUnderTheCallersId) {
  std::vector<std::vector<std::int16_t>> oldMembers, newMembers;
  Sample* from = MakeDynamic("from", {20000, 20000}, &oldMembers);
  Sample* to = MakeDynamic("to", {5000, 6000, 7000, 8000}, &newMembers);
  std::int32_t id = VELT_PlaySample(from, 0.5f, 0.25f, 1.0f, 0);
  Run(200);
  VELT_DynSwitchSample(id, to, 2, TRANS_CUT | TRANS_CROSSFADE);
  EXPECT_EQ(VELT_GetChannelSample(id), to);
  EXPECT_EQ(VELT_GetVolume(id), 0.5f) << "the old channel's volume and pan";
  EXPECT_EQ(VELT_GetPan(id), 0.25f);
  EXPECT_EQ(from->playing, 0);
  EXPECT_EQ(playingChannels, 1);
  EXPECT_EQ(nextStartSegment, 0);

  // Heard at full volume in the middle: members 2, 3, 0, 1 from the cut on.
  VELT_StopChannel(-1);
  VELT_DynSwitchSample(VELT_PlaySample(from, 1.0f, 0.0f, 1.0f, 0), to, 2, TRANS_CUT);
  soft::TakeOutput();
  Run(800);
  std::vector<std::int16_t> cut = Left();
  EXPECT_GE(MatchedFrames(cut, newMembers, {2, 3, 0, 1}), 26000u);

  VELT_StopChannel(-1);
  soft::TakeOutput();
  VELT_PlaySample(to, 1.0f, 0.0f, 1.0f, 0);
  Run(800);
  EXPECT_GE(MatchedFrames(Left(), newMembers, {0, 1, 2, 3}), 26000u) << "the next play starts at member 0 again";
}

TEST_F(DynamicTest, DeferredSwitchTakesMemberOneOfTheNewSampleAfterTheCurrentEnds) {
  std::vector<std::vector<std::int16_t>> members;
  Sample* from = MakeDynamic("from", {30000, 30000}, &members);
  Sample* to = MakeDynamic("to", {4000, 5000, 6000, 7000}, &members);  // members 2 to 5
  soft::TakeOutput();
  std::int32_t id = VELT_PlaySample(from, 1.0f, 0.0f, 1.0f, 0);
  Run(104);
  ASSERT_EQ(ChannelOf(id)->currentDynSample, from->members[1]) << "the second half reached member 1";
  VELT_DynSwitchSample(id, to, 3, TRANS_SYNC);  // TRANS_SYNC alone defers; the start segment is not used
  EXPECT_EQ(VELT_GetChannelSample(id), to);
  Run(2000);
  // Member 1 of the old sample plays to its end, then members 1, 2, 3, 0 of the new one, without a gap.
  std::vector<std::int16_t> heard = Left();
  EXPECT_GE(MatchedFrames(heard, members, {0, 1, 3, 4, 5, 2, 3, 4, 5, 2}), heard.size());
}

TEST_F(DynamicTest, PlayingCountsStayRightThroughEverySwitchKind) {
  struct Case {
    std::uint32_t trans;
    std::int32_t fromPlayingAfterSwitch;  // a cross-fade's old channel plays until its fade ends
  };
  for (const Case c : {Case{0, 0}, Case{TRANS_CUT, 0}, Case{TRANS_CROSSFADE, 1}, Case{TRANS_LONG_CROSSFADE, 1},
                       Case{TRANS_CROSSFADE | TRANS_SYNC, 1}}) {
    SCOPED_TRACE(c.trans);
    Sample* from = MakeDynamic("from" + std::to_string(c.trans), {30000, 30000});
    Sample* to = MakeDynamic("to" + std::to_string(c.trans), {30000, 30000});
    std::int32_t id = VELT_PlaySample(from, 1.0f, 0.0f, 1.0f, 0);
    Run(104);
    VELT_DynSwitchSample(id, to, 0, c.trans);
    EXPECT_EQ(from->playing, c.fromPlayingAfterSwitch);
    EXPECT_EQ(to->playing, 1);
    EXPECT_EQ(playingChannels, 1 + c.fromPlayingAfterSwitch);
    Run(6000);
    EXPECT_EQ(from->playing, 0);
    EXPECT_EQ(to->playing, 1);
    VELT_StopChannel(-1);
    EXPECT_EQ(from->playing, 0);
    EXPECT_EQ(to->playing, 0);
    EXPECT_EQ(playingChannels, 0);
  }
}

// The buffer was made for the playing list's channel count and plays at its rate.
TEST_F(DynamicTest, DeferredSwitchToAnotherFormatIsRefusedAndTheOldListPlaysOn) {
  std::vector<std::vector<std::int16_t>> members;
  Sample* from = MakeDynamic("from", {20000, 15000}, &members);
  Sample* stereo = MakeDynamic("stereo", {20000});
  stereo->channels = 2;
  Sample* slow = MakeDynamic("slow", {20000});
  slow->rate = 22050;
  for (Sample* other : {stereo, slow}) {
    SCOPED_TRACE(other->name);
    soft::TakeOutput();
    std::int32_t id = VELT_PlaySample(from, 1.0f, 0.0f, 1.0f, 0);
    LogLines().clear();
    lastSwitchChannel = id;
    VELT_DynSwitchSample(id, other, 0, 0);
    EXPECT_EQ(JoinedLog(), std::string("VELT_DynSwitchSample: sample format of '") + other->name +
                               "' differs from the playing sample.\n");
    EXPECT_EQ(VELT_GetChannelSample(id), from);
    Run(2000);
    std::vector<std::int16_t> heard = Left();
    EXPECT_GE(MatchedFrames(heard, members, {0, 1, 0, 1, 0, 1}), heard.size());
    EXPECT_EQ(from->playing, 1);
    EXPECT_EQ(other->playing, 0);
    VELT_StopChannel(-1);
  }
}

// Found by the engine fuzz target: the play stayed counted on the old sample and, once stopped,
// was taken off the new one, which went negative.
TEST_F(DynamicTest, DeferredSwitchMovesThePlayToTheNewSamplesCount) {
  Sample* from = MakeDynamic("from", {3000, 3000});
  Sample* to = MakeDynamic("to", {2000, 2000});
  std::int32_t id = VELT_PlaySample(from, 1.0f, 0.0f, 1.0f, 0);
  Run(104);
  VELT_DynSwitchSample(id, to, 0, 0);
  EXPECT_EQ(from->playing, 0);
  EXPECT_EQ(to->playing, 1);
  Run(500);
  VELT_StopChannel(id);
  EXPECT_EQ(from->playing, 0);
  EXPECT_EQ(to->playing, 0);
}

TEST_F(DynamicTest, CrossFadesExchangeIdsFadeTheNewInAndTheOldOut) {
  struct Case {
    std::uint32_t trans;
    float seconds;
    bool synced;
  };
  // The first flag that applies decides: a long cross-fade before a synced one.
  const Case cases[] = {
      {TRANS_CROSSFADE, 1.0f, false},
      {TRANS_CROSSFADE | TRANS_LONG_CROSSFADE, 5.0f, false},
      {TRANS_LONG_CROSSFADE, 5.0f, false},
      {TRANS_LONG_CROSSFADE | TRANS_SYNC, 5.0f, false},
      {TRANS_CROSSFADE | TRANS_SYNC, 5.0f, true},
  };
  for (const Case c : cases) {
    SCOPED_TRACE(c.trans);
    Sample* from = MakeDynamic("from" + std::to_string(c.trans), {30000, 30000});
    Sample* to = MakeDynamic("to" + std::to_string(c.trans), {30000, 30000});
    std::int32_t id = VELT_PlaySample(from, 0.7f, 0.0f, 1.0f, 0);
    Run(300);
    Channel* oldChannel = ChannelOf(id);
    std::int32_t oldReadPos = oldChannel->readPos;
    std::int64_t oldPlayed = oldChannel->bytesPlayed;
    VELT_DynSwitchSample(id, to, 0, c.trans);
    Channel* newChannel = ChannelOf(id);
    ASSERT_NE(newChannel, oldChannel);
    EXPECT_EQ(VELT_GetChannelSample(id), to) << "the caller's id names the new channel at once";
    std::int32_t fadingId = oldChannel->id;
    EXPECT_EQ(VELT_GetChannelSample(fadingId), from);
    EXPECT_EQ(newChannel->fadeTarget, 1.0f);
    EXPECT_FLOAT_EQ(newChannel->fadeRate, 1.0f / 0.999f / c.seconds);
    EXPECT_EQ(oldChannel->fadeTarget, 0.0f);
    EXPECT_FLOAT_EQ(oldChannel->fadeRate, -1.0f / 0.7f / c.seconds);
    if (c.synced) {
      EXPECT_EQ(newChannel->bytesPlayed, oldPlayed);
      EXPECT_NE(oldReadPos, 0);
    } else {
      EXPECT_EQ(newChannel->bytesPlayed, 0);
    }
    // The old channel fades from 0.7 to silence in 0.7 * 0.7 of the given time, then stops.
    std::uint32_t fadeOutMs = static_cast<std::uint32_t>(0.49f * c.seconds * 1000.0f);
    Run(fadeOutMs - 150);
    EXPECT_EQ(VELT_GetChannelSample(fadingId), from) << "still fading out";
    Run(300);
    EXPECT_EQ(VELT_GetChannelSample(fadingId), nullptr) << "the old channel stopped at the end of its fade";
    Run(static_cast<std::uint32_t>(c.seconds * 1000) - fadeOutMs + 200);
    EXPECT_GE(VELT_GetVolume(id), 1.0f);
    EXPECT_EQ(ChannelOf(id)->fadeRate, 0.0f);
    VELT_StopChannel(-1);
  }
}

// The new play begins where the old channel is heard, not where its refill has reached: with the
// refill in the first member still, and with it gone on into the second while the first is heard.
TEST_F(DynamicTest, SyncedStartBeginsAPcmMemberWhereTheOldChannelIsHeard) {
  for (const std::size_t firstFrames : {std::size_t{3 * 44100}, std::size_t{35280}}) {
    SCOPED_TRACE(firstFrames);
    const std::string tag = std::to_string(firstFrames);
    std::vector<std::vector<std::int16_t>> oldMembers, newMembers;
    Sample* from = MakeDynamic("from" + tag, {firstFrames, 3 * 44100}, &oldMembers);
    Sample* to = MakeDynamic("to" + tag, {firstFrames, 3 * 44100}, &newMembers);
    soft::TakeOutput();
    std::int32_t id = VELT_PlaySample(from, 1.0f, 0.0f, 1.0f, 0);
    Run(300);
    const std::size_t heardFrames = soft::TakeOutput().size() / 2;
    ASSERT_EQ(heardFrames, 13230u);
    ASSERT_EQ(ChannelOf(id)->segment, firstFrames > 44100 ? 0 : 1) << "both halves filled, 1 s of the list";
    VELT_DynSwitchSample(id, to, 0, TRANS_CROSSFADE | TRANS_SYNC);
    // Only the new channel, at full volume, so its samples come out unchanged.
    for (Channel& channel : channels) {
      if (channel.id != 0 && channel.sample == from) VELT_StopChannel(channel.id);
    }
    ChannelOf(id)->fadeRate = 0.0f;
    VELT_SetVolume(id, 1.0f);
    soft::TakeOutput();
    Run(400);
    std::vector<std::int16_t> heard = Left();
    ASSERT_EQ(heard.size(), 17640u);
    for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], newMembers[0][heardFrames + i]) << i;
    VELT_StopChannel(-1);
  }
}

// A WAV cut short can end inside a frame; a member that kept the broken frame would shift every
// member after it by those bytes (noise, or the sides swapped).
TEST_F(DynamicTest, AMemberCutInsideAFrameKeepsWholeFramesAndTheNextMembersStayExact) {
  struct Case {
    std::uint16_t channels;
    std::size_t pastFrameBytes;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{2, 1}, Case{2, 3}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.pastFrameBytes) + " bytes past a frame");
    std::string tag = std::to_string(c.channels) + "-" + std::to_string(c.pastFrameBytes);
    std::size_t frameBytes = 2u * c.channels;
    std::vector<std::int16_t> cut = Pattern(9001 * c.channels, 3);
    WavHeader header;
    header.channels = c.channels;
    header.dataChunkBytes = 2 * static_cast<std::int64_t>(cut.size()) * 2;  // claims twice what the file holds
    std::vector<std::uint8_t> bytes = MakeWavBytes(header, ToBytes(cut));
    bytes.resize(bytes.size() - frameBytes + c.pastFrameBytes);  // the file ends inside the last frame
    velt_host::AddMemoryFile("cut" + tag + ".wav", bytes);
    Sample* first = VELT_LoadSample(("cut" + tag + ".wav").c_str(), 0);
    ASSERT_EQ(first->kind, SAMPLE_PCM);
    EXPECT_EQ(first->dataBytes, static_cast<std::int32_t>((cut.size() * 2 / frameBytes - 1) * frameBytes));
    std::vector<std::int16_t> kept(cut.begin(), cut.end() - c.channels);
    std::vector<std::int16_t> next = Pattern(7001 * c.channels, 4);
    Sample* second = LoadWav("next" + tag + ".wav", next, c.channels);

    Sample* dyn = VELT_LoadSample(("cut" + tag + ".mpl").c_str(), LOAD_NULL);
    dyn->kind = SAMPLE_DYNAMIC;
    dyn->channels = c.channels;
    dyn->bits = 16;
    dyn->rate = 44100;
    dyn->members[0] = first;
    dyn->members[1] = second;
    dyn->memberCount = 2;
    std::vector<std::int16_t> expected;
    for (int round = 0; round < 3; ++round) {
      for (const std::vector<std::int16_t>* member : {&kept, &next}) {
        for (std::size_t i = 0; i < member->size(); ++i) {
          expected.push_back((*member)[i]);
          if (c.channels == 1) expected.push_back((*member)[i]);
        }
      }
    }
    soft::TakeOutput();
    std::int32_t id = VELT_PlaySample(dyn, 1.0f, 0.0f, 1.0f, 0);
    ASSERT_NE(id, 0);
    Run(1000);
    std::vector<std::int16_t> heard = soft::TakeOutput();
    VELT_StopChannel(-1);
    ASSERT_GE(heard.size(), 2 * (kept.size() + next.size()) / c.channels);
    std::size_t n = std::min(heard.size(), expected.size());
    std::size_t same = static_cast<std::size_t>(
        std::mismatch(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(n), expected.begin()).first - heard.begin());
    EXPECT_EQ(same, n);
  }
}

// A fill that gives up after four empty passes leaves the rest of its half silent, not what the
// record's last play left there: after a short member and an empty one, and where no member is a
// sound, so no member source wrote anything.
TEST_F(DynamicTest, AFillThatGivesUpEarlySilencesTheRestOfItsHalf) {
  std::vector<std::vector<std::int16_t>> members;
  Sample* shortThenEmpty = MakeDynamic("short", {1000, 0}, &members);
  Sample* noSound = MakeDynamic("nosound", {});
  noSound->members[0] = MakeDynamic("inner", {1000});
  noSound->memberCount = 1;
  struct Case {
    Sample* sample;
    int shortCopies;  // of members[0] at the start of each half
  };
  for (const Case c : {Case{shortThenEmpty, 4}, Case{noSound, 0}}) {
    SCOPED_TRACE(c.sample->name);
    VELT_PlaySample(LoadWav("loud.wav", Pattern(44100, 7)), 1.0f, 0.0f, 1.0f, 1);
    Run(1000);  // both halves of the first mono record hold the loud pattern
    VELT_StopChannel(-1);
    soft::TakeOutput();
    std::int32_t id = VELT_PlaySample(c.sample, 1.0f, 0.0f, 1.0f, 1);
    ASSERT_EQ(ChannelOf(id), &channels[0]);
    Run(1000);
    std::vector<std::int16_t> heard = Left();
    ASSERT_EQ(heard.size(), 44100u);
    std::vector<std::int16_t> expected;
    for (int copy = 0; copy < c.shortCopies; ++copy) expected.insert(expected.end(), members[0].begin(), members[0].end());
    expected.resize(22050, 0);
    for (std::size_t half = 0; half < 2; ++half) {
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin() + static_cast<std::ptrdiff_t>(half * 22050)))
          << "half " << half;
    }
    VELT_StopChannel(-1);
  }
}

// A fill that meets a fault meets it again on every pass; its line is written once per play.
TEST_F(DynamicTest, FillFaultsAreLoggedOncePerPlayNotOnEveryPass) {
  std::vector<std::vector<std::int16_t>> members;
  Sample* strange = MakeDynamic("strange", {3000, 2000, 2500}, &members);
  Sample* inner = MakeDynamic("inner", {1000});
  strange->members[3] = strange->members[2];
  strange->members[2] = strange->members[1];
  strange->members[1] = inner;  // not a sound: passed over
  strange->memberCount = 4;
  Sample* empties = MakeDynamic("empties", {0, 0});
  Sample* none = MakeDynamic("none", {});
  struct Case {
    Sample* sample;
    std::uint32_t playFlags;
    const char* line;
  };
  for (const Case c : {Case{strange, 0, "Strange format!\n"}, Case{empties, 0, "nothing read!\n"},
                       Case{none, 1, "VELT null CurrentDynSample, the source!\n"}}) {
    SCOPED_TRACE(c.line);
    LogLines().clear();
    // A new play on the same record writes the line again, once.
    VELT_PlaySample(c.sample, 1.0f, 0.0f, 1.0f, c.playFlags);
    Run(3 * kPassMs);
    VELT_StopChannel(-1);
    soft::TakeOutput();
    std::int32_t id = VELT_PlaySample(c.sample, 1.0f, 0.0f, 1.0f, c.playFlags);
    ASSERT_NE(id, 0);
    Run(3000);
    EXPECT_EQ(std::count(LogLines().begin(), LogLines().end(), std::string(c.line)), 2);
    std::vector<std::int16_t> heard = Left();
    if (c.sample == strange) {
      std::vector<int> order;
      for (int round = 0; round < 20; ++round) order.insert(order.end(), {0, 1, 2});
      EXPECT_GE(MatchedFrames(heard, members, order), heard.size()) << "the sound members play on";
    } else {
      EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](std::int16_t v) { return v == 0; }));
    }
    VELT_StopChannel(-1);
  }
}

// The old channel's offset counts bytes of its own member; in a stereo list an offset inside a
// frame would swap the sides.
TEST_F(DynamicTest, SyncedStartIntoAStereoListBeginsOnAWholeFrame) {
  Sample* from = MakeDynamic("from", {10001, 3 * 44100});
  std::vector<std::int16_t> music = Pattern(2 * 3 * 44100, 9);
  Sample* to = VELT_LoadSample("to.mpl", LOAD_NULL);
  to->kind = SAMPLE_DYNAMIC;
  to->channels = 2;
  to->bits = 16;
  to->rate = 44100;
  to->members[0] = LoadWav("music.wav", music, 2);
  to->memberCount = 1;
  soft::TakeOutput();
  std::int32_t id = VELT_PlaySample(from, 1.0f, 0.0f, 1.0f, 0);
  Run(300);
  const std::size_t heardBytes = (soft::TakeOutput().size() / 2 - 10001) * 2;
  ASSERT_EQ(heardBytes % 4, 2u) << "an odd number of mono frames into the second member";
  VELT_DynSwitchSample(id, to, 0, TRANS_CROSSFADE | TRANS_SYNC);
  for (Channel& channel : channels) {
    if (channel.id != 0 && channel.sample == from) VELT_StopChannel(channel.id);
  }
  ChannelOf(id)->fadeRate = 0.0f;
  VELT_SetVolume(id, 1.0f);
  soft::TakeOutput();
  Run(400);
  std::vector<std::int16_t> heard = soft::TakeOutput();
  std::size_t offset = heardBytes / 4 * 2;
  ASSERT_LE(offset + heard.size(), music.size());
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), music.begin() + static_cast<std::ptrdiff_t>(offset)));
}

// The record the synced play takes last played a hard-left effect; the music must not stay there.
TEST_F(DynamicTest, SyncedCrossFadeAppliesTheChannelsPan) {
  for (float pan : {0.0f, 0.5f}) {
    SCOPED_TRACE(pan);
    Sample* from = MakeDynamic("from", {3 * 44100});
    Sample* to = MakeDynamic("to", {3 * 44100});
    Sample* effect = LoadWav("effect.wav", Pattern(1000));
    std::int32_t id = VELT_PlaySample(from, 1.0f, pan, 1.0f, 0);
    VELT_StopChannel(VELT_PlaySample(effect, 1.0f, -1.0f, 1.0f, 1));
    Run(300);
    VELT_DynSwitchSample(id, to, 0, TRANS_CROSSFADE | TRANS_SYNC);
    EXPECT_EQ(VELT_GetPan(id), pan);
    EXPECT_EQ(BufferOf(ChannelOf(id)).pan, static_cast<std::int32_t>(pan * 10000.0f));
    for (Channel& channel : channels) {
      if (channel.id != 0 && channel.sample == from) VELT_StopChannel(channel.id);
    }
    ChannelOf(id)->fadeRate = 0.0f;
    VELT_SetVolume(id, 1.0f);
    soft::TakeOutput();
    Run(400);
    std::vector<std::int16_t> left, right;
    TakeSides(&left, &right);
    double leftEnergy = 0, rightEnergy = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
      leftEnergy += static_cast<double>(left[i]) * left[i];
      rightEnergy += static_cast<double>(right[i]) * right[i];
    }
    ASSERT_GT(leftEnergy, 0.0);
    if (pan == 0.0f) {
      EXPECT_EQ(left, right);
    } else {
      EXPECT_GT(rightEnergy, leftEnergy) << "panned right as the old channel was";
    }
    VELT_StopChannel(-1);
  }
}

TEST_F(DynamicTest, SwitchLogsOncePerChannelIdAndIgnoresWhatItCannotSwitch) {
  Sample* dyn = MakeDynamic("d", {1000});
  Sample* pcm = LoadWav("plain.wav", Pattern(1000));
  std::int32_t id = VELT_PlaySample(dyn, 1.0f, 0.0f, 1.0f, 0);
  LogLines().clear();
  lastSwitchChannel = 0;
  VELT_DynSwitchSample(id, dyn, 0, 0);
  ASSERT_EQ(LogLines().size(), 3u);
  EXPECT_EQ(LogLines()[0], "VELT CHANNEL changed 0 -> " + std::to_string(id) + " !\n");
  EXPECT_EQ(LogLines()[2], "dynSAMPLE d\n");
  VELT_DynSwitchSample(id, dyn, 0, 0);
  EXPECT_EQ(LogLines().size(), 3u) << "the same id again logs nothing";

  LogLines().clear();
  VELT_DynSwitchSample(id, nullptr, 0, TRANS_CUT);
  EXPECT_EQ(JoinedLog(), "VELT_DynSwitchSample: no dynamic sample defined!\n");
  std::int32_t plain = VELT_PlaySample(pcm, 1.0f, 0.0f, 1.0f, 1);
  VELT_DynSwitchSample(plain, dyn, 0, TRANS_CUT);
  EXPECT_EQ(VELT_GetChannelSample(plain), pcm) << "a channel not playing a dynamic sample is left alone";
  Sample* empty = MakeDynamic("empty", {});
  VELT_DynSwitchSample(id, empty, 0, TRANS_CUT);
  EXPECT_EQ(VELT_GetChannelSample(id), dyn) << "no members: no switch";
  LogLines().clear();
  VELT_DynSwitchSample(4242, dyn, 0, TRANS_CUT);
  EXPECT_EQ(lastSwitchChannel, 4242);
  EXPECT_EQ(LogLines().size(), 3u);
}

TEST_F(DynamicTest, StartSegmentOutsideTheMembersPlaysSilenceAndEnds) {
  // Past the members, below the first slot and past the last of the 64 slots: no member.
  for (std::int32_t segment : {5, 63, 64, 1000000, -1, INT32_MIN}) {
    SCOPED_TRACE(segment);
    Sample* dyn = MakeDynamic("d", {1000, 1000});
    Sample* to = MakeDynamic("e", {1000, 1000});
    std::int32_t id = VELT_PlaySample(dyn, 1.0f, 0.0f, 1.0f, 0);
    LogLines().clear();
    soft::TakeOutput();
    VELT_DynSwitchSample(id, to, segment, TRANS_CUT);
    Run(3 * kPassMs);
    EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
    EXPECT_NE(JoinedLog().find("VELT null CurrentDynSample, the source!\n"), std::string::npos);
    std::vector<std::int16_t> heard = Left();
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](std::int16_t v) { return v == 0; }));
    EXPECT_EQ(to->playing, 0);
  }
}

TEST_F(DynamicTest, FreeingAMemberStopsItsChannelAndDropsItFromThePlayList) {
  std::vector<std::vector<std::int16_t>> members;
  Sample* dyn = MakeDynamic("d", {30000, 30000}, &members);
  std::int32_t id = VELT_PlaySample(dyn, 1.0f, 0.0f, 1.0f, 0);
  Run(200);  // the second fill reached member 1
  Sample* playing = ChannelOf(id)->currentDynSample;
  ASSERT_EQ(playing, dyn->members[1]);
  VELT_FreeSample(playing);
  EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
  EXPECT_EQ(dyn->memberCount, 1);
  EXPECT_EQ(dyn->members[1], nullptr);
  soft::TakeOutput();
  VELT_PlaySample(dyn, 1.0f, 0.0f, 1.0f, 0);
  Run(1000);
  std::vector<std::int16_t> heard = Left();
  EXPECT_GE(MatchedFrames(heard, members, {0, 0}), 44100u);
}

}  // namespace
}  // namespace velt_test

namespace velt_test {
namespace {

// Silence with clicks at irregular places, 50 to 150 ms apart: an echo of it shows as clicks
// where the content has none.
std::vector<std::int16_t> Clicks(std::size_t frames, std::uint16_t channels, std::uint32_t rate, std::uint32_t seed) {
  std::vector<std::int16_t> samples(frames * channels, 0);
  std::uint32_t state = seed * 2654435761u + 7;
  for (std::size_t at = rate / 20; at < frames;) {
    for (std::uint16_t side = 0; side < channels; ++side) samples[at * channels + side] = 16000;
    state = state * 1664525u + 1013904223u;
    at += rate / 20 + (state >> 8) % (rate / 10);
  }
  return samples;
}

// Two identical lists cross-faded in sync: the new one must start where the old one is heard, not
// where its refill has reached (a whole buffer ahead at most), or every click comes twice.
TEST_F(DynamicTest, SyncedCrossFadeOfTwoIdenticalListsIsHeardWithoutAnEcho) {
  struct Case {
    std::int32_t rate;
    std::uint16_t channels;
  };
  for (const Case c : {Case{44100, 1}, Case{44100, 2}, Case{48000, 2}, Case{22050, 1}, Case{11025, 2}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    VELT_ShutdownAudio();
    FreshWorld();
    ASSERT_TRUE(Start(c.rate, kChannels));
    const auto rate = static_cast<std::uint32_t>(c.rate);
    const std::vector<std::size_t> memberFrames = {3 * rate, 3 * rate / 2};
    std::vector<std::vector<std::int16_t>> members;
    Sample* lists[2];
    for (int n = 0; n < 2; ++n) {
      const std::string name = "same" + std::to_string(n) + "-" + std::to_string(c.rate) + "-" + std::to_string(c.channels);
      Sample* list = VELT_LoadSample((name + ".mpl").c_str(), LOAD_NULL);
      list->kind = SAMPLE_DYNAMIC;
      list->channels = c.channels;
      list->bits = 16;
      list->rate = c.rate;
      list->memberCount = 0;
      for (std::size_t m = 0; m < memberFrames.size(); ++m) {
        std::vector<std::int16_t> content = Clicks(memberFrames[m], c.channels, rate, static_cast<std::uint32_t>(m + 1));
        list->members[list->memberCount++] = LoadWav(name + "-" + std::to_string(m) + ".wav", content, c.channels, rate);
        if (n == 0) members.push_back(content);
      }
      lists[n] = list;
    }
    soft::TakeOutput();
    std::int32_t id = VELT_PlaySample(lists[0], 1.0f, 0.0f, 1.0f, 0);
    ASSERT_NE(id, 0);
    Run(1300);
    VELT_DynSwitchSample(id, lists[1], 0, TRANS_CROSSFADE | TRANS_SYNC);
    Run(6000);
    const std::vector<std::int16_t> heard = Left();
    // What the old list alone plays from the start, frame by frame: member 0, member 1, member 0...
    std::vector<std::int16_t> expected;
    while (expected.size() < heard.size()) {
      for (const std::vector<std::int16_t>& content : members) {
        for (std::size_t i = 0; i < content.size(); i += c.channels) expected.push_back(content[i]);
      }
    }
    std::size_t echoes = 0, missing = 0;
    const std::size_t tailFrom = heard.size() - rate / 2;  // only the new list is left by then
    for (std::size_t i = 0; i < heard.size(); ++i) {
      if (heard[i] != 0 && expected[i] == 0) ++echoes;
      if (i >= tailFrom && expected[i] != 0 && heard[i] == 0) ++missing;
    }
    EXPECT_EQ(echoes, 0u) << "clicks heard where the list has none";
    EXPECT_EQ(missing, 0u) << "the new list is heard, in time, once the old one has faded out";
    EXPECT_EQ(VELT_GetChannelSample(id), lists[1]);
    VELT_StopChannel(-1);
  }
}

}  // namespace
}  // namespace velt_test
