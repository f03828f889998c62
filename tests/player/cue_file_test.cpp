// The cue file: what it reads, and one message with line and column for each kind of mistake.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "player/cli/cue_file.h"

namespace {

using namespace velt_play;

// Feeds cue text to ParseCueText and paths to ParseCueFile, then compares what comes back with the
// expected script or error. Before a test runs, the fixture lays out a small sound folder named
// after that test, and the test builds a FileNames over it, so names in the cue text resolve
// against these files. A failed parse is judged by the file, line, column and message of CueError,
// a good one by the sounds and events of CueScript. The sound files hold one byte, so the tests
// need names to be found, not audio to be read.
class CueFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::string(VELT_TEST_SCRATCH_DIR) + "/cues/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // This accepts folders that already exist and empties nothing, so entries of an earlier run
    // are still there. A test that must create something afresh has to remove the old one itself.
    std::filesystem::create_directories(dir_ + "/music");
    // The mistake table counts on 'nosuch', 'missing.ogg' and 'sfx/missing.wav' being absent from
    // this list, and the name test on the capital letter in Loud.ogg.
    for (const char* name : {"tone.wav", "music/list.mpl", "music/other.mpl", "Loud.ogg"}) {
      std::ofstream(dir_ + "/" + name) << "x";
    }
  }
  std::string dir_;
};

// Line and column count from 1. The column is that of the first character of the offending word
// or, when a word is missing, one past the end of the line: "0 play" has six characters, so its
// missing sound is reported at column 7.
struct BadCue {
  const char* text;
  int line;
  int column;
  const char* message;  // the start of the message
};

