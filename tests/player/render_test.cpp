// The demo rendered through the plug-in and checked from its samples: which member sounds when,
// the cut, the cross-fade and the deferred switch, and a render that comes out the same twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "demo/content.h"
#include "player/cli/cue_file.h"
#include "player/session/render.h"
#include "player/session/session.h"

namespace {

using namespace velt_play;
using velt_demo::ActionMembers;
using velt_demo::CalmMembers;

constexpr double kPi = 3.14159265358979323846;

std::string ScratchDir(const std::string& name) {
  std::string dir = std::string(VELT_TEST_SCRATCH_DIR) + "/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

// The demo content in a folder of the running test's own, as ctest runs tests side by side.
std::string DemoDir(int contentRate = velt_demo::kDemoRate) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : name) c = c == '/' ? '_' : c;
  static std::string dir;
  static std::string madeFor;
  if (madeFor != name) {
    dir = ScratchDir("demo/" + name);
    std::string error;
    EXPECT_TRUE(velt_demo::WriteDemoContent(dir, &error, contentRate)) << error;
    madeFor = name;
  }
  return dir;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DemoRun {
  RenderResult result;
  std::vector<std::int16_t> frames;  // interleaved stereo
  std::int32_t rate = 44100;
};

DemoRun RenderCues(const std::string& cuesText, const std::string& outPath, std::int32_t rate = 44100,
                   std::uint32_t seed = 1, int contentRate = velt_demo::kDemoRate, double seconds = -1.0) {
  DemoRun run;
  run.rate = rate;
  const std::string dir = DemoDir(contentRate);
  FileNames names(dir);
  CueScript script;
  CueError cueError;
  EXPECT_TRUE(ParseCueText(cuesText, "test.cues", names, &script, &cueError)) << cueError.Format();
  SessionConfig config;
  config.root = dir;
  config.outputRate = rate;
  config.seed = seed;
  RenderRequest request;
  request.outPath = outPath;
  request.seconds = seconds;
  request.keepFrames = &run.frames;
  std::int32_t loadFailures = -1;
  run.result = RenderScript(config, script, request, &loadFailures);
  EXPECT_TRUE(run.result.ok) << run.result.error;
  EXPECT_EQ(loadFailures, 0);
  return run;
}

std::string DemoCues() { return ReadAll(VELT_DEMO_CUES); }

// Threads of this process now.
std::size_t ProcessThreads() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Strength of one pitch in the left side over [fromSeconds, fromSeconds + 40 ms), Hann-windowed so
// that a neighbouring pitch hardly leaks in: about 4900 for a member at full volume, a few for one
// that is not playing.
double Strength(const DemoRun& run, double hz, double fromSeconds) {
  const std::size_t first = static_cast<std::size_t>(fromSeconds * run.rate);
  const std::size_t count = static_cast<std::size_t>(0.04 * run.rate);
  if ((first + count) * 2 > run.frames.size()) return 0.0;
  double k = 2.0 * std::cos(2.0 * kPi * hz / run.rate);
  double s1 = 0.0, s2 = 0.0;
  double windowSum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(count - 1));
    windowSum += w;
    double s0 = w * run.frames[(first + i) * 2] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / windowSum;
}

struct Heard {
  double from;
  double to;
  double hz;
  const char* what;
};

