// What velt-play writes, seen from outside as a designer runs it: every refused output with its
// reason and exit status and every file left byte for byte as it was; a failed or interrupted
// write that leaves nothing under either name; fix's temporary file created exclusively and
// checked before it replaces anything.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "demo/content.h"
#include "player/content/fix.h"
#include "player/session/output_file.h"
#include "tests/player/program_runner.h"

namespace {

namespace fs = std::filesystem;
using velt_test::ProgramRun;
using velt_test::ProgramSetup;
using velt_test::RunProgram;

// FNV-1a over the file's bytes: equal for an unchanged file.
std::uint64_t HashOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t hash = 1469598103934665603ull;
  char buffer[65536];
  // The last, short block makes read fail but still leaves bytes to hash, hence the test of
  // gcount. A file of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      // The cast keeps bytes from 0x80 up from being sign-extended, which would flip the upper
      // bits of the hash where char is signed.
      hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    }
  }
  return hash;
}

// Every regular file under dir with the hash of its bytes (links and pipes by their kind).
std::map<std::string, std::uint64_t> Snapshot(const fs::path& dir) {
  std::map<std::string, std::uint64_t> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // The link itself is examined, not what it points to. Without this a link would be hashed as
    // its target, and one change would show under two names.
    fs::file_status status = it->symlink_status();
    std::string name = fs::relative(it->path(), dir).string();
    if (fs::is_regular_file(status)) files[name] = HashOf(it->path());
    else if (!fs::is_directory(status)) files[name] = static_cast<std::uint64_t>(status.type());
  }
  return files;
}

// Turns two snapshots into readable lines, so that a failed comparison prints which files differ.
// Removed and changed names come first, in name order, then added ones. An empty result means that
// no recorded file was touched.
std::vector<std::string> Changes(const std::map<std::string, std::uint64_t>& before,
                                 const std::map<std::string, std::uint64_t>& after) {
  std::vector<std::string> changes;
  for (const auto& [name, hash] : before) {
    auto found = after.find(name);
    if (found == after.end()) changes.push_back("removed " + name);
    else if (found->second != hash) changes.push_back("changed " + name);
  }
  for (const auto& [name, hash] : after) {
    if (before.count(name) == 0) changes.push_back("added " + name);
  }
  return changes;
}

// Looks through subfolders too, but matches only the last part of each path, so a folder with the
// suffix higher up does not make its contents count.
int TemporaryFiles(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename().string().find(velt_play::kTemporarySuffix) != std::string::npos) ++count;
  }
  return count;
}

// Writes a quiet mono sine at a depth of 24 bits, the input that the fix tests convert. The ASSERT
// returns only from this helper; the calling code carries on.
void Write24BitWav(const fs::path& path, int frames) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<double> samples(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) samples[static_cast<std::size_t>(i)] = 0.5 * std::sin(0.02 * i);
  sf_writef_double(file, samples.data(), frames);
  sf_close(file);
}

// Runs the real programs on a fresh game folder and judges them by exit status, output text and
// files. Most tests take a Snapshot, run one command, take another and ask Changes for the
// difference; an empty list proves the files were left alone. The two folders are kept apart so
// that a test can tell content from results, and commands run inside the work folder unless a test
// sets another. A fatal failure in SetUp keeps the test body from running.
class Outputs : public ::testing::Test {
 protected:
  // A game folder (the demo content, a 24-bit WAV, a link, a pipe) and a folder to work in.
  void SetUp() override {
    dir_ = fs::path(VELT_TEST_SCRATCH_DIR) / "outputs" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    game_ = dir_ / "game";
    work_ = dir_ / "work";
    fs::create_directories(work_);
    std::string error;
    ASSERT_TRUE(velt_demo::WriteDemoContent(game_.string(), &error)) << error;
    Write24BitWav(game_ / "sfx" / "deep.wav", 4410);
    // Points at step.wav, so writing to the link would land in a sound of the game: an input in
    // some cases, an existing file in others.
    fs::create_symlink(game_ / "sfx" / "step.wav", game_ / "step-link.wav");
    ASSERT_EQ(mkfifo((game_ / "pipe.wav").c_str(), 0600), 0);
    std::ofstream(game_ / "demo.cues") << "0 play sfx/step.wav\n";
    std::ofstream(work_ / "old.wav") << "an older render";
    std::ofstream(work_ / "old.png") << "an older picture";
    // The name an audition that starts from calm.mpl gives its first render by default, so such a
    // run meets an existing file in the work folder.
    std::ofstream(work_ / "calm.audition-cut.wav") << "an older audition";
    // An audition told to write to music/t names a render t-cut.wav. Making that same file a
    // member of t.mpl sets up an output that would land on an input found only by reading the play
    // list.
    fs::copy_file(game_ / "music" / "action_1.wav", game_ / "music" / "t-cut.wav");
    std::ofstream(game_ / "music" / "t.mpl") << "music/t-cut.wav\nmusic/action_2.wav\n";
  }
  std::string Game(const std::string& name) const { return (game_ / name).string(); }
  std::string Work(const std::string& name) const { return (work_ / name).string(); }
  // Starts the program in the work folder, which is where relative names and outputs without a
  // name end up.
  ProgramSetup InWork() const {
    ProgramSetup setup;
    setup.cwd = work_.string();
    return setup;
  }
  fs::path dir_, game_, work_;
};

