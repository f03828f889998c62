// The progress bar on a terminal only, and the program as people run it: exit status, messages,
// the summary, and nothing of the bar when the output is not a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "demo/content.h"
#include "player/session/progress.h"
#include "tests/player/program_runner.h"

namespace {

using velt_play::ProgressBar;

std::string ReadStream(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

TEST(ProgressBar, DrawsOnlyOnATerminalAndOnlyForRendersOfMoreThanASecond) {
  struct Case {
    bool terminal;
    double totalSeconds;
    bool drawn;
  };
  const Case cases[] = {{false, 60.0, false}, {true, 1.0, false}, {true, 0.2, false}, {true, 1.5, true}, {true, 600.0, true}};
  for (const Case& c : cases) {
    std::FILE* out = std::tmpfile();
    double now = 0.0;
    {
      ProgressBar bar(out, c.terminal, [&now] { return now; });
      for (int step = 0; step <= 50; ++step) {
        bar.Update(c.totalSeconds * step / 50.0, c.totalSeconds);
        now += 0.05;
      }
      bar.Finish();
    }
    std::string text = ReadStream(out);
    std::fclose(out);
    if (!c.drawn) {
      EXPECT_EQ(text, "") << c.terminal << " " << c.totalSeconds;
      continue;
    }
    EXPECT_NE(text.find("rendering ["), std::string::npos) << text;
    EXPECT_NE(text.find("100%"), std::string::npos) << "the last step is always drawn: " << text;
    // Redrawn at most every 0.1 s of the clock: about half of the 50 steps, 0.05 s apart.
    std::size_t draws = 0;
    for (std::size_t at = text.find("rendering ["); at != std::string::npos; at = text.find("rendering [", at + 1)) ++draws;
    EXPECT_LE(draws, 27u);
    EXPECT_GE(draws, 20u);
    // Wiped at the end, so the summary starts on a clean line.
    EXPECT_EQ(text.back(), '\r');
  }
}

// ---- the program --------------------------------------------------------------------------------

// out is standard output; with a terminal, everything the terminal showed.
using Outcome = velt_test::ProgramRun;

std::string ReadFd(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return argv;
}

// Runs velt-play with its output in files (not a terminal), in the folder cwd when one is given.
Outcome RunPlayer(std::vector<std::string> args, const std::string& cwd = "") {
  velt_test::ProgramSetup setup;
  setup.cwd = cwd;
  return velt_test::RunProgram(std::move(args), setup);
}

// Runs velt-play on a terminal of its own (a pseudo-terminal).
Outcome RunPlayerOnTerminal(std::vector<std::string> args) {
  args.insert(args.begin(), VELT_PLAY_PATH);
  std::fflush(nullptr);
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    std::vector<char*> argv = Argv(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome run;
  run.out = ReadFd(master);  // ends when the child has closed the terminal
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class Program : public ::testing::Test {
 protected:
  // A folder of each test's own, as ctest runs them side by side.
  void SetUp() override {
    dir_ = std::string(VELT_TEST_SCRATCH_DIR) + "/program/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::string error;
    ASSERT_TRUE(velt_demo::WriteDemoContent(dir_, &error)) << error;
  }
  std::string dir_;
};

TEST_F(Program, TheProgressBarIsAbsentWhenTheOutputIsNotATerminal) {
  const std::vector<std::string> args = {"--root", dir_, "--loop", "music/calm.mpl", "--seconds", "120",
                                         "--out", dir_ + "/long.wav"};
  Outcome piped = RunPlayer(args);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err.find("rendering"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
  EXPECT_EQ(piped.out.find('\r'), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("rendered 120.00 s"), std::string::npos) << piped.out;

  // The same render on a terminal shows it (written over the first with -y).
  std::vector<std::string> again = args;
  again.push_back("-y");
  Outcome shown = RunPlayerOnTerminal(again);
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("rendering ["), std::string::npos) << shown.out;
}

TEST_F(Program, ExitStatusAndMessages) {
  std::ofstream(dir_ + "/bad.cues") << "sound calm music/calm.mpl\n0 play calm\n\n2 fade calm to 0 over soon\n";
  std::ofstream(dir_ + "/late.cues") << "0 play sfx/step.wav as step\n1 volume step 0.5\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;  // a part of standard error
  };
  const Case cases[] = {
      {{"--bogus"}, 2, "velt-play: unknown option --bogus\n(velt-play --help lists the options)\n"},
      {{"--channels", "7", "x.wav"}, 2, "--channels needs a channel count from 8 to 64, not '7'"},
      {{"--rate", "fast", "x.wav"}, 2, "--rate needs an output rate in Hz from 4000 to 192000, not 'fast'"},
      {{"--seconds"}, 2, "--seconds needs a length in seconds"},
      {{"a.wav", "--volume", "0.5"}, 2, "--volume applies to the FILE named after it, and none follows"},
      {{}, 2, "nothing to play: name sound files or --cues FILE"},
      {{"--root", dir_, "--cues", dir_ + "/bad.cues", "--out", dir_ + "/bad.wav"}, 2,
       "/bad.cues:4:23: expected a fade length in seconds, not 'soon'"},
      {{"--root", dir_, "--out", dir_ + "/partly.wav", "sfx/step.wav", "sfx/none.wav", "music/nothing.mpl"}, 1,
       "velt-play: could not load 'sfx/none.wav': no such file under"},
      {{"--root", dir_, "--out", dir_ + "/nowhere/x.wav", "sfx/step.wav"}, 2, "the folder '"},
      // Rendered whole, but an event changed nothing: named on standard error when the summary is not shown.
      {{"--root", dir_, "--quiet", "--cues", dir_ + "/late.cues", "--out", dir_ + "/late.wav"}, 1,
       "late.cues:2 at 1.000 s: volume step 0.5: 'step' no longer plays"},
  };
  for (const Case& c : cases) {
    Outcome run = RunPlayer(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(run.status, c.status) << joined << "\n" << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << joined << "\n" << run.err;
  }
  // A bad cue file plays nothing: no render is written.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/bad.wav"));
  // What could be loaded was rendered all the same, and the play list that could not be opened told.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/partly.wav"));
  Outcome partly = RunPlayer({"--root", dir_, "--force", "--out", dir_ + "/partly.wav", "sfx/step.wav", "music/nothing.mpl"});
  EXPECT_EQ(partly.status, 1);
  EXPECT_NE(partly.err.find("could not load 'music/nothing.mpl'"), std::string::npos) << partly.err;
  EXPECT_GT(std::filesystem::file_size(dir_ + "/partly.wav"), 44u + 0.2 * 44100 * 4);
}

TEST_F(Program, HelpSummaryAndJson) {
  Outcome help = RunPlayer({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--out FILE.wav", "--seconds S", "--cues FILE", "--root DIR", "--rate HZ", "--channels N",
                             "--master V", "--seed N", "--volume V", "--pan P", "--pitch R", "--loop", "--volume-variation V",
                             "--pitch-variation V", "--limit N", "--start S", "--json", "--plot FILE.png", "--live",
                             "play "}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }

  // The default render goes to the current folder, never among the content.
  std::filesystem::create_directories(dir_ + "/work");
  Outcome text = RunPlayer({"--root", dir_, "sfx/step.wav", "--start", "0.1", "--pitch", "2", "sfx/bell.ogg"}, dir_ + "/work");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/work/step.render.wav")) << text.out;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/sfx/step.render.wav")) << text.out;
  for (const char* line : {"channels used at most 2 of 32", "peak level", "dBFS", "samples clipped       0",
                           "underruns             0"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
  EXPECT_EQ(text.err, "");

  Outcome json = RunPlayer({"--root", dir_, "--json", "--out", dir_ + "/j.wav", "--seconds", "2", "sfx/step.wav"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.front(), '{');
  const nlohmann::json summary = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << json.out;
  EXPECT_EQ(summary.value("seconds", -1.0), 2.0) << json.out;
  EXPECT_EQ(summary.value("frames", -1), 88200) << json.out;
  EXPECT_EQ(summary.value("channels_used_max", -1), 1) << json.out;
  EXPECT_EQ(summary.value("underruns", -1), 0) << json.out;
  EXPECT_EQ(summary["events_not_done"], nlohmann::json::array()) << json.out;
}

TEST_F(Program, ACueFileActsOnTheCommandLinesPlays) {
  // The bell starts at 0.5 s from the command line; the cue file, whose times are its own, stops
  // it at 0.8 s, and plays a step before the bell has started.
  std::ofstream(dir_ + "/mixed.cues") << "0.4 play sfx/step.wav\n0.8 stop sfx/bell.ogg\n";
  Outcome run = RunPlayer({"--root", dir_, "--json", "--out", dir_ + "/mixed.wav", "--start", "0.5", "sfx/bell.ogg", "--cues",
                           dir_ + "/mixed.cues"});
  EXPECT_EQ(run.status, 0) << run.err;
  const nlohmann::json summary = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << run.out;
  EXPECT_NEAR(summary.value("seconds", -1.0), 0.8, 1e-6) << run.out;
  EXPECT_EQ(summary.value("channels_used_max", -1), 2) << run.out;
}

TEST_F(Program, LoopsAreCappedWithAMessage) {
  Outcome run = RunPlayer({"--root", dir_, "--loop-cap", "3", "--out", dir_ + "/loops.wav", "--loop", "sfx/step.wav",
                       "--start", "1", "sfx/bell.ogg"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("only looping sounds were left: the render stops 3 s after the last cue, at 4.0"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("rendered 4.0"), std::string::npos) << run.out;
}

}  // namespace
