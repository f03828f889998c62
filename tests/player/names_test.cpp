// Names resolved as the game resolves them, and sounds loaded through the plug-in with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/engine/wav_builder.h"
#include "player/cli/names.h"
#include "player/session/session.h"
#include "samples/sample.h"

namespace {

using namespace velt_play;

// Checks how names from the game are matched to files on a case-sensitive disk, and what a session
// reports while loading sounds by such names. MakeTree lays out a fresh root of small WAV files
// for a test, so a rerun never sees files from the last one. The first test asks FileNames
// directly; the session tests load through HostSession and then read the messages it wrote to a
// temporary file. The last test needs no files: it checks that a second session is refused until
// the first is destroyed.
std::string MakeTree(const std::string& name) {
  std::string dir = std::string(VELT_TEST_SCRATCH_DIR) + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/Music/Sub");
  std::filesystem::create_directories(dir + "/lists");
  velt_test::WavHeader header;
  header.channels = 1;
  std::vector<std::uint8_t> wav = velt_test::MakeWavBytes(header, velt_test::ToBytes(std::vector<std::int16_t>(4410, 1000)));
  // Folders named like a drive ("X:") and like no drive ("1:"), inside the root.
  std::filesystem::create_directories(dir + "/X:");
  std::filesystem::create_directories(dir + "/1:");
  // Both.wav and both.wav must be two files, so the scratch folder has to be on a case-sensitive
  // file system; otherwise the second would overwrite the first.
  for (const char* file : {"Music/Theme.wav", "Music/Sub/a.wav", "Both.wav", "both.wav", "X:/t.wav", "1:/t.wav"}) {
    std::ofstream out(dir + "/" + file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  return dir;
}

// Takes each name through one resolver and compares the spelling found on disk, the case flag and
// the file itself. A name that is not found is known by its empty path. For BOTH.WAV no spelling
// is exact, and Both.wav comes first because 'B' (0x42) sorts before 'b' (0x62).
TEST(FileNames, ResolveFromTheRootWithEitherSeparatorAndAnyCase) {
  const std::string root = MakeTree("names");
  FileNames names(root);
  struct Case {
    const char* name;
    const char* onDisk;  // empty: not found
    bool caseDiffers;
  };
  const Case cases[] = {
      {"Music/Theme.wav", "Music/Theme.wav", false},
      {"Music\\Theme.wav", "Music/Theme.wav", false},
      {".\\Music//Sub\\a.wav", "Music/Sub/a.wav", false},
      {"music/theme.WAV", "Music/Theme.wav", true},
      {"MUSIC\\SUB\\A.WAV", "Music/Sub/a.wav", true},
      {"BOTH.WAV", "Both.wav", true},  // two spellings on disk: the first in byte order, every time
      {"both.wav", "both.wav", false},  // an exact spelling wins
      {"Music", "", false},             // a folder is not a sound
      {"Music/", "", false},
      {"Music/Nothing.wav", "", false},
      {"Nowhere/Theme.wav", "", false},
      {"", "", false},
      // A letter and a colon name a drive, from its own root, never a folder under the root...
      {"X:/t.wav", "", false},
      {"X:\\t.wav", "", false},
      // ...but a digit and a colon is a plain name.
      {"1:/t.wav", "1:/t.wav", false},
  };
  for (const Case& c : cases) {
    ResolvedName resolved = names.Resolve(c.name);
    if (c.onDisk[0] == '\0') {
      EXPECT_TRUE(resolved.path.empty()) << c.name << " gave " << resolved.path;
      continue;
    }
    EXPECT_EQ(resolved.onDisk, c.onDisk) << c.name;
    EXPECT_EQ(resolved.caseDiffers, c.caseDiffers) << c.name;
    EXPECT_TRUE(std::filesystem::is_regular_file(resolved.path)) << c.name << " gave " << resolved.path;
    // Compares the files themselves, not their spelling, so the path may be written in another
    // form as long as it leads to the same file.
    EXPECT_TRUE(std::filesystem::equivalent(resolved.path, root + "/" + c.onDisk)) << c.name;
  }
  // An absolute name starts at the file system's root, not at the folder given.
  FileNames elsewhere(root + "/lists");
  ResolvedName absolute = elsewhere.Resolve(root + "/music/theme.wav");
  EXPECT_TRUE(absolute.caseDiffers);
  EXPECT_TRUE(std::filesystem::equivalent(absolute.path, root + "/Music/Theme.wav"));
  EXPECT_EQ(CaseWarning("music/theme.WAV", names.Resolve("music/theme.WAV")),
            "warning: 'music/theme.WAV' found as 'Music/Theme.wav' (the letter case differs: Windows finds it, a "
            "case-sensitive disk would not)");
}

// Messages of a session, read back from a temporary file.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { messages_ = std::tmpfile(); }
  void TearDown() override { std::fclose(messages_); }
  // Returns everything written so far, not just what is new since the last call. The flush brings
  // buffered text into the file before it is read from the start. Reading on to the end of the
  // file is also what lets the session write to the same stream again afterwards.
  std::string Messages() {
    std::fflush(messages_);
    std::rewind(messages_);
    std::string text;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, messages_)) > 0) text.append(buffer, n);
    return text;
  }
  // Returns null after recording a failure, since EXPECT does not end the test; callers therefore
  // follow with ASSERT_TRUE. The session writes to messages_, and as a local of the test body it
  // is gone before TearDown closes that stream.
  std::unique_ptr<HostSession> Start(const std::string& root) {
    SessionConfig config;
    config.root = root;
    config.messages = messages_;
    std::string error;
    auto session = HostSession::Start(config, &error);
    EXPECT_TRUE(session) << error;
    return session;
  }
  std::FILE* messages_ = nullptr;
};

