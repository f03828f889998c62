// velt-play fix --in-place over a game folder: what the plug-in refuses is mended where it lies,
// .oga renamed to .ogg with the play lists naming it, and every original kept in the backup folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "player/content/ogg_decode.h"
#include "player/content/repair.h"
#include "player/session/session.h"
#include "samples/sample.h"
#include "tests/player/content_fixtures.h"
#include "tests/player/program_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace velt_play;
using namespace velt_test;

// Each test, and each case in the looping tests, calls this before writing anything: they share
// the one name, and a case must not find the files of the one before it.
fs::path TestDir() { return EmptyScratchDir("repair"); }

// Binary mode keeps CR LF pairs as they lie on disk, which the list and cue comparisons depend on.
// A file that cannot be opened reads as an empty string, not as an error.
std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// std::hash promises equal values only within one run of the program, so a hash is compared with
// another from the same test and never with a stored number.
std::size_t Hash(const fs::path& path) { return std::hash<std::string>()(Bytes(path)); }

// Every file under the folder by its relative name, with its hash.
std::map<std::string, std::size_t> Tree(const fs::path& folder) {
  std::map<std::string, std::size_t> tree;
  // recursive_directory_iterator throws on a missing folder; an empty map lets a backup folder
  // that was never made compare as one with no files.
  if (!fs::exists(folder)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Keys use forward slashes, so they match literals such as "sfx/deep.wav". Folders are left
    // out: a new empty folder does not show in a comparison of two trees.
    if (entry.is_regular_file()) tree[entry.path().lexically_relative(folder).generic_string()] = Hash(entry.path());
  }
  return tree;
}

// Returns void because ASSERT_NE needs it. A failed assertion leaves this function only, and the
// calling test goes on.
void WriteWithSndfile(const fs::path& path, int format, int channels) {
  fs::create_directories(path.parent_path());
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = channels;
  info.format = format;
  // 4410 frames at 44100 Hz are a tenth of a second; with 3 channels that makes 13230 samples.
  std::vector<double> samples(static_cast<std::size_t>(4410) * channels);
  // The integer division turns the sample index into a frame index, so the channels of one frame
  // carry the same value: in stereo, samples 6 and 7 are both frame 3, 0.5 * sin(0.06).
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5 * std::sin(0.02 * static_cast<double>(i / channels));
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // The writef call counts frames, not samples, so 4410 is right for any channel count; libsndfile
  // converts the doubles to the format asked for.
  sf_writef_double(file, samples.data(), 4410);
  sf_close(file);
}

