// The render's summary as a person reads it.
#include <gtest/gtest.h>

#include "player/session/summary.h"

namespace {

using namespace velt_play;

TEST(Summary, TheSpeedKeepsTwoFiguresWhateverItIs) {
  struct Case {
    double lengthSeconds;
    double wallSeconds;
    const char* says;
  };
  // The expected figure is lengthSeconds over wallSeconds: 25.0 / 2.0 gives 12.5, while 20.18 /
  // 0.04 comes to about 504.5 and appears without decimals as 504.
  const Case cases[] = {
      {1.0, 4.0, "(0.25x real time)"},   // slower than real time
      {3.0, 2.0, "(1.50x real time)"},
      {25.0, 2.0, "(12.5x real time)"},
      {20.18, 0.04, "(504x real time)"},
  };
  for (const Case& c : cases) {
    RenderStats stats;
    stats.lengthSeconds = c.lengthSeconds;
    stats.wallSeconds = c.wallSeconds;
    SummaryInput input;
    input.channelCount = 32;
    input.stats = &stats;
    std::string text = SummaryText(input);
    // Only the speed is looked for, so the rest of the summary may change freely.
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

}  // namespace