// The music's members as the demo's cue file should make them heard. The deferred switch waits for
// the member the channel's refill is in; a buffer holding more than the rest of the member heard
// at the switch (1 s) makes it wait for the next one too (lateMembers 1).
std::vector<Heard> ExpectedMusic(int lateMembers = 0) {
  const auto& calm = CalmMembers();
  const auto& action = ActionMembers();
  std::vector<Heard> heard;
  double t = 0.0;
  for (const auto& m : calm) {  // from 0: calm in order, cut short at 6.0
    heard.push_back({t, std::min(t + m.seconds, 6.0), m.hz, m.file});
    t += m.seconds;
  }
  heard.push_back({6.0, 8.0, action[2].hz, "the cut at segment 2"});
  heard.push_back({8.0, 9.0, action[0].hz, "action's first member after its third"});
  // The cross-fade at 9.0 starts calm from its first member again; the deferred switch at 13.0
  // waits for the calm member then playing (the second) to end.
  double calmAgain = 9.0;
  heard.push_back({10.0, calmAgain + calm[0].seconds, calm[0].hz, "calm after the cross-fade"});
  double deferredAt = calmAgain + calm[0].seconds + calm[1].seconds;
  heard.push_back({calmAgain + calm[0].seconds, deferredAt, calm[1].hz, "calm playing on past the deferred switch"});
  if (lateMembers == 1) {
    heard.push_back({deferredAt, deferredAt + calm[2].seconds, calm[2].hz, "calm's next member, already in the buffer"});
    deferredAt += calm[2].seconds;
  }
  heard.push_back({deferredAt, deferredAt + action[1].seconds, action[1].hz, "action's member 1 after the deferred switch"});
  if (deferredAt + action[1].seconds < 18.0) {
    heard.push_back({deferredAt + action[1].seconds, 18.0, action[2].hz, "action's member 2"});
  } else {
    heard.back().to = 18.0;
  }
  return heard;
}

std::vector<double> MusicPitches() {
  std::vector<double> hz;
  for (const auto& m : CalmMembers()) hz.push_back(m.hz);
  for (const auto& m : ActionMembers()) hz.push_back(m.hz);
  return hz;
}

double Loudest(const DemoRun& run, double at, double* strength) {
  double best = 0.0;
  *strength = 0.0;
  for (double hz : MusicPitches()) {
    double s = Strength(run, hz, at);
    if (s > *strength) {
      *strength = s;
      best = hz;
    }
  }
  return best;
}

struct Rates {
  std::int32_t output;
  int content;
};

class DemoAtRate : public ::testing::TestWithParam<Rates> {};

TEST_P(DemoAtRate, MembersAreHeardInOrderThroughTheCutTheCrossFadeAndTheDeferredSwitch) {
  DemoRun run = RenderCues(DemoCues(), std::string(), GetParam().output, 1, GetParam().content);
  ASSERT_GT(run.frames.size(), static_cast<std::size_t>(19 * run.rate * 2));

  // The deferred switch waits for the member's end: the pitch changes within 20 ms of it. A stereo
  // buffer of twice the output rate in bytes, and never less than 65280 bytes, holds more than the
  // second left of the member heard only for slow content at a low output rate (11025 Hz content at
  // 11025 Hz holds 1.48 s); its refill may then be in the next member already.
  const double bufferSeconds =
      std::max(GetParam().output * 2 / 8 * 8, 65280) / (4.0 * static_cast<double>(GetParam().content));
  double changed = 0.0;
  for (double at = 13.0; at < 17.5; at += 0.005) {
    if (Strength(run, ActionMembers()[1].hz, at) > std::max(Strength(run, CalmMembers()[1].hz, at),
                                                             Strength(run, CalmMembers()[2].hz, at))) {
      changed = at + 0.02;  // the middle of the first window where the new member is louder
      break;
    }
  }
  const double deferredAt = 9.0 + CalmMembers()[0].seconds + CalmMembers()[1].seconds;
  const int lateMembers = bufferSeconds > 1.0 && changed > deferredAt + 1.0 ? 1 : 0;
  EXPECT_NEAR(changed, deferredAt + lateMembers * CalmMembers()[2].seconds, 0.02);

  // Every 10 ms away from a change, the member expected is the loudest pitch of the music.
  for (const Heard& h : ExpectedMusic(lateMembers)) {
    for (double at = h.from + 0.03; at + 0.07 < h.to; at += 0.01) {
      double strength = 0.0;
      double hz = Loudest(run, at, &strength);
      ASSERT_EQ(hz, h.hz) << h.what << " at " << at << " s (rate " << run.rate << ")";
      ASSERT_GT(strength, 150.0) << h.what << " at " << at << " s";
    }
  }

  // The cut is on its segment at once: the third action member within 20 ms of 6.0, calm gone.
  EXPECT_GT(Strength(run, ActionMembers()[2].hz, 6.02), 3000.0);
  EXPECT_LT(Strength(run, CalmMembers()[2].hz, 6.02), 100.0);
  EXPECT_GT(Strength(run, CalmMembers()[2].hz, 5.95), 3000.0);

  // The cross-fade overlaps the two for its second: the old member falls from full volume while
  // the new one rises from silence, each at one volume unit a second; a channel under the volume
  // law's floor of 0.15 is silent, so both are heard from 9.15 to 9.85.
  const double oldHz = ActionMembers()[0].hz;
  const double newHz = CalmMembers()[0].hz;
  double lastOld = Strength(run, oldHz, 8.9);
  double lastNew = 0.0;
  EXPECT_LT(Strength(run, newHz, 9.0), 10.0);
  for (double at = 9.2; at < 9.8; at += 0.05) {
    double o = Strength(run, oldHz, at);
    double n = Strength(run, newHz, at);
    EXPECT_GT(o, 100.0) << "the old member is still heard at " << at;
    EXPECT_GT(n, 100.0) << "the new member is already heard at " << at;
    EXPECT_LE(o, lastOld + 1.0) << at;
    EXPECT_GE(n, lastNew - 1.0) << at;
    lastOld = o;
    lastNew = n;
  }
  EXPECT_LT(Strength(run, oldHz, 9.95), 10.0) << "the old member faded out with the cross-fade";
  EXPECT_GT(Strength(run, newHz, 10.12), 4000.0);
}

