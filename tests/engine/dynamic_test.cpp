#include <algorithm>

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
  std::vector<std::vector<std::int16_t>> oldMembers, newMembers;
  Sample* from = MakeDynamic("from", {30000, 30000}, &oldMembers);
  Sample* to = MakeDynamic("to", {4000, 5000, 6000, 7000}, &newMembers);
  soft::TakeOutput();
  std::int32_t id = VELT_PlaySample(from, 1.0f, 0.0f, 1.0f, 0);
  Run(104);
  VELT_DynSwitchSample(id, to, 3, TRANS_SYNC);  // TRANS_SYNC alone defers
  Run(2000);
  std::vector<std::int16_t> heard = Left();
  // Member 0 of the old sample and what was filled of member 1 before the switch took effect...
  ASSERT_GE(MatchedFrames(heard, oldMembers, {0}), 30000u);
  // ...then, once the old member playing at the switch has ended, member 1, 2, 3, 0 of the new one.
  std::vector<std::int16_t> tail(heard.begin() + 30000, heard.end());
  auto start = std::search(tail.begin(), tail.end(), newMembers[1].begin(), newMembers[1].begin() + 100);
  ASSERT_NE(start, tail.end());
  std::vector<std::int16_t> fromNew(start, tail.end());
  EXPECT_GE(MatchedFrames(fromNew, newMembers, {1, 2, 3, 0, 1}), std::min<std::size_t>(fromNew.size(), 22000));
  EXPECT_EQ(VELT_GetChannelSample(id), to);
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
  };
  for (const Case c : {Case{TRANS_CROSSFADE, 1.0f}, Case{TRANS_CROSSFADE | TRANS_LONG_CROSSFADE, 5.0f},
                       Case{TRANS_CROSSFADE | TRANS_SYNC, 5.0f}}) {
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
    EXPECT_GT(newChannel->fadeRate, 0.0f);
    EXPECT_EQ(newChannel->fadeTarget, 1.0f);
    EXPECT_FLOAT_EQ(newChannel->fadeRate, 1.0f / 0.999f / c.seconds);
    EXPECT_LT(oldChannel->fadeRate, 0.0f);
    if (c.trans & TRANS_SYNC) {
      EXPECT_EQ(newChannel->bytesPlayed, oldPlayed);
      EXPECT_NE(oldReadPos, 0);
    } else {
      EXPECT_EQ(newChannel->bytesPlayed, 0);
    }
    Run(static_cast<std::uint32_t>(c.seconds * 1000) + 500);
    EXPECT_EQ(VELT_GetChannelSample(fadingId), nullptr) << "the old channel stopped at the end of its fade";
    EXPECT_GE(VELT_GetVolume(id), 1.0f);
    EXPECT_EQ(ChannelOf(id)->fadeRate, 0.0f);
    VELT_StopChannel(-1);
  }
}

TEST_F(DynamicTest, SyncedStartBeginsAPcmMemberAtTheOldChannelsOffset) {
  std::vector<std::vector<std::int16_t>> oldMembers, newMembers;
  Sample* from = MakeDynamic("from", {3 * 44100}, &oldMembers);
  Sample* to = MakeDynamic("to", {3 * 44100}, &newMembers);
  std::int32_t id = VELT_PlaySample(from, 1.0f, 0.0f, 1.0f, 0);
  Run(300);
  std::int32_t readPos = ChannelOf(id)->readPos;
  ASSERT_EQ(readPos, 88200) << "both halves filled from the member";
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
  std::size_t offsetFrames = static_cast<std::size_t>(readPos / 2);
  for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], newMembers[0][offsetFrames + i]) << i;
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

TEST_F(DynamicTest, StartSegmentPastTheMembersPlaysSilenceAndEnds) {
  Sample* dyn = MakeDynamic("d", {1000, 1000});
  Sample* to = MakeDynamic("e", {1000, 1000});
  std::int32_t id = VELT_PlaySample(dyn, 1.0f, 0.0f, 1.0f, 0);
  VELT_DynSwitchSample(id, to, 5, TRANS_CUT);
  Run(3 * kPassMs);
  EXPECT_EQ(VELT_GetChannelSample(id), nullptr);
  EXPECT_NE(JoinedLog().find("VELT null CurrentDynSample, the source!\n"), std::string::npos);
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