// Status 2 stands for a command refused before any work, 1 for one whose sound could not be
// loaded, and 0 for the single write that is allowed. The cases share one folder without a reset,
// so a case added here must leave the files as later ones expect them.
TEST_F(Outputs, EveryRefusedWriteNamesItsReasonAndLeavesEveryFileAsItWas) {
  const std::string root = game_.string();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* reason;  // a part of standard error
  };
  // The longest render follows from the 4 GiB limit: 44100 frames of 4 bytes are 176400 bytes a
  // second, and 4294967296 / 176400 gives 24347 whole seconds. The fix with -y really replaces
  // step.wav; the cases after it use only deep.wav, other names or kinds of file, so they do not
  // depend on its old bytes.
  const Case cases[] = {
      // The render over an input, by any spelling or link, or over a play list's member.
      {{"--root", root, "--out", Game("sfx/step.wav"), "sfx/step.wav"}, 2, "is an input of this run"},
      {{"--root", root, "--out", Game("sfx/../sfx/step.wav"), "sfx/step.wav"}, 2, "is an input of this run (the same file as"},
      {{"--root", root, "--out", Game("step-link.wav"), "sfx/step.wav"}, 2, "is an input of this run (the same file as"},
      {{"--root", root, "--out", Game("music/action_1.wav"), "music/action.mpl"}, 2, "is an input of this run"},
      {{"--root", root, "--out", Game("sfx/step.wav"), "--cues", Game("demo.cues")}, 2, "is an input of this run"},
      {{"--root", root, "--out", Game("music/calm_1.ogg"), "music/calm_1.ogg"}, 2, "ends in .ogg, the name of Ogg Vorbis"},
      {{"--root", root, "--force", "--out", Game("music/calm_1.ogg"), "sfx/step.wav"}, 2, "ends in .ogg"},
      {{"--root", root, "--plot", Game("music/action.mpl"), "sfx/step.wav"}, 2, "ends in .mpl, the name of a play list"},
      {{"--root", root, "--plot", Work("picture.wav"), "sfx/step.wav"}, 2, "the output is a PNG picture: name it .png"},
      {{"--root", root, "--out", Work("old.wav"), "sfx/step.wav"}, 2, "exists: it is not written over unless --force (or -y)"},
      {{"--root", root, "--plot", Work("old.png"), "sfx/step.wav"}, 2, "exists: it is not written over unless --force"},
      {{"--root", root, "--out", Game("sfx"), "sfx/step.wav"}, 2, "is a folder: the output is a WAV file; name a file in it"},
      {{"--root", root, "--out", Game("pipe.wav"), "sfx/step.wav"}, 2, "is a pipe, not a file"},
      {{"--root", root, "--out", Work("x.wav"), "--plot", Work("x.wav"), "sfx/step.wav"}, 2, "ends in .wav"},
      // Words that are no option, and inputs that are no sound file.
      {{"-o", "x.wav", "sfx/step.wav"}, 2, "unknown option -o"},
      {{"--ouput", "x.wav"}, 2, "unknown option --ouput (did you mean --out?)"},
      {{"-", "--root", root}, 2, "'-' (standard input) is not read"},
      {{"--root", root, "sfx"}, 2, "'sfx' is a folder: name the sound files in it"},
      {{"--root", root, "pipe.wav"}, 2, "'pipe.wav' is a pipe, not a file"},
      {{"--root", root, "--cues", Game("sfx")}, 2, "sfx: a folder, not a cue file"},
      {{"--root", root, "--cues", Game("pipe.wav")}, 2, "pipe.wav: a pipe, not a file"},
      {{"--root", root, "sfx/none.wav"}, 1, "nothing could be loaded, so nothing was rendered"},
      {{"--root", root, "--seconds", "86400", "sfx/step.wav"}, 2, "more than the 4 GiB a WAV file holds: at most 24347 s"},
      // audition: each transition's render and picture by the same rules.
      {{"audition", "--root", root, "music/t.mpl", "music/action.mpl", "--at", "1.5", "--out", Game("music/t")}, 2,
       "t-cut.wav' is an input of this run"},
      {{"audition", "--root", root, "music/calm.mpl", "music/action.mpl", "--at", "1.5"}, 2,
       "calm.audition-cut.wav' exists: it is not written over unless --force"},
      {{"audition", "--root", root, "music/calm.mpl", "music/action.mpl", "--at=1.5", "--out", Work("a"), "--plot", "--force",
        "--froce"},
       2, "unknown option --froce (did you mean --force?)"},
      // fix: the same rules, and an input that is no file.
      {{"fix", Game("sfx/deep.wav"), Game("sfx/deep.wav")}, 2, "is the input; it is not overwritten unless asked"},
      {{"fix", Game("sfx/deep.wav"), Game("step-link.wav")}, 2, "exists: it is not written over unless --force"},
      {{"fix", "-y", Game("sfx/deep.wav"), Game("sfx/step.wav")}, 0, ""},
      {{"fix", Game("sfx/deep.wav"), Game("music")}, 2, "is a folder: the output is a WAV file"},
      {{"fix", Game("sfx/deep.wav"), Game("sfx/deep.ogg")}, 2, "ends in .ogg"},
      {{"fix", Game("sfx/deep.wav"), Game("pipe.wav")}, 2, "is a pipe, not a file"},
      {{"fix", Game("pipe.wav"), Work("out.wav")}, 2, "is a pipe, not a file: fix reads a file"},
      {{"fix", Game("sfx"), Work("out.wav")}, 2, "is a folder: fix converts one file"},
      {{"fix", "--froce", Game("sfx/deep.wav"), Work("out.wav")}, 2, "unknown option --froce (did you mean --force?)"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    // Taken anew for each case, so the file replaced by the allowed write is not reported again by
    // the cases that follow.
    auto before = Snapshot(dir_);
    ProgramRun run = RunProgram(c.args, InWork());
    auto after = Snapshot(dir_);
    EXPECT_EQ(run.status, c.status) << joined << "\n" << run.err;
    if (c.status == 0) {
      // The one allowed write: -y replaces the existing file named, and nothing else changes.
      EXPECT_EQ(Changes(before, after), std::vector<std::string>{"changed game/sfx/step.wav"}) << joined;
      continue;
    }
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << joined << "\n" << run.err;
    EXPECT_EQ(Changes(before, after), std::vector<std::string>{}) << joined << "\n" << run.err;
  }
}

