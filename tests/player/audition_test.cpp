// velt-play audition: each transition between two generated play lists, timed from the render as
// the engine's fader and switch make it.
#include <gtest/gtest.h>

#include <filesystem>

#include "player/content/audition.h"
#include "tests/player/content_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace velt_play;
using namespace velt_test;

TEST(Audition, TransitionsAreTimedAsTheEngineSwitchesAndFades) {
  fs::path dir = fs::path(VELT_TEST_SCRATCH_DIR) / "audition";
  fs::remove_all(dir);
  // A: three members of 1 s; B: two of 0.8 s. Each a tone of its own, whole periods at 44100.
  const double aHz[] = {200.0, 300.0, 400.0};
  for (int i = 0; i < 3; ++i) {
    WriteBytes(dir / "music" / ("a" + std::to_string(i) + ".wav"), PcmWav(Sine(44100, 2, 44100, aHz[i], 0.4), 2, 44100));
  }
  for (int i = 0; i < 2; ++i) {
    WriteBytes(dir / "music" / ("b" + std::to_string(i) + ".wav"), PcmWav(Sine(35280, 2, 44100, 500.0 + 100 * i, 0.4), 2, 44100));
  }
  WriteText(dir / "music" / "a.mpl", "music/a0.wav\nmusic/a1.wav\nmusic/a2.wav\n");
  WriteText(dir / "music" / "b.mpl", "music/b0.wav\nmusic/b1.wav\n");

  for (std::int32_t rate : {22050, 44100, 48000}) {
    SCOPED_TRACE(rate);
    AuditionOptions options;
    options.listA = "music/a.mpl";
    options.listB = "music/b.mpl";
    options.root = dir.string();
    options.outPrefix = (dir / ("at" + std::to_string(rate))).string();
    options.atSeconds = 1.5;
    options.afterSeconds = 1.0;
    options.outputRate = rate;
    options.messages = nullptr;
    std::string error;
    std::vector<TransitionReport> reports = Audition(options, &error);
    ASSERT_EQ(reports.size(), 5u) << error;

    struct Expected {
      const char* transition;
      double heardAfter;  // B first heard, seconds after the switch
      double both;        // A and B heard together
      double tolerance;   // one update pass either way
    };
    // A fade runs from 0.001 (or 1) at one volume per its length a second; the engine makes a
    // channel below 0.15 silent. So in a fade of T, B comes in after 0.15 T and A goes after
    // 0.85 T: both are heard for 0.7 T. The deferred switch waits for A's member (the second,
    // ending at 2 s) to end.
    const Expected expected[] = {
        {"cut", 0.0, 0.0, 0.03},
        {"crossfade", 0.15, 0.70, 0.06},
        {"long-crossfade", 0.75, 3.50, 0.06},
        {"synced-crossfade", 0.75, 3.50, 0.06},
        {"deferred", 0.5, 0.0, 0.03},
    };
    for (std::size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(expected[i].transition);
      const TransitionReport& r = reports[i];
      EXPECT_EQ(r.transition, expected[i].transition);
      EXPECT_NEAR(r.bFirstHeardSeconds - options.atSeconds, expected[i].heardAfter, expected[i].tolerance);
      EXPECT_NEAR(r.bothHeardSeconds, expected[i].both, expected[i].tolerance);
      EXPECT_TRUE(fs::exists(r.wavPath));
      EXPECT_LE(r.deepestDipDb, 0.5);
    }
    // A cut and a deferred switch hand over at once; the engine's volume law makes the middle of
    // a cross-fade, both at half volume, dip by far more than 3 dB.
    EXPECT_GT(reports[0].deepestDipDb, -3.0);
    EXPECT_GT(reports[4].deepestDipDb, -3.0);
    EXPECT_LT(reports[1].deepestDipDb, -10.0);
  }
}

// Two play lists of three members each, at the format given for each, tones at the amplitudes given.
fs::path TwoLists(const std::string& name, int rateB, int channelsB, double amplitudeA, double amplitudeB) {
  fs::path dir = fs::path(VELT_TEST_SCRATCH_DIR) / name;
  fs::remove_all(dir);
  for (int i = 0; i < 3; ++i) {
    WriteBytes(dir / "music" / ("a" + std::to_string(i) + ".wav"), PcmWav(Sine(44100, 2, 44100, 200.0 + 100 * i, amplitudeA), 2, 44100));
    WriteBytes(dir / "music" / ("b" + std::to_string(i) + ".wav"),
               PcmWav(Sine(rateB, channelsB, rateB, 600.0 + 100 * i, amplitudeB), channelsB, rateB));
  }
  WriteText(dir / "music" / "a.mpl", "music/a0.wav\nmusic/a1.wav\nmusic/a2.wav\n");
  WriteText(dir / "music" / "b.mpl", "music/b0.wav\nmusic/b1.wav\nmusic/b2.wav\n");
  return dir;
}