TEST_F(CueFileTest, EachMistakeGivesOneMessageWithItsLineAndColumn) {
  const BadCue cases[] = {
      {"0 jump tone", 1, 3, "unknown command 'jump': expected play, stop, fade, volume, pan, pitch, loop"},
      {"soon play tone.wav", 1, 1, "expected a time in seconds (such as 1.5 or +0.5) or 'sound', not 'soon'"},
      {"-1 play tone.wav", 1, 1, "expected a time in seconds"},
      {"1e999 play tone.wav", 1, 1, "expected a time in seconds"},
      {"+-1 play tone.wav", 1, 1, "expected a time in seconds"},
      {"++0.5 play tone.wav", 1, 1, "expected a time in seconds (such as 1.5 or +0.5) or 'sound', not '++0.5'"},
      {"+ 0.5 play tone.wav", 1, 1, "expected a time in seconds"},
      {"90000 play tone.wav", 1, 1, "expected a time of at most 24 hours"},
      {"# first\n\n2 play tone.wav\n1.5 stop tone.wav", 4, 1, "time 1.5 goes back before the previous event's 2 s"},
      {"0 play tone.wav volume loud", 1, 24, "expected a volume, not 'loud'"},
      {"0 play tone.wav volume nan", 1, 24, "expected a volume, not 'nan'"},
      {"0 play tone.wav pan 2", 1, 21, "expected a pan from -1 to 1, not '2'"},
      {"0 play tone.wav pitch 0", 1, 23, "expected a pitch ratio from 0.001 to 100, not '0'"},
      {"0 play tone.wav speed 2", 1, 17, "unknown play option 'speed': expected as, volume, pan, pitch or loop"},
      {"0 play tone.wav as", 1, 19, "expected a name for the play at the end of the line"},
      {"0 play", 1, 7, "expected a sound to play at the end of the line"},
      {"0 play nosuch", 1, 8, "unknown sound 'nosuch': expected the label of a sound line above or a file name"},
      {"0 play sfx/missing.wav", 1, 8, "no file 'sfx/missing.wav' under"},
      {"sound a missing.ogg", 1, 9, "no file 'missing.ogg' under"},
      {"sound a", 1, 8, "expected the sound's file name at the end of the line"},
      {"sound a tone.wav\nsound a tone.wav", 2, 7, "the sound 'a' is already declared"},
      {"sound a tone.wav limit 1.5", 1, 24, "expected an instance limit (a whole number from -1 to 1000000), not '1.5'"},
      {"sound a tone.wav echo 1", 1, 18, "unknown sound option 'echo'"},
      {"0 stop nobody", 1, 8, "unknown name 'nobody': expected the name of a play above"},
      {"0 play tone.wav as t\n1 stop tone.wav", 2, 8, "unknown name 'tone.wav'"},
      {"0 play tone.wav\n1 stop tone.wav now", 2, 17, "unexpected 'now' after the name: expected the end of the line"},
      {"0 play tone.wav\n1 fade tone.wav 0.5 over 1", 2, 17, "expected 'to', not '0.5'"},
      {"0 play tone.wav\n1 fade tone.wav to 0.5", 2, 23, "expected 'over' at the end of the line"},
      {"0 play tone.wav\n1 fade tone.wav to 0.5 over x", 2, 29, "expected a fade length in seconds, not 'x'"},
      {"0 play tone.wav\n1 volume tone.wav", 2, 18, "expected a volume at the end of the line"},
      {"0 play tone.wav\n1 loop tone.wav maybe", 2, 17, "expected 'on' or 'off', not 'maybe'"},
      {"0 active sometimes", 1, 10, "expected 'on' or 'off', not 'sometimes'"},
      {"0 master 2", 1, 10, "expected a master volume from 0 to 1, not '2'"},
      {"0 master 0.5 please", 1, 14, "unexpected 'please' after the master volume"},
      {"0 play tone.wav\n1 switch tone.wav to music/list.mpl cut", 2, 10,
       "'tone.wav' plays 'tone.wav': expected the name of a play of a play list (.mpl)"},
      {"0 play music/list.mpl as m\n1 switch m to tone.wav cut", 2, 15, "expected a play list (.mpl) to switch to, not 'tone.wav'"},
      {"0 play music/list.mpl as m\n1 switch m to music/other.mpl fade", 2, 31,
       "expected a transition: cut, crossfade, long-crossfade, synced-crossfade or deferred, not 'fade'"},
      {"0 play music/list.mpl as m\n1 switch m to music/other.mpl", 2, 30, "expected a transition"},
      {"0 play music/list.mpl as m\n1 switch m to music/other.mpl cut at 64", 2, 38,
       "expected a segment (the member to start at, from 0) (a whole number from 0 to 63), not '64'"},
      {"0 play music/list.mpl as m\n1 switch m into music/other.mpl cut", 2, 12, "expected 'to', not 'into'"},
      {"0 play \"tone.wav", 1, 8, "expected a closing '\"' for the name that starts here"},
      {"0 end now", 1, 7, "unexpected 'now' after 'end'"},
      {"0 play tone.wav\n\t1 stop\ttone.wav x", 2, 18, "unexpected 'x'"},
  };
  FileNames names(dir_);
  for (const BadCue& c : cases) {
    // A new script and error for each row, so that nothing left by one row can satisfy the checks
    // of the next.
    CueScript script;
    CueError error;
    EXPECT_FALSE(ParseCueText(c.text, "bad.cues", names, &script, &error)) << c.text;
    EXPECT_EQ(error.file, "bad.cues") << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << "\n" << error.Format();
    EXPECT_EQ(error.column, c.column) << c.text << "\n" << error.Format();
    // rfind with position 0 tests for a prefix. The table can then leave out the rest of a
    // message, such as the folder named after "under".
    EXPECT_EQ(error.message.rfind(c.message, 0), 0u) << c.text << "\n" << error.Format();
    // Rows such as "0 play tone.wav\n1 stop tone.wav now" begin with a valid line, so this also
    // covers a script that was good up to the mistake.
    EXPECT_TRUE(script.events.empty() && script.sounds.empty()) << "nothing is kept from a bad file: " << c.text;
    EXPECT_EQ(error.Format().rfind("bad.cues:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ", 0), 0u);
  }
}

