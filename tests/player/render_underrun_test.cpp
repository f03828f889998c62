// The render's summary counts the underruns the software DirectSound saw: none for the demo, and
// some when refills fail for longer than a half (the DirectSound's Lock failing on purpose).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "demo/content.h"
#include "platform/soft/soft_control.h"
#include "player/cli/cue_file.h"
#include "player/session/render.h"
#include "player/session/session.h"

namespace velt_play {
namespace {

std::string DemoDir() {
  static std::string dir;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // One folder a process: the presets' suites run side by side.
    dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/velt_render_underrun_test." + std::to_string(::getpid());
    std::string error;
    EXPECT_TRUE(velt_demo::WriteDemoContent(dir, &error)) << error;
  }
  return dir;
}

// The demo's render; with failedLocks, that many Lock calls fail from the 100th after the start.
RenderStats RenderDemo(std::uint32_t failedLocks) {
  FileNames names(DemoDir());
  CueScript script;
  CueError cueError;
  EXPECT_TRUE(ParseCueFile(VELT_DEMO_CUES, names, &script, &cueError)) << cueError.Format();
  SessionConfig config;
  config.root = DemoDir();
  std::string error;
  auto session = HostSession::Start(config, &error);
  EXPECT_TRUE(session) << error;
  if (!session) return RenderStats();
  EXPECT_TRUE(LoadScriptSounds(*session, script));
  if (failedLocks > 0) {
    soft::FailCall(soft::Call::Lock, ds::DSERR_BUFFERLOST, soft::CallCount(soft::Call::Lock) + 100, failedLocks);
  }
  const RenderResult result = Render(*session, script, RenderRequest());
  EXPECT_TRUE(result.ok) << result.error;
  return result.stats;
}

// Counted from the start of each render: a clean render after one with underruns, on the same
// session (whose software DirectSound keeps counting), has none.
TEST(RenderUnderruns, CountedFromTheStartOfEachRender) {
  FileNames names(DemoDir());
  CueScript script;
  CueError cueError;
  ASSERT_TRUE(ParseCueFile(VELT_DEMO_CUES, names, &script, &cueError)) << cueError.Format();
  SessionConfig config;
  config.root = DemoDir();
  std::string error;
  auto session = HostSession::Start(config, &error);
  ASSERT_TRUE(session) << error;
  EXPECT_TRUE(LoadScriptSounds(*session, script));
  soft::FailCall(soft::Call::Lock, ds::DSERR_BUFFERLOST, soft::CallCount(soft::Call::Lock) + 100, 40);
  RenderResult late = Render(*session, script, RenderRequest());
  ASSERT_TRUE(late.ok) << late.error;
  EXPECT_GT(late.stats.underruns, 0u);
  RenderResult clean = Render(*session, script, RenderRequest());
  ASSERT_TRUE(clean.ok) << clean.error;
  EXPECT_EQ(clean.stats.underruns, 0u);
}

TEST(RenderUnderruns, NoneInTheDemoAndSomeWhenRefillsFailForLongerThanAHalf) {
  EXPECT_EQ(RenderDemo(0).underruns, 0u);
  // Each pass retries every due fill once: 40 failures keep the music's refills back a second.
  EXPECT_GT(RenderDemo(40).underruns, 0u);
  std::filesystem::remove_all(DemoDir());
}

}  // namespace
}  // namespace velt_play
