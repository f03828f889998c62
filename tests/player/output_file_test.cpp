// The checked output: every refusal with its reason, identity rather than spelling, and the
// temporary file created exclusively beside the output, renamed when complete, gone on failure.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "player/session/output_file.h"
#include "player/session/wav_stream.h"

namespace {

namespace fs = std::filesystem;
using namespace velt_play;

// Exercises the rules for output names and the way an output file comes into being.
// CheckOutputPath judges a name before anything is written; OutputFile and WavStream then write
// under a temporary name and take the final one only on success. Each test works in a folder named
// after itself, emptied at the start, so TestDir must be called from inside a running test and
// test names here must stay distinct even across suites. The helpers read and write whole files
// and count the temporary ones left in a folder.
fs::path TestDir() {
  fs::path dir = fs::path(VELT_TEST_SCRATCH_DIR) / "output_file" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The unnamed stream is closed at the end of the statement, so the text is on disk when the
// function returns.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names in the folder that velt-play left as temporary files.
int TemporaryFiles(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().string().find(kTemporarySuffix) != std::string::npos) ++count;
  }
  return count;
}

// Goes through a table of names with one input, in.wav, declared for the run. The input cases all
// set force, which shows that force allows replacing an old output but never an input. The dot
// path, the hard link and the symbolic link spell the input differently, so they are caught only
// by comparing the files themselves. Names such as theme.ogg are refused for their ending although
// no such file exists.
TEST(OutputPath, EachRefusalNamesItsReason) {
  fs::path dir = TestDir();
  WriteText(dir / "in.wav", "input");
  WriteText(dir / "old.wav", "old");
  fs::create_directories(dir / "folder");
  fs::create_hard_link(dir / "in.wav", dir / "hard.wav");
  fs::create_symlink(dir / "in.wav", dir / "link.wav");
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  const std::string in = (dir / "in.wav").string();
  struct Case {
    std::string path;
    OutputKind kind;
    bool force;
    const char* reason;  // empty: accepted
  };
  const Case cases[] = {
      {(dir / "in.wav").string(), OutputKind::Wav, true, "is an input of this run: an input is never written over"},
      {(dir / "." / "in.wav").string(), OutputKind::Wav, true, "is an input of this run (the same file as"},
      {(dir / "hard.wav").string(), OutputKind::Wav, true, "is an input of this run (the same file as"},
      {(dir / "link.wav").string(), OutputKind::Wav, true, "is an input of this run (the same file as"},
      {(dir / "theme.ogg").string(), OutputKind::Wav, true, "ends in .ogg, the name of Ogg Vorbis, but the output is a WAV file: name it .wav"},
      {(dir / "theme.OGG").string(), OutputKind::Wav, true, "ends in .ogg, the name of Ogg Vorbis"},
      {(dir / "a.mpl").string(), OutputKind::Png, true, "ends in .mpl, the name of a play list, but the output is a PNG picture: name it .png"},
      {(dir / "a.wav").string(), OutputKind::Png, true, "ends in .wav, the name of a WAV sound"},
      {(dir / "a.png").string(), OutputKind::Wav, true, "ends in .png, the name of a PNG picture"},
      {(dir / "a.flac").string(), OutputKind::Wav, true, "ends in .flac, the name of FLAC"},
      {(dir / "old.wav").string(), OutputKind::Wav, false, "exists: it is not written over unless --force (or -y) is given"},
      {(dir / "old.wav").string(), OutputKind::Wav, true, ""},
      {(dir / "new.wav").string(), OutputKind::Wav, false, ""},
      {(dir / "new").string(), OutputKind::Wav, false, ""},
      {(dir / "folder").string(), OutputKind::Wav, true, "is a folder: the output is a WAV file; name a file in it"},
      {(dir / "folder").string() + "/", OutputKind::Png, true, "is a folder: the output is a PNG picture"},
      {(dir / "pipe.wav").string(), OutputKind::Wav, true, "is a pipe, not a file"},
      {"/dev/null", OutputKind::Wav, true, "is a device, not a file"},
      {(dir / "none" / "x.wav").string(), OutputKind::Wav, false, "does not exist"},
      {"", OutputKind::Wav, false, "an output needs a file name"},
  };
  for (const Case& c : cases) {
    OutputRules rules;
    rules.force = c.force;
    rules.inputs = {in};
    std::string error;
    bool accepted = CheckOutputPath(c.path, c.kind, rules, &error);
    // An empty reason marks a name that must be accepted; error is then printed only if the check
    // refuses it after all.
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(accepted) << c.path << ": " << error;
    } else {
      EXPECT_FALSE(accepted) << c.path;
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    }
  }
  EXPECT_EQ(ReadText(dir / "in.wav"), "input");
}