// Gives the program a limit on file size and expects status 3, the system's reason and no trace on
// disk. The limits fall at different moments: 1 byte stops the very first write, the larger ones
// stop it with part of the data stored. In the last case the input is also the output, so it must
// survive a conversion that broke off.
TEST_F(Outputs, AFailedWriteLeavesNothingUnderEitherNameAndExits3) {
  struct Case {
    std::vector<std::string> args;
    long long limitBytes;
    const char* reason;
  };
  // A limit of 1 byte fails the first write, as a full disk does at the open (the thread
  // sanitizer's runtime itself is killed by a limit of 0).
  const Case cases[] = {
      {{"--root", game_.string(), "--seconds", "5", "--out", Work("long.wav"), "sfx/step.wav"}, 256 * 1024, "File too large"},
      {{"--root", game_.string(), "--seconds", "5", "--out", Work("long.wav"), "sfx/step.wav"}, 1, "File too large"},
      {{"fix", Game("sfx/deep.wav"), Work("fixed.wav")}, 1024, "File too large"},
      {{"fix", Game("sfx/deep.wav"), Work("fixed.wav")}, 1, "File too large"},
      {{"fix", "--overwrite-input", Game("sfx/deep.wav"), Game("sfx/deep.wav")}, 1024, "File too large"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    auto before = Snapshot(dir_);
    ProgramSetup setup = InWork();
    // Applies to the program being run, not to the test, which goes on taking snapshots without a
    // limit.
    setup.fileSizeLimitBytes = c.limitBytes;
    ProgramRun run = RunProgram(c.args, setup);
    EXPECT_EQ(run.status, 3) << joined << "\n" << run.err;
    EXPECT_NE(run.err.find("cannot write '"), std::string::npos) << joined << "\n" << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << joined << "\n" << run.err;
    EXPECT_EQ(Changes(before, Snapshot(dir_)), std::vector<std::string>{}) << joined;
  }
}

// Tries both signals in the same folder. Each round takes its own snapshot, so a temporary file
// left by SIGINT is reported in that round and not blamed on SIGTERM.
TEST_F(Outputs, ASignalWhileWritingRemovesTheTemporaryFile) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    auto before = Snapshot(dir_);
    ProgramSetup setup = InWork();
    setup.signalToSend = signalNumber;
    // A local copy lets the lambda capture the path by value; naming the member work_ inside it
    // would need a capture of the fixture itself.
    fs::path work = work_;
    // A temporary file in the work folder is the sign that writing has begun. A signal sent any
    // earlier would prove nothing about removing the file.
    setup.sendSignalWhen = [work] { return TemporaryFiles(work) > 0; };
    // Long enough on the virtual clock that the signal comes while it writes.
    ProgramRun run = RunProgram({"--root", game_.string(), "--loop", "music/calm.mpl", "--seconds", "20000", "--out",
                                 Work("interrupted.wav")},
                                setup);
    // The program must end by the signal itself, not with an exit status of its own, so that a
    // shell or script that started it can see the interruption.
    EXPECT_EQ(run.signal, signalNumber) << run.err;
    EXPECT_EQ(TemporaryFiles(dir_), 0);
    EXPECT_EQ(Changes(before, Snapshot(dir_)), std::vector<std::string>{});
  }
}