// Content at the output rate and at other rates (played at the buffer's own frequency), 44100 Hz
// content at 11025 Hz among them: four times as fast as the output, which a buffer of twice the
// output rate in bytes would play through in 62 ms a half, hardly more than an update pass.
INSTANTIATE_TEST_SUITE_P(Rates, DemoAtRate,
                         ::testing::Values(Rates{11025, 11025}, Rates{22050, 44100}, Rates{44100, 44100},
                                           Rates{48000, 44100}, Rates{44100, 22050}, Rates{22050, 22050},
                                           Rates{11025, 44100}));

TEST(DemoRender, TheTimelineNamesTheMembersWhenTheyAreHeard) {
  DemoRun run = RenderCues(DemoCues(), std::string());
  const Timeline& timeline = run.result.timeline;
  ASSERT_FALSE(timeline.lanes.empty());
  // Every heard stretch of music appears as a segment of one of the music lanes, on time.
  for (const Heard& h : ExpectedMusic()) {
    bool found = false;
    for (const Lane& lane : timeline.lanes) {
      for (const LaneSegment& segment : lane.segments) {
        std::string file = h.what;
        bool sameMember = false;
        for (const auto& m : CalmMembers()) sameMember |= m.hz == h.hz && segment.label.find(m.file + 6) != std::string::npos;
        for (const auto& m : ActionMembers()) sameMember |= m.hz == h.hz && segment.label.find(m.file + 6) != std::string::npos;
        if (sameMember && segment.startSeconds < h.from + 0.07 && segment.endSeconds > h.to - 0.07) found = true;
      }
    }
    EXPECT_TRUE(found) << h.what << " from " << h.from << " to " << h.to;
  }
  // Each cue line is a mark at its time.
  ASSERT_GE(timeline.marks.size(), 13u);
  EXPECT_EQ(timeline.marks.front().timeSeconds, 0.0);
  bool cutMark = false;
  for (const CueMark& mark : timeline.marks) cutMark |= mark.timeSeconds == 6.0 && mark.label.find("cut at 2") != std::string::npos;
  EXPECT_TRUE(cutMark);
  EXPECT_NEAR(timeline.lengthSeconds, run.result.stats.lengthSeconds, 0.001);
}

