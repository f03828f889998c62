// The demo rendered through the plug-in and checked from its samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "demo/content.h"
#include "player/cue_file.h"
#include "player/render.h"
#include "player/session.h"

namespace {

using namespace velt_play;

std::string ScratchDir(const std::string& name) {
  std::string dir = std::string(VELT_TEST_SCRATCH_DIR) + "/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string DemoDir() {
  static std::string dir;
  if (dir.empty()) {
    dir = ScratchDir("demo");
    std::string error;
    EXPECT_TRUE(velt_demo::WriteDemoContent(dir, &error)) << error;
  }
  return dir;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DemoRun {
  RenderResult result;
  std::vector<std::int16_t> frames;
};

DemoRun RenderDemo(const std::string& outPath, std::int32_t rate = 44100) {
  DemoRun run;
  FileNames names(DemoDir());
  CueScript script;
  CueError cueError;
  EXPECT_TRUE(ParseCueFile(VELT_DEMO_CUES, names, &script, &cueError)) << cueError.Format();
  SessionConfig config;
  config.root = DemoDir();
  config.outputRate = rate;
  std::string error;
  auto session = HostSession::Start(config, &error);
  EXPECT_TRUE(session) << error;
  if (!session) return run;
  EXPECT_TRUE(LoadScriptSounds(*session, script));
  RenderRequest request;
  request.outPath = outPath;
  request.keepFrames = &run.frames;
  run.result = Render(*session, script, request);
  EXPECT_TRUE(run.result.ok) << run.result.error;
  return run;
}

TEST(DemoRender, TheSameRenderTwiceGivesTheSameBytes) {
  std::string dir = ScratchDir("twice");
  DemoRun first = RenderDemo(dir + "/first.wav");
  DemoRun second = RenderDemo(dir + "/second.wav");
  std::string a = ReadAll(dir + "/first.wav");
  std::string b = ReadAll(dir + "/second.wav");
  ASSERT_GT(a.size(), 44u + 44100u * 4u * 10u);
  EXPECT_TRUE(a == b) << "the two renders differ";
  EXPECT_EQ(first.result.stats.frames, second.result.stats.frames);
  EXPECT_EQ(a.size(), 44u + first.result.stats.frames * 4u);
}

}  // namespace