// The temporary name a process picks is its own (the process id and a count); a link planted at
// every name it could pick, or at the name fix once used, is never written through.
TEST_F(Outputs, FixNeverWritesThroughALinkPlantedAtATemporaryName) {
  std::ofstream(dir_ / "victim.txt") << "a file someone wanted kept";
  const std::uint64_t victim = HashOf(dir_ / "victim.txt");
  const fs::path out = work_ / "fixed.wav";
  ProgramSetup setup = InWork();
  fs::path target = dir_ / "victim.txt";
  // Runs in the new process before the program replaces it. Replacing the program keeps the
  // process id, so getpid here already gives the number the program will put into its temporary
  // names.
  setup.beforeExec = [out, target] {
    for (int n = 0; n < 10; ++n) {
      // Builds names such as fixed.wav.4711-0.velt-tmp, with counts from 0 to 9, so the first ten
      // names the process could choose are all taken.
      std::string name = out.string() + "." + std::to_string(getpid()) + "-" + std::to_string(n) + velt_play::kTemporarySuffix;
      // Leaves at once with a status of its own. If a link could not be planted, the check for
      // status 0 fails and the test does not pass without having tried anything.
      if (symlink(target.c_str(), name.c_str()) != 0) _exit(125);
    }
    if (symlink(target.c_str(), (out.string() + ".velt-fix.tmp").c_str()) != 0) _exit(125);
  };
  ProgramRun run = RunProgram({"fix", Game("sfx/deep.wav"), out.string()}, setup);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(HashOf(dir_ / "victim.txt"), victim);
  // Looks at the name without following links: the output must be a file of its own, not a planted
  // link that was renamed into place.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
  // 44 bytes is the size of a plain PCM WAV header, so anything longer holds sound data as well.
  EXPECT_GT(fs::file_size(out), 44u);
  // The planted links are someone else's: left as they were.
  EXPECT_EQ(TemporaryFiles(work_), 10);
}