// Only the first member's spelling differs from the disk, so one warning is due. Loading the same
// name again on its own must not add a second one.
TEST_F(SessionTest, APlayListsMembersAreFoundFromTheRootWithOneWarningPerName) {
  const std::string root = MakeTree("session_names");
  // The members are named from the root, not from the play list's folder, with Windows's habits.
  std::ofstream(root + "/lists/two.mpl") << "music\\theme.wav\r\nMusic\\Sub\\a.wav\r\n";
  auto session = Start(root);
  ASSERT_TRUE(session);
  LoadedSound* list = session->Load("two", "lists/two.mpl", velt_host::SoundSettings());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->loaded);
  EXPECT_TRUE(list->playList);
  ASSERT_NE(list->hostSound->sample, nullptr);
  EXPECT_EQ(list->hostSound->sample->memberCount, 2);
  LoadedSound* again = session->Load("theme", "music\\theme.wav", velt_host::SoundSettings());
  EXPECT_TRUE(again->loaded);
  EXPECT_EQ(session->loadFailures(), 0);
  std::string messages = Messages();
  EXPECT_NE(messages.find("velt-play: warning: 'music\\theme.wav' found as 'Music/Theme.wav'"), std::string::npos)
      << messages;
  // Searches again from just past the first hit. The check above has already made sure that there
  // is a first hit.
  EXPECT_EQ(messages.find("warning", messages.find("warning") + 1), std::string::npos) << "warned twice:\n" << messages;
}

// Loads four files that fail in different ways, then a good one in the same session. A failed load
// still returns a sound, with loaded false and the plug-in's record kept, so callers must test the
// flag and not the pointer. The last case finds gap.mpl on disk, but the upper-case ending keeps
// the plug-in from taking it as a play list.
TEST_F(SessionTest, WhatCannotBeLoadedIsToldWithThePluginsLogAndTheRestLoads) {
  const std::string root = MakeTree("session_failures");
  std::ofstream(root + "/bad.wav") << "RIFF, but not a sound";
  std::ofstream(root + "/lists/gap.mpl") << "Music/Theme.wav\nMusic/Gone.wav\n";
  auto session = Start(root);
  ASSERT_TRUE(session);
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"missing.wav", "velt-play: could not load 'missing.wav': no such file under '"},
      {"bad.wav", "velt-play: could not load 'bad.wav': the plug-in could not read it; it plays as silence"},
      {"lists/gap.mpl", "velt-play: could not load 'lists/gap.mpl': some of its members could not be loaded"},
      {"lists/GAP.MPL", "it plays as silence (the plug-in takes only a name ending in \".mpl\", in lower case, for a play list)"},
  };
  for (const Case& c : cases) {
    LoadedSound* sound = session->Load(c.file, c.file, velt_host::SoundSettings());
    ASSERT_NE(sound, nullptr);
    EXPECT_FALSE(sound->loaded) << c.file;
    EXPECT_NE(sound->hostSound->sample, nullptr) << "the host keeps the plug-in's record: " << c.file;
  }
  EXPECT_TRUE(session->Load("theme", "Music/Theme.wav", velt_host::SoundSettings())->loaded);
  // Four cases failed; the good sound loaded after them must not be counted.
  EXPECT_EQ(session->loadFailures(), 4);
  std::string messages = Messages();
  for (const Case& c : cases) EXPECT_NE(messages.find(c.message), std::string::npos) << c.file << "\n" << messages;
  // Each failure comes with what the plug-in logged about it.
  EXPECT_NE(messages.find("plug-in log:"), std::string::npos) << messages;
  EXPECT_NE(messages.find("FAILED"), std::string::npos) << messages;
}

// A play list whose first member fails has no format and plays nothing: the member is named.
TEST_F(SessionTest, AListWhoseFirstMemberFailsNamesThatMember) {
  const std::string root = MakeTree("session_first_member");
  std::ofstream(root + "/lists/first.mpl") << "\n  a comment\nMusic/Gone.wav\nMusic/Theme.wav\n";
  auto session = Start(root);
  ASSERT_TRUE(session);
  LoadedSound* sound = session->Load("first", "lists/first.mpl", velt_host::SoundSettings());
  ASSERT_NE(sound, nullptr);
  EXPECT_FALSE(sound->loaded);
  std::string messages = Messages();
  EXPECT_NE(messages.find("could not load 'lists/first.mpl': its first member, 'Music/Gone.wav' (line 3), could not be loaded, "
                          "which leaves the play list without a format: it plays nothing"),
            std::string::npos)
      << messages;
  // The advice about a lower-case .mpl ending belongs to another failure and must not appear for a
  // list whose name is right.
  EXPECT_EQ(messages.find("in lower case"), std::string::npos) << messages;
}

}  // namespace

namespace {

// The refused second start must leave the first session running and give its reason in error. Once
// reset destroys the first, a new start succeeds, so the hold on the process ends with the session
// object.
TEST(HostSession, OneAtATime) {
  std::string error;
  velt_play::SessionConfig config;
  config.messages = nullptr;
  auto first = velt_play::HostSession::Start(config, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(velt_play::HostSession::Start(config, &error));
  EXPECT_EQ(error, "another session is still running in this process");
  first.reset();
  EXPECT_TRUE(velt_play::HostSession::Start(config, &error)) << error;
}

}  // namespace