TEST(DemoRender, AMemberIsLabelledWithTheListItCameFromUntilADeferredSwitchTakesOver) {
  // Switched before the first look: calm's first member (2.5 s) still plays, then action's second.
  DemoRun run = RenderCues("sound calm music/calm.mpl\nsound action music/action.mpl\n0 play calm as music\n"
                           "0 switch music to action deferred\n",
                           std::string(), 44100, 1, velt_demo::kDemoRate, 4.0);
  ASSERT_EQ(run.result.timeline.lanes.size(), 1u);
  const std::vector<LaneSegment>& segments = run.result.timeline.lanes[0].segments;
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(segments[0].label.rfind("calm: ", 0), 0u) << segments[0].label;
  EXPECT_NE(segments[0].label.find(CalmMembers()[0].file + 6), std::string::npos) << segments[0].label;
  EXPECT_NEAR(segments[0].endSeconds, CalmMembers()[0].seconds, 0.07);
  EXPECT_EQ(segments[1].label.rfind("action: ", 0), 0u) << segments[1].label;
  EXPECT_NE(segments[1].label.find(ActionMembers()[1].file + 6), std::string::npos) << segments[1].label;
}

TEST(DemoRender, TheSameRenderTwiceGivesTheSameBytes) {
  std::string dir = DemoDir();
  DemoRun first = RenderCues(DemoCues(), dir + "/first.wav");
  DemoRun second = RenderCues(DemoCues(), dir + "/second.wav");
  std::string a = ReadAll(dir + "/first.wav");
  std::string b = ReadAll(dir + "/second.wav");
  ASSERT_GT(a.size(), 44u + 44100u * 4u * 10u);
  EXPECT_TRUE(a == b) << "the two renders differ";
  EXPECT_EQ(a.size(), 44u + first.result.stats.frames * 4u);
  // The file holds what the mixer gave, little-endian after the header.
  ASSERT_EQ(first.frames.size(), first.result.stats.frames * 2u);
  for (std::size_t i = 0; i < first.frames.size(); i += 9973) {
    auto low = static_cast<std::uint8_t>(a[44 + i * 2]);
    auto high = static_cast<std::uint8_t>(a[44 + i * 2 + 1]);
    ASSERT_EQ(static_cast<std::int16_t>(low | (high << 8)), first.frames[i]) << i;
  }
}

TEST(DemoRender, TheSeedDecidesTheVariation) {
  const std::string steps =
      "sound step sfx/step.wav volume-variation 0.8 pitch-variation 0.5\n"
      "0 play step\n0.5 play step\n1.0 play step\n";
  DemoRun a = RenderCues(steps, std::string(), 44100, 1);
  DemoRun b = RenderCues(steps, std::string(), 44100, 1);
  DemoRun c = RenderCues(steps, std::string(), 44100, 2);
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_NE(a.frames, c.frames);
  // The three steps of one render differ from one another in length (pitch) and level (volume).
  ASSERT_EQ(a.result.timeline.lanes.size(), 1u);
  const auto& segments = a.result.timeline.lanes[0].segments;
  ASSERT_EQ(segments.size(), 3u);
  double length0 = segments[0].endSeconds - segments[0].startSeconds;
  double length1 = segments[1].endSeconds - segments[1].startSeconds;
  EXPECT_GT(std::abs(length0 - length1), 0.005);
}

// Root mean square of one side (0 left, 1 right) over [fromSeconds, toSeconds).
double Rms(const DemoRun& run, int side, double fromSeconds, double toSeconds) {
  std::size_t first = static_cast<std::size_t>(fromSeconds * run.rate);
  std::size_t last = std::min(run.frames.size() / 2, static_cast<std::size_t>(toSeconds * run.rate));
  double sum = 0.0;
  for (std::size_t i = first; i < last; ++i) sum += static_cast<double>(run.frames[i * 2 + side]) * run.frames[i * 2 + side];
  return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
}