TEST_F(CueFileTest, EveryCommandReadsIntoItsEvent) {
  const std::string text =
      "# the sounds\n"
      "sound music music/list.mpl volume 0.9 volume-variation 0.1 pitch 1.1 pitch-variation 0.2 limit 3   # trailing\n"
      "\n"
      "   \t\n"
      "0     play music as bgm volume 0.5 pan -0.25 pitch 2 loop\n"
      "0.5   play \"tone.wav\"\n"
      "+0.25 stop tone.wav\n"
      "1     fade bgm to -1 over 2.5\n"
      "1     volume bgm 0.25\n"
      "1     pan bgm 1\n"
      "1     pitch bgm 0.5\n"
      "2     loop bgm off\n"
      "2     pause bgm on\n"
      "2     active off\n"
      "2     master 0.75\n"
      "3     switch bgm to music/other.mpl cut at 2\n"
      "3     switch bgm to music/other.mpl crossfade\n"
      "3     switch bgm to music/other.mpl long-crossfade\n"
      "3     switch bgm to music/other.mpl synced-crossfade\n"
      "3     switch bgm to music/other.mpl deferred\n"
      "4     end";
  FileNames names(dir_);
  CueScript script;
  CueError error;
  ASSERT_TRUE(ParseCueText(text, "good.cues", names, &script, &error)) << error.Format();

  // One sound is declared, and two come from file names used directly, by the second play and by
  // the switches. Five switches name music/other.mpl, yet it is listed once.
  ASSERT_EQ(script.sounds.size(), 3u);
  const CueSound& music = script.sounds[0];
  EXPECT_EQ(music.label, "music");
  EXPECT_EQ(music.file, "music/list.mpl");
  EXPECT_FLOAT_EQ(music.settings.volume, 0.9f);
  EXPECT_FLOAT_EQ(music.settings.volumeVariation, 0.1f);
  EXPECT_FLOAT_EQ(music.settings.pitch, 1.1f);
  EXPECT_FLOAT_EQ(music.settings.pitchVariation, 0.2f);
  EXPECT_EQ(music.settings.instanceLimit, 3);
  EXPECT_EQ(script.sounds[1].label, "tone.wav");  // a file named by a play loads with the defaults
  EXPECT_EQ(script.sounds[1].settings.instanceLimit, -1);
  EXPECT_EQ(script.sounds[2].file, "music/other.mpl");

  ASSERT_EQ(script.events.size(), 17u);
  const CueEvent& play = script.events[0];
  EXPECT_EQ(play.command, CueCommand::Play);
  EXPECT_EQ(play.sound, "music");
  EXPECT_EQ(play.name, "bgm");
  EXPECT_FLOAT_EQ(play.volume, 0.5f);
  EXPECT_FLOAT_EQ(play.pan, -0.25f);
  EXPECT_FLOAT_EQ(play.pitch, 2.0f);
  // The flag depends on the command: for a play it tells whether 'loop' was given, for loop, pause
  // and active it holds 'on' or 'off'.
  EXPECT_TRUE(play.flag);
  EXPECT_EQ(play.line, 5);
  EXPECT_EQ(play.text, "play music as bgm volume 0.5 pan -0.25 pitch 2 loop");
  // Without 'as', a play goes by the name of its sound, which is what the later 'stop tone.wav'
  // refers to.
  EXPECT_EQ(script.events[1].name, "tone.wav");
  EXPECT_FALSE(script.events[1].flag);
  EXPECT_DOUBLE_EQ(script.events[2].timeSeconds, 0.75);  // relative to the event before
  EXPECT_EQ(script.events[2].command, CueCommand::Stop);
  const CueEvent& fade = script.events[3];
  EXPECT_EQ(fade.command, CueCommand::Fade);
  // A negative fade target is accepted and reaches the event unchanged.
  EXPECT_FLOAT_EQ(fade.value, -1.0f);
  EXPECT_FLOAT_EQ(fade.seconds, 2.5f);
  EXPECT_EQ(fade.text, "fade bgm to -1 over 2.5");
  EXPECT_EQ(script.events[4].command, CueCommand::Volume);
  EXPECT_FLOAT_EQ(script.events[4].value, 0.25f);
  EXPECT_EQ(script.events[5].command, CueCommand::Pan);
  EXPECT_EQ(script.events[6].command, CueCommand::Pitch);
  EXPECT_EQ(script.events[7].command, CueCommand::Loop);
  EXPECT_FALSE(script.events[7].flag);
  EXPECT_EQ(script.events[8].command, CueCommand::Pause);
  EXPECT_TRUE(script.events[8].flag);
  EXPECT_EQ(script.events[9].command, CueCommand::Active);
  EXPECT_FALSE(script.events[9].flag);
  EXPECT_EQ(script.events[10].command, CueCommand::Master);
  EXPECT_FLOAT_EQ(script.events[10].value, 0.75f);
  // In the order of the five switch lines. The synced crossfade is the plain crossfade with the
  // sync bit added, not a value of its own.
  const std::uint32_t transitions[] = {kTransCut, kTransCrossfade, kTransLongCrossfade, kTransCrossfade | kTransSync,
                                       kTransDeferred};
  for (int i = 0; i < 5; ++i) {
    // Eleven events come before the first switch, so the switches are events 11 to 15 and 'end' is
    // the 17th.
    const CueEvent& sw = script.events[11 + i];
    EXPECT_EQ(sw.command, CueCommand::Switch);
    EXPECT_EQ(sw.name, "bgm");
    EXPECT_EQ(sw.sound, "music/other.mpl");
    EXPECT_EQ(sw.transition, transitions[i]) << i;
  }
  // 'at 2' sets the member to start at; a switch without 'at' starts at member 0.
  EXPECT_EQ(script.events[11].startSegment, 2);
  EXPECT_EQ(script.events[12].startSegment, 0);
  EXPECT_EQ(script.events.back().command, CueCommand::End);
}