AuditionOptions OptionsFor(const fs::path& dir) {
  AuditionOptions options;
  options.listA = "music/a.mpl";
  options.listB = "music/b.mpl";
  options.root = dir.string();
  options.outPrefix = (dir / "out").string();
  options.atSeconds = 1.5;
  options.afterSeconds = 1.0;
  options.messages = nullptr;
  return options;
}

TEST(Audition, APairThatCannotBeSwitchedIsRefusedBeforeAnythingRenders) {
  const fs::path dir = TwoLists("audition_usage", 44100, 2, 0.4, 0.4);
  const std::string root = dir.string();
  const std::string out = (dir / "refused").string();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--root", root, "music/a.mpl", "music/b0.wav", "--at", "1.5", "--out", out}, 2},  // B no play list
      {{"--root", root, "music/a0.wav", "music/b.mpl", "--at", "1.5", "--out", out}, 2},  // A no play list
      {{"--root", root, "music/a.mpl", "music/b.mpl", "--at", "0.5", "--out", out}, 2},   // no second before the switch
      {{"--root", root, "music/a.mpl", "music/b.mpl", "--at", "1.5", "--segment", "3", "--out", out}, 2},  // B has 0 to 2
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(RunAudition(c.args), c.status);
    EXPECT_FALSE(fs::exists(out + "-cut.wav")) << "nothing is rendered";
  }
  // The last member is a cut's last start.
  EXPECT_EQ(RunAudition({"--root", root, "music/a.mpl", "music/b.mpl", "--at", "1.5", "--segment", "2", "--json",
                         "--out", out}),
            0);
}

TEST(Audition, ASwitchTheEngineRefusesGivesItsReasonAndTheOthersPlay) {
  // B mono at 22050 Hz: a deferred switch would put its members into A's stereo 44100 Hz buffer.
  const fs::path dir = TwoLists("audition_formats", 22050, 1, 0.4, 0.4);
  std::string error;
  std::vector<TransitionReport> reports = Audition(OptionsFor(dir), &error);
  ASSERT_EQ(reports.size(), 5u) << error;
  for (const TransitionReport& r : reports) {
    SCOPED_TRACE(r.transition);
    if (r.transition == "deferred") {
      EXPECT_NE(r.refused.find("22050 Hz mono"), std::string::npos) << r.refused;
      EXPECT_NE(r.engineLog.find("differs from the playing sample"), std::string::npos) << r.engineLog;
      EXPECT_LT(r.bFirstHeardSeconds, 0.0);
    } else {
      EXPECT_EQ(r.refused, "");
      EXPECT_GE(r.bFirstHeardSeconds, 1.5);
    }
  }
  const std::string table = FormatAuditionTable(reports, 1.5);
  EXPECT_NE(table.find("deferred: refused: "), std::string::npos) << table;
  const fs::path out = dir / "cli";
  EXPECT_EQ(RunAudition({"--root", dir.string(), "music/a.mpl", "music/b.mpl", "--at", "1.5", "--json", "--out",
                         out.string()}),
            1)
      << "a refused transition is a problem of the content";
}

TEST(Audition, ALevelThatRoseIsNoDip) {
  // A at 1 % of full scale, B at 60 %: every change ends 36 dB louder than the second before it.
  const fs::path dir = TwoLists("audition_rise", 44100, 2, 0.01, 0.6);
  std::string error;
  std::vector<TransitionReport> reports = Audition(OptionsFor(dir), &error);
  ASSERT_EQ(reports.size(), 5u) << error;
  EXPECT_FALSE(reports[0].dipped) << "the cut goes straight to the louder list";
  EXPECT_GT(reports[0].lowestLevelDb, -0.05);
  EXPECT_TRUE(reports[1].dipped) << "a cross-fade still passes through silence at its start";
  const std::string table = FormatAuditionTable(reports, 1.5);
  const std::string cutRow = table.substr(table.find("\ncut"), table.find('\n', table.find("\ncut") + 1) - table.find("\ncut"));
  EXPECT_NE(cutRow.find("no dip"), std::string::npos) << table;
  EXPECT_EQ(cutRow.find(" dB"), std::string::npos) << table;
}

}  // namespace