TEST(CueCommands, EachReachesThePlugin) {
  // A two-second tone played at 0, changed at 0.5 s; heard before (0.2 to 0.4 s) and after.
  const std::string tone = "sound t music/action_1.wav\n";
  const double hz = ActionMembers()[0].hz;
  struct Case {
    const char* cues;
    double afterFrom;
    double afterTo;
    // what must hold of the level before and after (left, right) and the pitch after
    bool (*check)(double before, double afterLeft, double afterRight, double pitchRatio);
  };
  const Case cases[] = {
      {"0 play t\n0.5 stop t\n", 0.6, 0.9, [](double b, double l, double r, double) { return b > 1000 && l < 1 && r < 1; }},
      {"0 play t\n0.5 volume t 0.5\n", 0.6, 0.9,
       [](double b, double l, double r, double) { return l < 0.3 * b && l > 0.05 * b && std::abs(l - r) < 1; }},
      {"0 play t\n0.5 pan t 1\n", 0.6, 0.9, [](double b, double l, double r, double) { return l < 0.05 * b && r > 0.5 * b; }},
      {"0 play t\n0.5 pan t -1\n", 0.6, 0.9, [](double b, double l, double r, double) { return r < 0.05 * b && l > 0.5 * b; }},
      {"0 play t\n0.5 pitch t 1.5\n", 0.6, 0.9, [](double, double, double, double p) { return p > 10.0; }},
      {"0 play t\n0.5 pause t on\n", 0.6, 0.9, [](double b, double l, double, double) { return b > 1000 && l < 1; }},
      {"0 play t\n0.5 pause t on\n0.6 pause t off\n", 0.7, 0.9, [](double b, double l, double, double) { return l > 0.8 * b; }},
      {"0 play t\n0.5 active off\n", 0.6, 0.9, [](double b, double l, double, double) { return b > 1000 && l < 1; }},
      {"0 play t\n0.5 master 0.5\n", 0.6, 0.9, [](double b, double l, double, double) { return l < 0.3 * b && l > 0.05 * b; }},
      {"0 play t\n0.1 loop t on\n", 2.2, 2.4, [](double b, double l, double, double) { return l > 0.8 * b; }},
      {"0 play t loop\n", 2.2, 2.4, [](double b, double l, double, double) { return l > 0.8 * b; }},
      {"0 play t\n", 2.2, 2.4, [](double b, double l, double, double) { return b > 1000 && l < 1; }},
      {"0 play t\n0.5 fade t to -1 over 0.1\n", 0.7, 0.9, [](double b, double l, double, double) { return b > 1000 && l < 1; }},
  };
  for (const Case& c : cases) {
    DemoRun run = RenderCues(tone + c.cues, std::string(), 44100, 1, velt_demo::kDemoRate, 2.5);
    double before = Rms(run, 0, 0.2, 0.4);
    double left = Rms(run, 0, c.afterFrom, c.afterTo);
    double right = Rms(run, 1, c.afterFrom, c.afterTo);
    double pitchRatio = Strength(run, hz * 1.5, c.afterFrom) / std::max(1.0, Strength(run, hz, c.afterFrom));
    EXPECT_TRUE(c.check(before, left, right, pitchRatio))
        << c.cues << "before " << before << ", after " << left << " / " << right << ", pitch ratio " << pitchRatio;
  }
}