// The result is checked before it takes the output's name: a check that fails leaves the input
// (here also the output) byte for byte as it was, and no temporary file.
TEST_F(Outputs, FixChecksTheResultBeforeItReplacesAnything) {
  const std::string in = Game("sfx/deep.wav");
  auto before = Snapshot(dir_);
  velt_play::FixOptions options;
  options.overwriteInput = true;
  std::string checked;
  // Stands in for the real check and always refuses. It also notes which path it was given, which
  // shows below that the check ran on the temporary file and not on the output. FixWav is called
  // directly here, because a command line cannot pass in such a function.
  options.verify = [&checked](const std::string& path, std::int64_t, std::int32_t, std::string* why) {
    checked = path;
    *why = "the plug-in refuses the written file";
    return false;
  };
  velt_play::FixResult result = velt_play::FixWav(in, in, options);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.message.find("was not written: the plug-in refuses the written file; the input is as it was"),
            std::string::npos)
      << result.message;
  // The file checked must be a different one from the input, yet in the same folder, where a
  // rename can put it in place in one step.
  EXPECT_NE(checked, in);
  EXPECT_EQ(fs::path(checked).parent_path(), game_ / "sfx");
  EXPECT_EQ(Changes(before, Snapshot(dir_)), std::vector<std::string>{});

  // An input named like a temporary file is read, never taken for one.
  fs::copy_file(in, Game("sfx/deep.wav.velt-fix.tmp"));
  const std::uint64_t tmpInput = HashOf(Game("sfx/deep.wav.velt-fix.tmp"));
  // The output deep.wav exists, hence -y. The input carries the name of an old temporary file and
  // must come out with the same bytes.
  ProgramRun run = RunProgram({"fix", "-y", Game("sfx/deep.wav.velt-fix.tmp"), in}, InWork());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(HashOf(Game("sfx/deep.wav.velt-fix.tmp")), tmpInput);
}