// The inner blocks matter: the end of each one destroys its OutputFile. After Commit that must
// leave the finished file alone; without Commit it must remove the temporary file and never create
// the final name.
TEST(OutputFile, WrittenBesideTheNameAndRenamedOnlyWhenComplete) {
  fs::path dir = TestDir();
  const fs::path out = dir / "out.wav";
  std::string error;
  {
    OutputFile file;
    ASSERT_TRUE(file.Create(out.string(), &error)) << error;
    // The temporary file has to share the output's folder, because a rename replaces a name in one
    // step only within one file system.
    EXPECT_EQ(fs::path(file.temporaryPath()).parent_path(), dir);
    EXPECT_NE(file.temporaryPath(), out.string());
    std::fputs("complete", file.Stream());
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(TemporaryFiles(dir), 1);
    ASSERT_TRUE(file.Commit(&error)) << error;
  }
  EXPECT_EQ(ReadText(out), "complete");
  EXPECT_EQ(TemporaryFiles(dir), 0);
  {
    OutputFile abandoned;
    ASSERT_TRUE(abandoned.Create((dir / "never.wav").string(), &error)) << error;
    std::fputs("part", abandoned.Stream());
  }
  EXPECT_FALSE(fs::exists(dir / "never.wav"));
  EXPECT_EQ(TemporaryFiles(dir), 0);
}

// Both files are open at once for the same final name, so the temporary name cannot come from the
// output name alone. Neither is committed, and both are cleaned up when they go out of scope.
TEST(OutputFile, TwoOutputsToOneNameGetTwoTemporaryFiles) {
  fs::path dir = TestDir();
  std::string error;
  OutputFile first, second;
  ASSERT_TRUE(first.Create((dir / "out.wav").string(), &error)) << error;
  ASSERT_TRUE(second.Create((dir / "out.wav").string(), &error)) << error;
  EXPECT_NE(first.temporaryPath(), second.temporaryPath());
  EXPECT_EQ(TemporaryFiles(dir), 2);
}

// A file-size limit makes the writes fail part way: the final name never appears, the
// temporary file is gone, and the message gives the system's reason.
TEST(OutputFile, AFailedWriteLeavesNothingUnderEitherName) {
  fs::path dir = TestDir();
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. This has to come
  // before the limit is set, so that the write fails with an error the test can read.
  ReportWritesPastSizeLimits();
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again below.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  WavStream wav;
  std::string error;
  bool opened = wav.Open((dir / "render.wav").string(), 44100, &error);
  // 88200 samples of 2 bytes are 176400 bytes, well past the limit of 65536, so the write breaks
  // off after part of the data could be stored.
  std::vector<std::int16_t> frames(2 * 44100, 1000);
  if (opened) wav.Write(frames.data(), 44100);
  bool closed = opened && wav.Close();
  // The limit covers the whole process, so it is lifted before the first assertion: an ASSERT that
  // fails returns at once and would leave it in force for later tests.
  setrlimit(RLIMIT_FSIZE, &before);
  ASSERT_TRUE(opened) << error;
  EXPECT_FALSE(closed);
  EXPECT_NE(wav.error().find("cannot write '" + (dir / "render.wav").string() + "': File too large"), std::string::npos)
      << wav.error();
  EXPECT_FALSE(fs::exists(dir / "render.wav"));
  EXPECT_EQ(TemporaryFiles(dir), 0);
}

// Judges names alone; none of these files exist. The mark must follow a stem: theme.render.wav is
// an own output, while a sound simply called render.wav is not.
TEST(OutputFile, OwnOutputsAreToldFromContent) {
  EXPECT_TRUE(IsOwnOutputName("music/theme.render.wav"));
  EXPECT_TRUE(IsOwnOutputName("music/theme.render.png"));
  EXPECT_TRUE(IsOwnOutputName("sfx/step.wav.123-0.velt-tmp"));
  EXPECT_FALSE(IsOwnOutputName("music/theme.wav"));
  EXPECT_FALSE(IsOwnOutputName("music/render.wav"));
}

}  // namespace