TEST(CueCommands, RefusedPlaysAndChannelsAreCounted) {
  // An instance limit of 0 lets one play of the sound run; the second, while it plays, is refused.
  DemoRun run = RenderCues("sound t music/action_1.wav limit 0\n0 play t\n0.5 play t\n2.5 play t\n", std::string());
  EXPECT_EQ(run.result.stats.playsRefused, 1);
  EXPECT_EQ(run.result.stats.channelsUsedMax, 1);
  DemoRun both = RenderCues("sound t music/action_1.wav\n0 play t\n0.5 play t\n", std::string());
  EXPECT_EQ(both.result.stats.playsRefused, 0);
  EXPECT_EQ(both.result.stats.channelsUsedMax, 2);
  // The tone's peak is 0.3 of full scale, played at full volume: -10.5 dBFS, nothing clipped.
  EXPECT_NEAR(run.result.stats.peakDbfs, 20.0 * std::log10(0.3), 0.1);
  EXPECT_EQ(run.result.stats.clippedSamples, 0u);
  // Four at once, in phase, sum to 1.2 of full scale: the mixer clips their crests.
  DemoRun four = RenderCues("sound t music/action_1.wav\n0 play t as a\n0 play t as b\n0 play t as c\n0 play t as d\n",
                            std::string());
  EXPECT_EQ(four.result.stats.channelsUsedMax, 4);
  EXPECT_GT(four.result.stats.clippedSamples, 1000u);
  // Full scale is 32768, the most a negative sample reaches: a clipped render peaks at exactly 0 dBFS.
  EXPECT_DOUBLE_EQ(four.result.stats.peakDbfs, 0.0);
  // The crests clip on both sides, and each clipped sample is counted, wherever the blocks split.
  std::uint64_t top = 0;
  std::uint64_t bottom = 0;
  for (std::int16_t sample : four.frames) {
    top += sample == 32767 ? 1 : 0;
    bottom += sample == -32768 ? 1 : 0;
  }
  EXPECT_GT(top, 1000u);
  EXPECT_GT(bottom, 1000u);
  EXPECT_EQ(four.result.stats.clippedSamples, top + bottom);
}

}  // namespace