// A path that is missing is named and the rest checked; what velt-play wrote into the content
// (a render, an audition, a temporary file) is skipped and counted, never taken for the game's.
TEST_F(Outputs, CheckGoesOnPastAMissingPathAndSkipsItsOwnOutputs) {
  std::ofstream(game_ / "music" / "calm.render.wav") << "a render";
  std::ofstream(game_ / "music" / "calm.audition-cut.wav") << "an audition";
  std::ofstream(game_ / "sfx" / "step.wav.123-0.velt-tmp") << "a temporary file";
  // The pipe is part of the shared folder but no sound; it is taken out so that checking the whole
  // folder meets only regular files.
  fs::remove(game_ / "pipe.wav");
  // step.wav alone is clean: the missing path is what makes it exit 1.
  ProgramRun missing = RunProgram({"check", "--root", game_.string(), Game("none"), "sfx/step.wav"}, InWork());
  EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
  EXPECT_NE(missing.out.find("sfx/step.wav"), std::string::npos) << missing.out;
  // Checks the whole folder and looks only at the text. The exit status is left open, since the
  // missing path is not the only thing that could decide it here.
  ProgramRun run = RunProgram({"check", "--root", game_.string(), Game("none"), game_.string()}, InWork());
  EXPECT_NE(run.err.find("no such file or folder: '" + Game("none") + "' (check takes paths on disk, or names under --root"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("sfx/step.wav"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("music/action.mpl"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(".render.wav"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(".audition-cut.wav"), std::string::npos) << run.out;
  // The three are the files written at the top of this test. The older audition lies in the work
  // folder, outside the folder checked, and t-cut.wav in the content is not taken for an own
  // output.
  EXPECT_NE(run.err.find("skipped 3 files velt-play wrote (renders, auditions, temporary files); --verbose names them"),
            std::string::npos)
      << run.err;

  // With --quiet a sound without findings prints nothing at all, and the status alone carries the
  // result.
  ProgramRun quiet = RunProgram({"check", "--quiet", "--root=" + game_.string(), "sfx/step.wav"}, InWork());
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  ProgramRun hint = RunProgram({"check", "--strcit", game_.string()}, InWork());
  EXPECT_EQ(hint.status, 2);
  // Compares the whole of standard error, so an extra line or another wording fails here, where
  // the other tests look only for a part.
  EXPECT_EQ(hint.err, "velt-play check: unknown option --strcit (did you mean --strict?)\n(velt-play check --help lists the options)\n");
}

// What nobody named goes to the current folder, or to --out-dir, never among the content.
TEST_F(Outputs, DefaultOutputsGoToTheCurrentFolder) {
  // Without this the audition would be refused, since the old file has the name of its first
  // default output.
  fs::remove(work_ / "calm.audition-cut.wav");
  auto before = Snapshot(game_);
  ProgramRun audition = RunProgram({"audition", "--root", game_.string(), "music/calm.mpl", "music/action.mpl", "--at", "1.5",
                                    "--quiet"},
                                   InWork());
  EXPECT_EQ(audition.status, 0) << audition.err;
  EXPECT_EQ(audition.out, "");
  // One audition writes a render for each of these transitions, named after the list it starts
  // from.
  for (const char* kind : {"cut", "crossfade", "long-crossfade", "synced-crossfade", "deferred"}) {
    EXPECT_TRUE(fs::exists(work_ / (std::string("calm.audition-") + kind + ".wav"))) << kind;
  }
  fs::create_directories(dir_ / "renders");
  ProgramRun play = RunProgram({"--root", game_.string(), "--out-dir", (dir_ / "renders").string(), "sfx/step.wav"},
                               InWork());
  EXPECT_EQ(play.status, 0) << play.err;
  EXPECT_TRUE(fs::exists(dir_ / "renders" / "step.render.wav"));
  // Only the game folder is compared, because the work folder and the renders folder are meant to
  // gain files.
  EXPECT_EQ(Changes(before, Snapshot(game_)), std::vector<std::string>{});
  EXPECT_EQ(TemporaryFiles(dir_), 0);
}

// play takes names under --root as the game does, and a path on disk as well.
TEST_F(Outputs, PlayTakesANameUnderTheRootOrAPathOnDisk) {
  // Here the program starts one level above the game folder, and --root is given as the relative
  // name game. That makes sfx/step.wav a name under the root, while game/sfx/step.wav can be found
  // only as a path from the current folder.
  ProgramSetup fromDir;
  fromDir.cwd = dir_.string();
  struct Case {
    std::string file;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"sfx/step.wav", 0, ""},
      {"game/sfx/step.wav", 0, ""},
      {(game_ / "sfx" / "step.wav").string(), 0, ""},
      {"game/sfx/none.wav", 1, "no such file under 'game' (names are taken from --root, as the game takes them)"},
  };
  for (const Case& c : cases) {
    // All cases write to the same file, so --force is needed from the second one on.
    ProgramRun run = RunProgram({"--root", "game", "--force", "--out", Work("named.wav"), c.file}, fromDir);
    EXPECT_EQ(run.status, c.status) << c.file << "\n" << run.err;
    // An empty text is found in any output, so for the cases that succeed the status is the real
    // check.
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.file << "\n" << run.err;
  }
}

// The demo's content generator takes no option word for the folder it writes into.
TEST_F(Outputs, TheContentGeneratorRefusesOptionsAsFolders) {
  ProgramSetup setup = InWork();
  // Replaces the program to be run; everything else about the setup stays the same as for
  // velt-play.
  setup.program = VELT_DEMO_CONTENT_PATH;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: velt-demo-content FOLDER"},
      {{"-h"}, 0, "usage: velt-demo-content FOLDER"},
      {{"--bogus"}, 2, "velt-demo-content: unknown option --bogus"},
      {{"-o", "x"}, 2, "velt-demo-content: unknown option -o"},
      {{}, 2, "usage: velt-demo-content FOLDER"},
  };
  for (const Case& c : cases) {
    auto before = Snapshot(work_);
    ProgramRun run = RunProgram(c.args, setup);
    EXPECT_EQ(run.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    // Joins both streams, so the table does not have to say which of them carries the usage and
    // which the error.
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
    // Called with the work folder as its current one, the generator would leave a folder named
    // --bogus or -o here if it took such a word for a folder name.
    EXPECT_EQ(Changes(before, Snapshot(work_)), std::vector<std::string>{}) << (c.args.empty() ? "" : c.args[0]);
  }
}

// Every command reads "--name value" and "--name=value" alike, refuses a value given to a flag,
// names a missing value, and hints at the option meant, in the same words.
TEST_F(Outputs, EveryCommandReadsItsOptionsTheSameWay) {
  // A folder that does not exist serves to prove the --root=value form: a complaint about the
  // folder itself can only come after the option was split at the equals sign and its value read.
  const std::string missing = Work("no-such-folder");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The serve rows each contain a mistake that must stop the command before it begins to serve; a
  // row with valid options would leave the test waiting for a program that keeps running.
  const Case cases[] = {
      {{"--root=" + missing, "sfx/step.wav"}, "velt-play: --root '"},
      {{"check", "--root=" + missing, "sfx/step.wav"}, "velt-play check: --root '"},
      {{"audition", "--root=" + missing, "a.mpl", "b.mpl", "--at=1.5"}, "velt-play audition: --root '"},
      {{"fix", "--in-place", "--backup=" + Work("backup"), "--root=" + missing, Game("sfx")}, "velt-play fix: --root '"},
      {{"serve", "--root=" + missing}, "velt-play serve: --root '"},
      {{"report", "--root=" + missing, "--out=" + Work("r.html")}, "velt-play report: --root '"},
      {{"--json=yes", "sfx/step.wav"}, "velt-play: --json takes no value"},
      {{"check", "--strict=yes", "x"}, "velt-play check: --strict takes no value"},
      {{"fix", "--force=yes", "a", "b"}, "velt-play fix: --force takes no value"},
      {{"fix", "--in-place", "--json=yes"}, "velt-play fix: --json takes no value"},
      {{"audition", "--plot=yes"}, "velt-play audition: --plot takes no value"},
      {{"serve", "--open=yes", "--root=" + missing}, "velt-play serve: --open takes no value"},
      {{"report", "--force=yes"}, "velt-play report: --force takes no value"},
      {{"sfx/step.wav", "--out"}, "velt-play: --out needs a WAV file name"},
      {{"check", "--root"}, "velt-play check: --root needs a folder"},
      {{"fix", "--in-place", "--backup"}, "velt-play fix: --backup needs a folder"},
      {{"audition", "--at"}, "velt-play audition: --at needs seconds"},
      {{"serve", "--port"}, "velt-play serve: --port needs a port number"},
      {{"serve", "--port=70000"}, "velt-play serve: --port needs a port number from 0 to 65535, not '70000'"},
      {{"report", "--out="}, "velt-play report: --out needs a file name"},
      {{"--ouot", "x.wav"}, "velt-play: unknown option --ouot (did you mean --out?)"},
      {{"check", "--jsn"}, "velt-play check: unknown option --jsn (did you mean --json?)"},
      {{"fix", "--froce"}, "velt-play fix: unknown option --froce (did you mean --force?)"},
      {{"fix", "--in-place", "--bakup", "x"}, "velt-play fix: unknown option --bakup (did you mean --backup?)"},
      {{"audition", "--segmnt=1"}, "velt-play audition: unknown option --segmnt (did you mean --segment?)"},
      {{"serve", "--portt", "8000"}, "velt-play serve: unknown option --portt (did you mean --port?)"},
      {{"report", "--rot", "x"}, "velt-play report: unknown option --rot (did you mean --root?)"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    auto before = Snapshot(dir_);
    ProgramRun run = RunProgram(c.args, InWork());
    EXPECT_EQ(run.status, 2) << joined << "\n" << run.err;
    // Searching backwards from position 0 can match only at the very start, so no other text may
    // come before the message.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << joined << "\n" << run.err;
    EXPECT_EQ(Changes(before, Snapshot(dir_)), std::vector<std::string>{}) << joined;
  }
}

// Asks for help by both spellings, with and without a command, and fails on a line that appears
// twice in the same help text, which a list of options put together from shared parts can easily
// produce.
TEST_F(Outputs, EveryCommandHasItsHelpWithoutRepeatedLinesAndTheVersion) {
  for (const char* command : {"", "play", "check", "fix", "audition"}) {
    for (const char* help : {"-h", "--help"}) {
      std::vector<std::string> args;
      if (*command != '\0') args.push_back(command);
      args.push_back(help);
      ProgramRun run = RunProgram(args, InWork());
      EXPECT_EQ(run.status, 0) << command << " " << help << "\n" << run.err;
      EXPECT_NE(run.out.find("usage: velt-play"), std::string::npos) << command << " " << help;
      // Begins empty for each help text, so different commands may share lines; only a repeat
      // within one text counts.
      std::set<std::string> seen;
      std::size_t start = 0;
      while (start < run.out.size()) {
        std::size_t end = run.out.find('\n', start);
        // A last line without a newline ends with the text. The start then moves one past the end,
        // which finishes the loop.
        if (end == std::string::npos) end = run.out.size();
        std::string line = run.out.substr(start, end - start);
        // Blank lines separate sections and may repeat, so they are not remembered.
        if (line.find_first_not_of(' ') != std::string::npos) {
          EXPECT_TRUE(seen.insert(line).second) << command << " " << help << ": repeated line '" << line << "'";
        }
        start = end + 1;
      }
    }
  }
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, std::vector<std::string>{"version"}}) {
    ProgramRun run = RunProgram(args, InWork());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("velt-play 1.", 0), 0u) << run.out;
  }
  // The three are the old render, the old picture and the old audition that SetUp put there.
  EXPECT_EQ(Snapshot(work_).size(), 3u) << "help and version write nothing";
}

}  // namespace