TEST_F(CueFileTest, NamesAreFoundAsTheGameFindsThem) {
  // From the root, with either separator, and with another letter case.
  FileNames names(dir_);
  CueScript script;
  CueError error;
  // The doubled backslash is a single one in the cue text. LOUD.OGG must find Loud.ogg and
  // Tone.wav must find tone.wav, also on a file system that tells letter cases apart.
  ASSERT_TRUE(ParseCueText("sound a music\\list.mpl\nsound b LOUD.OGG\n0 play Tone.wav", "c.cues", names, &script, &error))
      << error.Format();
  EXPECT_EQ(script.sounds.size(), 3u);
  // A Windows editor's byte-order mark and line ends.
  CueScript windows;
  ASSERT_TRUE(ParseCueText("\xEF\xBB\xBFsound a tone.wav\r\n0 play a\r\n", "w.cues", names, &windows, &error))
      << error.Format();
  ASSERT_EQ(windows.events.size(), 1u);
  // A carriage return left on the line would show up here as the last character of the text.
  EXPECT_EQ(windows.events[0].text, "play a");
  // The literal is split because a hex escape takes in all hex digits that follow: joined, \xBF
  // and 0 would be read as one escape. The mark is not counted in the column, so 'jump' is at 3 as
  // in a file without it.
  EXPECT_FALSE(ParseCueText("\xEF\xBB\xBF" "0 jump", "w.cues", names, &windows, &error));
  EXPECT_EQ(error.column, 3);
}

// What is not a readable cue file is one message for the file as a whole, read no further.
TEST_F(CueFileTest, AFileThatCannotBeReadIsOneMessage) {
  FileNames names(dir_);
  std::filesystem::create_directories(dir_ + "/folder.cues");
  // mkfifo fails if the name exists, and a pipe from an earlier run may still be here.
  std::filesystem::remove(dir_ + "/pipe.cues");
  // Opening a pipe for reading normally blocks until somebody opens it for writing. Nobody does
  // here, so the kind of file has to be found out before such an open, or the test hangs.
  ASSERT_EQ(mkfifo((dir_ + "/pipe.cues").c_str(), 0600), 0);
  // The left side of the comma creates the file, which resize_file needs to exist, and the right
  // side gives its path. The size is set without writing 17 MiB of content.
  std::filesystem::resize_file((std::ofstream(dir_ + "/huge.cues"), dir_ + "/huge.cues"), 17u * 1024u * 1024u);
  struct Case {
    std::string path;
    std::string message;
  };
  // /dev/zero has no end, so reading it to the end before judging it would not return.
  const Case cases[] = {
      {dir_ + "/none.cues", "no such cue file"},
      {dir_ + "/folder.cues", "a folder, not a cue file: name the cue file in it"},
      {dir_ + "/pipe.cues", "a pipe, not a file: a cue file is read from a file"},
      {"/dev/zero", "a device, not a file: a cue file is read from a file"},
      {dir_ + "/huge.cues", "17 MiB, more than the 16 MiB a cue file may hold"},
  };
  for (const Case& c : cases) {
    CueScript script;
    CueError error;
    EXPECT_FALSE(ParseCueFile(c.path, names, &script, &error)) << c.path;
    // With no line to point at, the formatted error is the path and the message, without numbers
    // between them.
    EXPECT_EQ(error.Format(), c.path + ": " + c.message);
  }
}

// A runaway word is cut in the message, which stays a line long.
TEST_F(CueFileTest, AHugeWordIsCutInTheMessage) {
  FileNames names(dir_);
  CueScript script;
  CueError error;
  std::string word(1 << 20, 'x');
  // The word stands where a number is expected, so the error would normally quote it in full.
  EXPECT_FALSE(ParseCueText("0 play tone.wav volume " + word, "bad.cues", names, &script, &error));
  EXPECT_LT(error.message.size(), 200u) << error.message.substr(0, 300);
  // 1 << 20 is 1048576: the message gives the word's full size in place of its full text.
  EXPECT_NE(error.message.find("(a word of 1048576 bytes)"), std::string::npos) << error.message.substr(0, 300);
}

}  // namespace