namespace {

// The demo's content and its lists, plus a list of the mono footstep, rendered with these settings.
RenderResult RenderNotDone(const std::string& cuesText, std::int32_t channelCount, bool useSetActive) {
  const std::string dir = DemoDir();
  {
    std::ofstream list(dir + "/sfx/steps.mpl", std::ios::binary);
    list << "sfx/step.wav\n";
  }
  const std::string sounds = "sound calm music/calm.mpl\nsound action music/action.mpl\nsound steps sfx/steps.mpl\n";
  FileNames names(dir);
  CueScript script;
  CueError cueError;
  EXPECT_TRUE(ParseCueText(sounds + cuesText, "test.cues", names, &script, &cueError)) << cueError.Format();
  SessionConfig config;
  config.root = dir;
  config.channelCount = channelCount;
  config.useSetActive = useSetActive;
  config.messages = nullptr;
  RenderRequest request;
  request.seconds = 3.0;
  RenderResult result = RenderScript(config, script, request);
  EXPECT_TRUE(result.ok) << result.error;
  return result;
}

TEST(CueCommands, EventsTheEngineRefusedOrThatChangedNothingAreNamedWithTheirLineAndWhy) {
  // The cue text's first three lines declare calm, action (both stereo at 44100 Hz) and steps (mono).
  struct Case {
    const char* what;
    const char* cues;
    std::int32_t channelCount;
    bool useSetActive;
    std::int32_t line;       // of the event not done, counting the three sound lines
    const char* reason;      // a part of the reason
    const char* engineLog;   // a part of the engine's line, or "" when it writes none
  };
  const Case cases[] = {
      {"deferred switch to a list of another format", "0 play calm as music\n1 switch music to steps deferred\n", 32,
       true, 5, "'steps' is 44100 Hz mono 16-bit, the list playing 44100 Hz stereo", "differs from the playing sample"},
      {"cut at a member past the last", "0 play action as music\n1 switch music to calm cut at 3\n", 32, true, 5,
       "'calm' has 3 members (0 to 2): a cut at member 3 starts on none", ""},
      {"cross-fade with no free stereo record",
       "0 play calm as music\n0 play action as a\n0 play action as b\n0 play action as c\n0 play action as d\n"
       "0 play action as e\n0 play action as f\n0 play action as g\n1 switch music to action crossfade\n",
       8, true, 12, "no free stereo channel: all 8 of the 8 channels", ""},
      {"play over the instance limit", "sound t music/action_1.wav limit 0\n0 play t\n0.5 play t\n", 32, true, 6,
       "its instance limit (limit 0) lets 1 play run at once", ""},
      {"stereo play with every stereo record in use",
       "0 play action as a\n0 play action as b\n0 play action as c\n0 play action as d\n0 play action as e\n"
       "0 play action as f\n0 play action as g\n0 play action as h\n0.5 play action as i\n",
       32, true, 12, "no free stereo channel: all 8 of the 32", ""},
      {"volume of a play that has ended", "0 play sfx/step.wav as step\n1 volume step 0.5\n", 32, true, 5,
       "'step' no longer plays: its play (line 4) ended", ""},
      {"stop of a refused play", "sound t music/action_1.wav limit 0\n0 play t\n0.5 play t as t\n0.6 stop t\n", 32, true,
       7, "'t' is not playing: its play (line 6) was refused", ""},
      {"switch of a list that has faded out",
       "0 play calm as music\n0.5 fade music to -1 over 0.1\n1 switch music to action cut\n", 32, true, 6,
       "'music' no longer plays", ""},
      {"active with SetActive not let through", "0 play calm as music\n1 active off\n", 32, false, 5,
       "SetActive through is cleared (--no-set-active)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderResult result = RenderNotDone(c.cues, c.channelCount, c.useSetActive);
    const std::vector<EventProblem>& problems = result.timeline.problems;
    auto told = std::find_if(problems.begin(), problems.end(), [&](const EventProblem& p) { return p.line == c.line; });
    ASSERT_NE(told, problems.end()) << problems.size() << " events named";
    EXPECT_NE(told->reason.find(c.reason), std::string::npos) << told->reason;
    if (*c.engineLog != '\0') {
      EXPECT_NE(told->engineLog.find(c.engineLog), std::string::npos) << told->engineLog;
    } else {
      EXPECT_EQ(told->engineLog, "");
    }
    // Its mark in the picture says so; every other mark does not.
    for (const CueMark& mark : result.timeline.marks) {
      const bool ofIt = mark.label.compare(0, std::to_string(c.line).size() + 1, std::to_string(c.line) + ":") == 0;
      EXPECT_EQ(!mark.problem.empty(), ofIt || std::any_of(problems.begin(), problems.end(), [&](const EventProblem& p) {
                                          return mark.label.compare(0, std::to_string(p.line).size() + 1,
                                                                    std::to_string(p.line) + ":") == 0;
                                        }))
          << mark.label;
    }
  }
  // The same switches between lists of one format, and a cut at the last member, all take.
  RenderResult fine = RenderNotDone(
      "0 play calm as music\n0.5 switch music to action deferred\n1 switch music to calm cut at 2\n"
      "1.5 switch music to action crossfade\n2 volume music 0.5\n",
      32, true);
  EXPECT_TRUE(fine.timeline.problems.empty()) << fine.timeline.problems.front().reason;
}

TEST(DemoRender, EveryDemoEventDoesWhatItSays) {
  DemoRun run = RenderCues(DemoCues(), std::string());
  EXPECT_TRUE(run.result.timeline.problems.empty()) << run.result.timeline.problems.front().event << ": "
                                                    << run.result.timeline.problems.front().reason;
}

}  // namespace

namespace {

// Every kind of switch the engine offers, one after another, over the demo's content.
const char kEverySwitchCues[] =
    "sound calm   music/calm.mpl\n"
    "sound action music/action.mpl\n"
    "sound step   sfx/step.wav  volume 0.8 volume-variation 0.5 pitch-variation 0.4\n"
    "sound bell   sfx/bell.ogg\n"
    "0.0   play calm as music\n"
    "0.3   play step pan -0.4\n"
    "1.3   switch music to action synced-crossfade\n"
    "6.5   switch music to calm cut at 1\n"
    "8.0   switch music to action crossfade\n"
    "10.0  switch music to calm long-crossfade\n"
    "15.5  switch music to action deferred\n"
    "16.0  play bell pan -0.5\n"
    "19.0  end\n";

std::uint64_t Fnv1a64(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The bytes of these renders are what the render has always written: a change in how the clock
// drives the update pass must not move a sample. Each hash is of the whole WAV file, and in every
// build the render with the update thread and the one without give the same bytes.
TEST(DemoRender, TheDemoAndEverySwitchKindRenderTheBytesTheyAlwaysHave) {
  struct Case {
    const char* name;
    bool demo;  // else every switch kind
    std::int32_t rate;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"demo, 44100 Hz", true, 44100, 0x4773823bde232f07},
      {"demo, 22050 Hz", true, 22050, 0x099c1e554609dd63},
      {"every switch kind, 44100 Hz", false, 44100, 0x10a5b10a7c508c3d},
      {"every switch kind, 11025 Hz", false, 11025, 0x0286c20dc6399839},
  };
  const std::string content = DemoDir();
  const std::string dir = ScratchDir("hashes");
  // Taken from the optimised native build; the unoptimised sanitizer builds render some samples
  // apart, so there only the two ways of running the pass are compared.
#ifdef NDEBUG
  const bool compareHashes = true;
#else
  const bool compareHashes = false;
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes[2];
    for (const bool onDriver : {true, false}) {
      const std::string out = dir + "/render.wav";
      std::filesystem::remove(out);
      FileNames names(content);
      CueScript script;
      CueError cueError;
      ASSERT_TRUE(ParseCueText(c.demo ? DemoCues() : std::string(kEverySwitchCues), "test.cues", names, &script, &cueError));
      SessionConfig config;
      config.root = content;
      config.outputRate = c.rate;
      config.passesOnDriver = onDriver;
      RenderRequest request;
      request.outPath = out;
      std::int32_t loadFailures = -1;
      RenderResult result = RenderScript(config, script, request, &loadFailures);
      ASSERT_TRUE(result.ok) << result.error;
      EXPECT_TRUE(result.timeline.problems.empty()) << "every event did what it says";
      bytes[onDriver ? 0 : 1] = ReadAll(out);
    }
    ASSERT_GT(bytes[0].size(), 44u + static_cast<std::size_t>(c.rate) * 4u * 15u);
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the update pass on the render thread and on its own thread";
    if (compareHashes) EXPECT_EQ(Fnv1a64(bytes[0]), c.hash) << std::hex << "0x" << Fnv1a64(bytes[0]);
  }
}

}  // namespace

namespace {

// An offline render runs the update pass on its own thread at each pass's deadline: while it
// renders, the process has no thread more than before the session started.
TEST(DemoRender, TheUpdatePassRunsOnTheRenderThread) {
  const std::string dir = DemoDir();
  FileNames names(dir);
  CueScript script;
  CueError cueError;
  ASSERT_TRUE(ParseCueText(DemoCues(), "demo.cues", names, &script, &cueError)) << cueError.Format();
  SessionConfig config;
  config.root = dir;
  const std::size_t before = ProcessThreads();
  std::size_t most = 0;
  RenderRequest request;
  request.seconds = 4.0;
  request.progress = [&](double, double) { most = std::max(most, ProcessThreads()); };
  std::int32_t loadFailures = -1;
  RenderResult result = RenderScript(config, script, request, &loadFailures);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_GT(most, 0u) << "the render reported its progress";
  EXPECT_EQ(most, before);
}

}  // namespace