// Names are UTF-8 bytes from the command line to the file system: a sound, a play list naming it
// and the outputs, each under a name not in ASCII, are read and written under exactly those names.
TEST_F(Outputs, NamesNotInAsciiReachTheFilesTheyNameInEveryCommand) {
  const fs::path jeu = dir_ / "jeu";
  fs::create_directories(jeu / "musique");
  // Members are named from the root, so this folder needs its own music/calm_1.ogg for the list's
  // second line.
  fs::create_directories(jeu / "music");
  fs::copy_file(game_ / "music" / "action_1.wav", jeu / "musique" / "caf\xC3\xA9.wav");
  fs::copy_file(game_ / "music" / "calm_1.ogg", jeu / "music" / "calm_1.ogg");
  std::ofstream(jeu / "musique" / "th\xC3\xA8me.mpl") << "musique\\caf\xC3\xA9.wav\r\nmusic/calm_1.ogg\r\n";
  fs::copy_file(game_ / "sfx" / "deep.wav", work_ / "\xC3\xA9t\xC3\xA9.wav");
  // An output in a folder that does not exist is refused, so it is made before the render asks for
  // it.
  fs::create_directories(work_ / "rendu");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string written;  // under the work folder; empty for none
    std::string said;     // in the standard output
  };
  const std::vector<Case> cases = {
      {"check of the folder", {"check", "--json", "--root", jeu.string(), jeu.string()}, "",
       "\"file\": \"musique/th\xC3\xA8me.mpl\""},
      {"check of the sound by its path", {"check", "--root", jeu.string(), (jeu / "musique" / "caf\xC3\xA9.wav").string()}, "",
       "musique/caf\xC3\xA9.wav"},
      {"render of the list to a name not in ASCII",
       {"--quiet", "--root", jeu.string(), "--seconds", "1", "--out", "rendu/th\xC3\xA8me.wav", "musique/th\xC3\xA8me.mpl"},
       "rendu/th\xC3\xA8me.wav", ""},
      {"fix of the 24-bit WAV", {"fix", "\xC3\xA9t\xC3\xA9.wav", "\xC3\xA9t\xC3\xA9 fix\xC3\xA9.wav"},
       "\xC3\xA9t\xC3\xA9 fix\xC3\xA9.wav", "wrote '\xC3\xA9t\xC3\xA9 fix\xC3\xA9.wav'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run = RunProgram(c.args, InWork());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // A play list can be reported and still have a member that was not found, so the word itself
    // must not appear either.
    EXPECT_EQ(run.err.find("missing"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    // Looks for the file under the exact bytes that were asked for, and for more than a bare
    // 44-byte header.
    if (!c.written.empty()) {
      EXPECT_GT(fs::file_size(work_ / c.written), 44u);
    }
  }
  EXPECT_EQ(TemporaryFiles(dir_), 0);
}