// The folder of the task: two WAVs fix mends, an .oga named by two lists, an ok file, a 3-channel file.
fs::path MakeGame(const fs::path& dir) {
  const fs::path game = dir / "game";
  WriteWithSndfile(game / "sfx/deep.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1);
  WriteWithSndfile(game / "sfx/float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2);
  WriteWithSndfile(game / "sfx/three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3);
  WriteBytes(game / "sfx/ok.wav", PcmWav(Periods(10, 2, 0.5), 2, 44100));
  WriteBytes(game / "music/Theme.oga", EncodeOggVorbis(Tone(44100, 2, 44100, 300.0), 2, 44100));
  // The list's own separators, line ends and letter case; a line the plug-in ignores stays as it is.
  WriteText(game / "music/a.mpl", "music\\Theme.oga\r\nsfx/ok.wav\r\n");
  // The leading space makes the first line the one that is ignored, so it must keep its .oga. The
  // second names the same file in another letter case and must be rewritten.
  WriteText(game / "b.mpl", " music/Theme.oga\nmusic/theme.OGA\nsfx/ok.wav\n");
  return game;
}

// The backup folder lies beside the game folder, not in it, as a backup inside the game is
// refused. Extra options go after the path.
ProgramRun RepairRun(const fs::path& dir, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"fix", "--in-place", "--backup", (dir / "backup").string(), (dir / "game").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunProgram(args);
}

// The sample the plug-in makes of the name under root, copied out of the session.
Sample PluginLoad(const fs::path& root, const std::string& name) {
  SessionConfig config;
  config.root = root.string();
  config.messages = nullptr;
  std::string error;
  std::unique_ptr<HostSession> session = HostSession::Start(config, &error);
  EXPECT_TRUE(session) << error;
  // Zeroed, so a failed start or load gives a sample whose kind, bits or channels fail the
  // caller's expectations instead of a null pointer to follow.
  Sample copy{};
  if (!session) return copy;
  LoadedSound* sound = session->Load("f", name, velt_host::SoundSettings());
  // The session ends when this function returns, so the struct is copied while its sound still
  // exists. Callers read just the numbers in the copy.
  if (sound != nullptr && sound->hostSound != nullptr && sound->hostSound->sample != nullptr) copy = *sound->hostSound->sample;
  return copy;
}

TEST(Repair, MendsRenamesAndRewritesListsKeepingEveryOriginal) {
  const fs::path dir = TestDir();
  const fs::path game = MakeGame(dir);
  const fs::path backup = dir / "backup";
  // Taken before the run, since fix works on the files themselves; these hashes are what the
  // backups and the renamed file are checked against.
  const std::map<std::string, std::size_t> before = Tree(game);
  const std::string threeBefore = Bytes(game / "sfx/three.wav");

  ProgramRun run = RepairRun(dir, {"--json"});
  EXPECT_EQ(run.status, 1) << run.err;  // the 3-channel file could not be mended
  // With exceptions off, output that is not JSON gives a discarded value, so the next assertion
  // can print what the program wrote.
  const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << run.out;

  // Every file changed is in the backup folder under its own name, byte for byte; nothing else is.
  std::map<std::string, std::size_t> originals;
  // The two rewritten lists count as changed files and are backed up too. three.wav and ok.wav are
  // missing here because neither is altered.
  for (const char* name : {"sfx/deep.wav", "sfx/float.wav", "music/Theme.oga", "music/a.mpl", "b.mpl"}) originals[name] = before.at(name);
  EXPECT_EQ(Tree(backup), originals);

  for (const char* name : {"sfx/deep.wav", "sfx/float.wav"}) {
    const Sample sample = PluginLoad(game, name);
    EXPECT_EQ(sample.kind, SAMPLE_PCM) << name;
    EXPECT_EQ(sample.bits, 16) << name;
    // Frames times channels times two bytes: 8820 for the mono deep.wav, 17640 for the stereo
    // float.wav.
    EXPECT_EQ(sample.dataBytes, 4410 * sample.channels * 2) << name;
  }
  EXPECT_FALSE(fs::exists(game / "music/Theme.oga"));
  // The rename must not encode the music again: the .ogg has the hash the .oga had.
  EXPECT_EQ(Hash(game / "music/Theme.ogg"), before.at("music/Theme.oga"));
  EXPECT_EQ(PluginLoad(game, "music/Theme.ogg").channels, 2);
  EXPECT_EQ(Bytes(game / "music/a.mpl"), "music\\Theme.ogg\r\nsfx/ok.wav\r\n");
  // The ignored line still says .oga, while .OGA becomes .OGG: the new letter takes the case of
  // the one it replaces.
  EXPECT_EQ(Bytes(game / "b.mpl"), " music/Theme.oga\nmusic/theme.OGG\nsfx/ok.wav\n");
  for (const char* list : {"music/a.mpl", "b.mpl"}) EXPECT_EQ(PluginLoad(game, list).memberCount, 2) << list;

  EXPECT_EQ(Hash(game / "sfx/ok.wav"), before.at("sfx/ok.wav"));
  EXPECT_EQ(Bytes(game / "sfx/three.wav"), threeBefore);
  // The seven files of the game add up: two WAVs mended, one .oga renamed, one file not mended,
  // two lists rewritten and ok.wav untouched.
  EXPECT_EQ(report["mended"], 2);
  EXPECT_EQ(report["renamed"], 1);
  EXPECT_EQ(report["not_mended"], 1);
  EXPECT_EQ(report["lists_rewritten"], 2);
  EXPECT_EQ(report["untouched"], nlohmann::json::array({"sfx/ok.wav"}));
  // The checks in the loop run only when the entry is there, so the flag makes a report without
  // three.wav fail.
  bool named = false;
  for (const auto& file : report["files"]) {
    if (file["file"] != "sfx/three.wav") continue;
    named = true;
    EXPECT_EQ(file["action"], "not-mended");
    EXPECT_TRUE(file["backup"].is_null());
    EXPECT_NE(file["message"].get<std::string>().find("3 channels"), std::string::npos) << file["message"];
  }
  EXPECT_TRUE(named) << run.out;
  // Looks through the game and the backup folder alike for temporary files left behind.
  for (const auto& [name, hash] : Tree(dir)) EXPECT_EQ(name.find(".velt-tmp"), std::string::npos) << name;
}

// Each cue file names the .oga in its own way; only the words that name the file change, in their
// last letter, and the play names those plays took from it with them, so the file reads as before.
TEST(Repair, CueFilesNamingARenamedOgaAreRewrittenWordForWord) {
  struct Case {
    const char* file;
    const char* before;
    const char* after;  // null: not rewritten
  };
  // In by_file.cues the play takes its name from the file, so its fade and stop change with it. In
  // named_play.cues "as" gives the name outright, so that name and its stop stay. Text after a #
  // is kept as well. In the last case music/Theme.oga is a label for sfx/ok.wav, so the play does
  // not mean the file and nothing is rewritten.
  const Case cases[] = {
      {"label.cues", "sound theme music/Theme.oga volume 0.5\n0 play theme\n", "sound theme music/Theme.ogg volume 0.5\n0 play theme\n"},
      {"by_file.cues", "0 play music\\Theme.oga loop\n+1 fade music\\Theme.oga to 0.2 over 1\n2 stop music\\Theme.oga\n",
       "0 play music\\Theme.ogg loop\n+1 fade music\\Theme.ogg to 0.2 over 1\n2 stop music\\Theme.ogg\n"},
      {"quoted.cues", "# music/Theme.oga\nsound \"the theme\" \"music/Theme.oga\"  # music/Theme.oga\n0 play \"the theme\"\n",
       "# music/Theme.oga\nsound \"the theme\" \"music/Theme.ogg\"  # music/Theme.oga\n0 play \"the theme\"\n"},
      {"named_play.cues", "0 play music/theme.OGA as music/Theme.oga\n1 stop music/Theme.oga\n",
       "0 play music/theme.OGG as music/Theme.oga\n1 stop music/Theme.oga\n"},
      {"bom_crlf.cues", "\xEF\xBB\xBFsound t music/Theme.oga\r\n0 play t\r\n", "\xEF\xBB\xBFsound t music/Theme.ogg\r\n0 play t\r\n"},
      {"label_like_the_name.cues", "sound music/Theme.oga sfx/ok.wav\n0 play music/Theme.oga\n", nullptr},
  };
  const fs::path dir = TestDir();
  const fs::path game = MakeGame(dir);
  // Without the 3-channel file nothing is left unmended, so the run can end with status 0.
  fs::remove(game / "sfx/three.wav");
  for (const Case& c : cases) WriteText(game / "cues" / c.file, c.before);

  ProgramRun run = RepairRun(dir, {"--json"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(report.contains("cues")) << run.out;
  std::map<std::string, nlohmann::json> entries;
  for (const auto& entry : report["cues"]) entries[entry["file"].get<std::string>()] = entry;
  // The old name may go because no cue file needs it any longer: five are rewritten and the sixth
  // uses it as a label.
  EXPECT_FALSE(fs::exists(game / "music/Theme.oga"));
  for (const Case& c : cases) {
    const std::string name = std::string("cues/") + c.file;
    EXPECT_EQ(Bytes(game / name), c.after != nullptr ? c.after : c.before) << name;
    EXPECT_EQ(entries.count(name), c.after != nullptr ? 1u : 0u) << name;
    // A file left alone has no entry; indexing the map would add an empty one, and reading its
    // backup path would throw.
    if (c.after == nullptr || entries.count(name) == 0) continue;
    EXPECT_EQ(entries[name]["rewritten"], true) << name;
    EXPECT_EQ(Bytes(entries[name]["backup"].get<std::string>()), c.before) << name;
    // Half a second rendered by the program itself shows that the rewritten cues still parse and
    // find their sounds.
    ProgramRun render = RunProgram({"--quiet", "--root", game.string(), "--cues", (game / name).string(), "--seconds", "0.5", "--out",
                                    (dir / (std::string(c.file) + ".wav")).string()});
    EXPECT_EQ(render.status, 0) << name << ": " << render.err;
  }
  EXPECT_EQ(report["cues_rewritten"], 5);
  for (const auto& [name, hash] : Tree(dir)) EXPECT_EQ(name.find(".velt-tmp"), std::string::npos) << name;
}

// A cue file that cannot be rewritten, or would not mean the same with the new name, keeps the .oga beside the .ogg.
TEST(Repair, ACueFileNotRewrittenKeepsBothNames) {
  struct Case {
    const char* what;
    const char* cues;
    std::function<void(const fs::path& dir)> prepare;
    const char* why;
  };
  const Case cases[] = {
      {"no backup name free", "sound theme music/Theme.oga\n0 play theme\n",
       [](const fs::path& d) {
         // Takes theme.cues, then theme.cues.1 up to theme.cues.999, with folders, so the backup
         // of the cue file finds no name to use.
         for (int n = 0; n < 1000; ++n) fs::create_directories(d / ("backup/theme.cues" + (n == 0 ? "" : "." + std::to_string(n))));
       },
       "no free backup name"},
      {"the new name declared after as another sound", "0 play music/Theme.oga\nsound music/Theme.ogg sfx/ok.wav\n1 play music/Theme.ogg\n",
       [](const fs::path&) {}, "would no longer read (theme.cues:2:7: the sound 'music/Theme.ogg' is already declared"},
      {"the new name another sound's label", "sound music/Theme.ogg sfx/ok.wav\n0 play music/Theme.oga\n", [](const fs::path&) {},
       "a play would name another sound"},
  };
  for (const Case& c : cases) {
    const fs::path dir = TestDir();
    const fs::path game = MakeGame(dir);
    fs::remove(game / "sfx/three.wav");
    WriteText(game / "theme.cues", c.cues);
    c.prepare(dir);

    ProgramRun run = RepairRun(dir);
    // Status 3 marks a cue file not rewritten, apart from the 1 of a sound not mended; three.wav
    // is removed above so that it cannot blur the two.
    EXPECT_EQ(run.status, 3) << c.what << ": " << run.out << run.err;
    EXPECT_NE(run.out.find("not rewritten: theme.cues: "), std::string::npos) << c.what << ": " << run.out;
    EXPECT_NE(run.out.find(c.why), std::string::npos) << c.what << ": " << run.out;
    // The unchanged cue file still needs the .oga.
    EXPECT_TRUE(fs::exists(game / "music/Theme.oga")) << c.what;
    EXPECT_TRUE(fs::exists(game / "music/Theme.ogg")) << c.what;
    EXPECT_EQ(Bytes(game / "theme.cues"), c.cues) << c.what;
  }
}

TEST(Repair, ASecondRunChangesNothing) {
  const fs::path dir = TestDir();
  MakeGame(dir);
  ASSERT_EQ(RepairRun(dir).status, 1);
  // The tree starts at the folder above both game and backup, so a second backup of the same file
  // would show as well as a changed sound.
  const std::map<std::string, std::size_t> after = Tree(dir);

  ProgramRun again = RepairRun(dir);
  EXPECT_EQ(again.status, 1) << again.err;  // the 3-channel file is still named
  // The four are deep.wav, float.wav, ok.wav and Theme.ogg; the play lists are not counted among
  // them.
  EXPECT_NE(again.out.find("0 files mended in place of 1, 0 renamed to .ogg (0 play lists rewritten), 1 not mended; 4 needed no fix"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("sfx/three.wav"), std::string::npos) << again.out;
  EXPECT_EQ(Tree(dir), after);

  fs::remove(dir / "game/sfx/three.wav");
  std::map<std::string, std::size_t> without = after;
  // Keys are relative to the test folder here, hence the "game/" in front.
  without.erase("game/sfx/three.wav");
  ProgramRun clean = RepairRun(dir);
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_EQ(Tree(dir), without);
}

TEST(Repair, AnExistingBackupIsNeverOverwritten) {
  const fs::path dir = TestDir();
  const fs::path game = MakeGame(dir);
  const std::string original = Bytes(game / "sfx/deep.wav");
  WriteText(dir / "backup/sfx/deep.wav", "an older original");

  // Only sfx is searched, but the root is the game folder, so names in the report and the backup
  // keep their "sfx/". Status 1 comes from three.wav, which is still there.
  RepairResult result = Repair({(game / "sfx").string()}, (dir / "backup").string(), RepairOptions{game.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Bytes(dir / "backup/sfx/deep.wav"), "an older original");
  EXPECT_EQ(Bytes(dir / "backup/sfx/deep.wav.1"), original);
  bool found = false;
  for (const RepairedFile& file : result.files) {
    if (file.file != "sfx/deep.wav") continue;
    found = true;
    EXPECT_EQ(file.action, "mended");
    EXPECT_EQ(fs::path(file.backup), dir / "backup/sfx/deep.wav.1");
  }
  EXPECT_TRUE(found);
}

TEST(Repair, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const fs::path& dir)> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"a backup folder inside the game",
       [](const fs::path& d) { return std::vector<std::string>{"--backup", (d / "game/keep").string(), (d / "game").string()}; }, 2,
       "inside the game folder"},
      {"no backup folder", [](const fs::path& d) { return std::vector<std::string>{(d / "game").string()}; }, 2, "--backup"},
      {"a missing path",
       [](const fs::path& d) { return std::vector<std::string>{"--backup", (d / "backup").string(), (d / "nowhere").string()}; }, 2,
       "no such file or folder"},
      {"a path outside the root given",
       [](const fs::path& d) {
         // The root is the music folder and the path its neighbour sfx, so both exist and just
         // their relation is wrong.
         return std::vector<std::string>{"--root", (d / "game/music").string(), "--backup", (d / "backup").string(), (d / "game/sfx").string()};
       },
       2, "lies outside the root"},
      {"a backup that is a file",
       [](const fs::path& d) {
         WriteText(d / "backup.txt", "a file");
         return std::vector<std::string>{"--backup", (d / "backup.txt").string(), (d / "game").string()};
       },
       2, "is not a folder"},
      {"fix's own overwrite option",
       [](const fs::path& d) {
         return std::vector<std::string>{"--force", "--backup", (d / "backup").string(), (d / "game").string()};
       },
       2, "--force"},
  };
  for (const Case& c : cases) {
    const fs::path dir = TestDir();
    MakeGame(dir);
    // RepairRun is not used because it adds a backup folder itself, and the cases must be able to
    // leave it out or choose a bad one.
    std::vector<std::string> args = {"fix", "--in-place"};
    for (const std::string& arg : c.args(dir)) args.push_back(arg);
    // Taken after c.args, which may write files of its own: backup.txt must count as there before
    // the run.
    const std::map<std::string, std::size_t> before = Tree(dir);
    ProgramRun run = RunProgram(args);
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    // A refusal is told on the error stream, unlike the "not mended" lines, which the other tests
    // look for in the normal output.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(Tree(dir), before) << c.what;
  }
}

TEST(Repair, AnOgaIsNotRenamedOverAnOggOfItsName) {
  const fs::path dir = TestDir();
  const fs::path game = MakeGame(dir);
  // Another pitch and length than the .oga, so the hashes differ and an overwrite in either
  // direction would be noticed.
  WriteBytes(game / "music/Theme.ogg", EncodeOggVorbis(Tone(4410, 2, 44100, 500.0), 2, 44100));
  fs::remove(game / "sfx/three.wav");
  const std::map<std::string, std::size_t> before = Tree(game);

  ProgramRun run = RepairRun(dir);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("not mended: music/Theme.oga: 'music/Theme.ogg' already exists"), std::string::npos) << run.out;
  // The lists stay as they were too: with no rename, the .oga is still the name they need.
  for (const char* kept : {"music/Theme.oga", "music/Theme.ogg", "music/a.mpl", "b.mpl"}) {
    EXPECT_EQ(Hash(game / kept), before.at(kept)) << kept;
  }
  // Looks at music alone, because deep.wav and float.wav are still mended in this run and have
  // their backups under sfx.
  EXPECT_FALSE(fs::exists(dir / "backup/music"));
}

TEST(Repair, AnOgaThePluginRefusesAsOggKeepsItsNameAndGetsNoBackup) {
  const fs::path dir = TestDir();
  const fs::path game = MakeGame(dir);
  fs::remove(game / "sfx/three.wav");
  WriteText(game / "music/Theme.oga", "no Ogg stream at all, only text under an Ogg name");
  const std::map<std::string, std::size_t> before = Tree(game);

  ProgramRun run = RepairRun(dir);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("not mended: music/Theme.oga: the plug-in refuses it as 'music/Theme.ogg' too"), std::string::npos) << run.out;
  // The file is tried under the new name, and a failed try must not leave that name in the game.
  EXPECT_FALSE(fs::exists(game / "music/Theme.ogg"));
  for (const char* kept : {"music/Theme.oga", "music/a.mpl", "b.mpl"}) EXPECT_EQ(Hash(game / kept), before.at(kept)) << kept;
  EXPECT_FALSE(fs::exists(dir / "backup/music")) << "no backup of what was not changed";
}

TEST(Repair, ALinkIsNotReplacedByAFile) {
  const fs::path dir = TestDir();
  const fs::path game = MakeGame(dir);
  fs::remove(game / "sfx/three.wav");
  // The sound lies outside the game and is reached through a link. Replacing the link by a mended
  // file would cut it from its target, and writing through it would change a file beyond the game
  // folder; the checks below rule out both.
  fs::rename(game / "sfx/deep.wav", dir / "deep.wav");
  fs::create_symlink(dir / "deep.wav", game / "sfx/deep.wav");
  const std::size_t target = Hash(dir / "deep.wav");

  ProgramRun run = RepairRun(dir);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("not mended: sfx/deep.wav: it is a link"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_symlink(game / "sfx/deep.wav"));
  EXPECT_EQ(Hash(dir / "deep.wav"), target);
  EXPECT_FALSE(fs::exists(dir / "backup/sfx/deep.wav"));
}

// Windows refuses to rename over a file still open: a WAV tried as Ogg and found none must not stay
// open while fix replaces it in place.
TEST(Repair, AFileFoundToBeNoOggIsNotHeldOpen) {
  const fs::path dir = TestDir();
  WriteBytes(dir / "plain.wav", PcmWav(Periods(2, 1, 0.5), 1, 44100));
  // Counts this process's open descriptors through Linux's /proc. The one the directory iterator
  // opens is in both counts, so it cancels out.
  auto openFiles = [] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) n += entry.path().empty() ? 0 : 1;
    return n;
  };
  const std::size_t before = openFiles();
  // The decoder is still alive at the second count, so its destructor cannot have closed the file:
  // a failed Open must let go of it by itself.
  OggFileDecoder decoder;
  EXPECT_FALSE(decoder.Open((dir / "plain.wav").string()));
  EXPECT_EQ(openFiles(), before);
}

}  // namespace
