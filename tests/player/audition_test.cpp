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

}  // namespace
