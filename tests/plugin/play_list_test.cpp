/*
 * Checks how LoadSound turns a play list text into one dynamic sample whose members are other
 * samples: which lines count, which members are refused, and what a failed or repeated load leaves
 * behind. The tests put lists and WAV bytes into the host's memory files, load through imp_, then
 * look at the sample, the host's log and the mixed output. To disturb a load halfway, some swap
 * hostServices for a copied table with other file functions; the copy is a local, so the real
 * table has to be back before the test returns. Playing through the host's functions needs
 * InstallFunctions first.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "plugin/play_list.h"
#include "plugin_fixture.h"

namespace velt_test {
namespace {

// A host whose open files share one read position, as one stream over a packed archive does:
// opening a file starts it at 0, and reading any handle moves the one position.
namespace shared_position {

// Open hands out the address of a mapped vector as the handle. A std::map keeps that address when
// other entries are added, but an entry must not be removed while its handle is in use.
std::map<std::string, std::vector<std::uint8_t>> files;
std::int64_t position = 0;

const std::vector<std::uint8_t>* FileOf(void* handle) { return static_cast<const std::vector<std::uint8_t>*>(handle); }

// Only a successful open moves the position; an unknown name returns null and leaves it where it
// was. This is what disturbs a list reader: opening a member rewinds the list's own handle too.
void* Open(const char* name, const char* /*mode*/, std::int32_t* sizeBytes) {
  auto it = files.find(name);
  if (it == files.end()) return nullptr;
  position = 0;
  if (sizeBytes != nullptr) *sizeBytes = static_cast<std::int32_t>(it->second.size());
  return &it->second;
}
// Nothing to release: the handle points into files, which keeps ownership.
void Close(void* /*handle*/) {}
// Stops at the end of the handle's file and returns the bytes copied, so a request across the end
// comes back short and one at or past the end gives 0.
std::int32_t Read(void* destination, std::int32_t bytes, void* handle) {
  const std::vector<std::uint8_t>& file = *FileOf(handle);
  std::int32_t count = 0;
  for (; count < bytes && position < static_cast<std::int64_t>(file.size()); ++count, ++position) {
    static_cast<std::uint8_t*>(destination)[count] = file[static_cast<std::size_t>(position)];
  }
  return count;
}
// Bytes come back as 0 to 255, so -1 can only mean the end; the position then stays put.
std::int32_t GetChar(void* handle) {
  const std::vector<std::uint8_t>& file = *FileOf(handle);
  if (position >= static_cast<std::int64_t>(file.size())) return -1;
  return file[static_cast<std::size_t>(position++)];
}
// Origin 0 counts from the start, 1 from the shared position, and other values from the end of
// this handle's file. The result is not clamped: past the end, Read then gives 0 and GetChar -1.
std::int32_t Seek(void* handle, std::int32_t to, std::int32_t origin) {
  std::int64_t base = origin == 0 ? 0 : origin == 1 ? position : static_cast<std::int64_t>(FileOf(handle)->size());
  position = base + to;
  return 0;
}
std::int32_t Tell(void* /*handle*/) { return static_cast<std::int32_t>(position); }

}  // namespace shared_position

// Gives its tests three mono 44100 Hz files, a.wav, b.wav and c.wav, which agree in format and so
// can stand together in a list.
class PlayListTest : public HostedPluginTest {
 protected:
  // The base class goes first because it resets the host and switches it to memory files; files
  // added earlier would not belong to that fresh host.
  void SetUp() override {
    HostedPluginTest::SetUp();
    LogLines().clear();
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) AddWav(name, 1, 44100);
  }

  // The name's length goes to Pattern, so a.wav and b.wav (both 5) ask for the same samples. Tests
  // that must hear which member plays register files with patterns of their own.
  void AddWav(const std::string& name, std::uint16_t channels, std::uint32_t rate, std::size_t frames = 2000) {
    WavHeader header;
    header.channels = channels;
    header.rate = rate;
    velt_host::AddMemoryFile(name, MakeWavBytes(header, ToBytes(Pattern(frames * channels, static_cast<std::uint32_t>(name.size())))));
  }
  void AddText(const std::string& name, const std::string& text) {
    velt_host::AddMemoryFile(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  std::vector<std::string> MemberNames(const Sample* list) {
    std::vector<std::string> names;
    for (int n = 0; n < list->memberCount; ++n) names.emplace_back(list->members[n]->name);
    return names;
  }
  // Takes the entries out of the host's log, so call it once per check and keep the result. Tests
  // call TakeLog just before the step they examine, to drop earlier entries.
  std::vector<std::string> HostLogTexts() {
    std::vector<std::string> texts;
    for (const velt_host::LogEntry& entry : velt_host::TakeLog()) texts.push_back(entry.text);
    return texts;
  }
};

TEST_F(PlayListTest, LinesBecomeMembersInFileOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> members;
  };
  // CR, LF and CR LF each end a line, and blank lines add nothing. A line that starts with a tab
  // or a space is ignored, so of tab b.wav, space c.wav and plain c.wav only the last gives a
  // member.
  const Case cases[] = {
      {"a.wav\r\nb.wav\r\n", {"a.wav", "b.wav"}},
      {"a.wav\rb.wav\nc.wav", {"a.wav", "b.wav", "c.wav"}},
      {"\n\n\r\na.wav\n\n\nb.wav\n", {"a.wav", "b.wav"}},
      {"a.wav\n\tb.wav\n c.wav\nc.wav\n", {"a.wav", "c.wav"}},
      {"a.wav\n\n\n\r\n\r\n", {"a.wav"}},
      {"a.wav\nabc", {"a.wav"}},  // a last line of 4 bytes or fewer is not read
      {"a.wav", {"a.wav"}},
      {"abc\n", {}},
      {"", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new name per case gives it a list sample of its own; loading a known name again would
    // refill the sample already stored under it.
    std::string name = "list" + std::to_string(n++) + ".mpl";
    AddText(name, c.text);
    HostSound* sound = records_->AddSound();
    EXPECT_TRUE(imp_->LoadSound(sound, name.c_str()));
    ASSERT_NE(sound->sample, nullptr);
    EXPECT_EQ(sound->sample->kind, SAMPLE_DYNAMIC);
    EXPECT_EQ(MemberNames(sound->sample), c.members);
    // A list reports no length or duration of its own, even when its members have both.
    EXPECT_EQ(sound->byteLength, 0);
    EXPECT_EQ(sound->duration, 0.0f);
    // The list takes its channel count from the first member, here mono; without members it stays
    // at 2. An empty list still loads successfully.
    EXPECT_EQ(sound->sample->channels, c.members.empty() ? 2 : 1);
  }
}

// The 65 files m0.wav to m64.wav fill the list to its limit of 64. The last name is still opened
// and loaded, but not appended, and nothing is logged about it.
TEST_F(PlayListTest, SixtyFourMembersAtMostTheRestLoadedSilently) {
  std::string text;
  for (int n = 0; n < 65; ++n) {
    std::string name = "m" + std::to_string(n) + ".wav";
    AddWav(name, 1, 44100, 10);
    text += name + "\n";
  }
  AddText("many.mpl", text);
  HostSound* sound = records_->AddSound();
  velt_host::TakeLog();
  ASSERT_TRUE(imp_->LoadSound(sound, "many.mpl"));
  EXPECT_EQ(sound->sample->memberCount, 64);
  EXPECT_TRUE(HostLogTexts().empty());
  EXPECT_EQ(velt_host::OpenCount("m64.wav"), 1) << "the 65th is in the store";
}

// The first member sets the format. stereo.wav differs in channels and slow.wav in rate, yet both
// get the same message. A refusal does not end the reading: b.wav still joins, and the load
// succeeds.
TEST_F(PlayListTest, MembersOfAnotherFormatOrRateAreRefusedByName) {
  AddWav("stereo.wav", 2, 44100);
  AddWav("slow.wav", 1, 22050);
  AddText("mixed.mpl", "a.wav\nstereo.wav\nslow.wav\nb.wav\n");
  HostSound* sound = records_->AddSound();
  velt_host::TakeLog();
  ASSERT_TRUE(imp_->LoadSound(sound, "mixed.mpl"));
  EXPECT_EQ(MemberNames(sound->sample), (std::vector<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ(HostLogTexts(), (std::vector<std::string>{
                                "Sample format of 'stereo.wav' differs from the first play list sample.\n",
                                "Sample format of 'slow.wav' differs from the first play list sample.\n"}));
  EXPECT_EQ(sound->sample->rate, 44100) << "the list plays at its first member's rate";
}

// A play list as a member would make the outer list stick on it; the same for itself or a pair
// of lists that name each other (the second to load finds the first in the store).
TEST_F(PlayListTest, PlayListsAreRefusedAsMembersWithTheFormatMessage) {
  AddText("inner.mpl", "a.wav\nb.wav\n");
  // Loaded beforehand so that outer.mpl and first.mpl find a play list, not an unread file, under
  // this name in the store.
  ASSERT_TRUE(imp_->LoadSound(records_->AddSound(), "inner.mpl"));
  AddText("outer.mpl", "a.wav\ninner.mpl\nb.wav\n");
  AddText("first.mpl", "inner.mpl\nc.wav\n");
  // A list is in the store while its own lines are read, so its own name finds a play list. The
  // refused first line does not count as the first member: a.wav then sets the format.
  AddText("self.mpl", "self.mpl\na.wav\n");
  AddText("late-self.mpl", "a.wav\nlate-self.mpl\nb.wav\n");
  AddText("x.mpl", "a.wav\ny.mpl\n");
  AddText("y.mpl", "b.wav\nx.mpl\n");
  struct Case {
    const char* name;
    std::vector<std::string> members;
    const char* refused;
  };
  // The order matters for the last two: the y.mpl case needs x.mpl to be in the store as a list
  // already, which the case before it does.
  const Case cases[] = {
      {"outer.mpl", {"a.wav", "b.wav"}, "inner.mpl"},
      {"first.mpl", {"c.wav"}, "inner.mpl"},
      {"self.mpl", {"a.wav"}, "self.mpl"},
      {"late-self.mpl", {"a.wav", "b.wav"}, "late-self.mpl"},
      {"x.mpl", {"a.wav"}, "y.mpl"},  // not loaded yet: read as a sound file, which fails
      {"y.mpl", {"b.wav"}, "x.mpl"},
  };
  HostFunctions* fn = records_->functions();
  ASSERT_TRUE(imp_->InstallFunctions(fn));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostSound* sound = records_->AddSound();
    velt_host::TakeLog();
    ASSERT_TRUE(imp_->LoadSound(sound, c.name));
    EXPECT_EQ(MemberNames(sound->sample), c.members);
    EXPECT_EQ(HostLogTexts(), (std::vector<std::string>{std::string("Sample format of '") + c.refused +
                                                         "' differs from the first play list sample.\n"}));
    LogLines().clear();
    std::int32_t id = fn->PlaySound(sound, 1.0f, 0.0f, 1.0f);
    ASSERT_NE(id, 0);
    // 20 passes of 52 ms make 1040 ms. A member of 2000 frames at 44100 Hz lasts about 45 ms, so
    // play crosses from member to member many times and would meet a nested list if one had got
    // in.
    for (int pass = 0; pass < 20; ++pass) soft::AdvanceMs(52);
    EXPECT_EQ(JoinedLog().find("Strange format!"), std::string::npos);
    fn->StopChannel(id);
  }
}

// Loading a member reads another file through the host; the reader must go back to its place.
TEST_F(PlayListTest, ReadingGoesOnWhereTheLineEndedAfterAMemberWasLoaded) {
  // Works on a copy so the host's own table stays as it was. The six file functions are replaced
  // together, because a handle from this Open means something only to its companions.
  HostServices shared = *velt_host::Services();
  shared.FileOpen = shared_position::Open;
  shared.FileClose = shared_position::Close;
  shared.FileRead = shared_position::Read;
  shared.FileGetChar = shared_position::GetChar;
  shared.FileSeek = shared_position::Seek;
  shared.FileTell = shared_position::Tell;
  WavHeader header;
  for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
    shared_position::files[name] = MakeWavBytes(header, ToBytes(Pattern(3000)));
  }
  // The second line starts at byte 8. Loading one.wav has by then moved the shared position, so a
  // reader that simply read on would take its next characters from the wrong place and lose
  // two.wav.
  std::string text = "one.wav\ntwo.wav\nthree.wav\n";
  shared_position::files["shared.mpl"] = std::vector<std::uint8_t>(text.begin(), text.end());
  HostServices* saved = hostServices;
  hostServices = &shared;
  HostSound* sound = records_->AddSound();
  bool loaded = imp_->LoadSound(sound, "shared.mpl");
  // Restored before the assertions: ASSERT_TRUE returns from the test on failure, and hostServices
  // would then still point at the local table.
  hostServices = saved;
  shared_position::files.clear();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(MemberNames(sound->sample), (std::vector<std::string>{"one.wav", "two.wav", "three.wav"}));
}

// With no earlier member to compare against, the file that fails to load is kept as the first
// member, with 0 channels. a.wav has 1 channel, so it is refused against it, and the load as a
// whole fails.
TEST_F(PlayListTest, AMissingFirstMemberLeavesAListWithoutChannels) {
  AddText("broken.mpl", "nowhere.wav\na.wav\n");
  HostSound* sound = records_->AddSound();
  velt_host::TakeLog();
  EXPECT_FALSE(imp_->LoadSound(sound, "broken.mpl"));
  EXPECT_EQ(sound->sample->memberCount, 1);
  EXPECT_EQ(sound->sample->channels, 0);
  EXPECT_EQ(HostLogTexts(),
            (std::vector<std::string>{"Sample format of 'a.wav' differs from the first play list sample.\n"}));
}

// The name's suffix decides the kind before the file is opened: .mpl leaves an empty dynamic
// sample even when the file does not exist, while .MPL goes the way of a sound file and leaves a
// null sample.
TEST_F(PlayListTest, AMissingPlayListFailsWithTheEmptyListInTheSound) {
  HostSound* sound = records_->AddSound();
  EXPECT_FALSE(imp_->LoadSound(sound, "absent.mpl"));
  ASSERT_NE(sound->sample, nullptr);
  EXPECT_EQ(sound->sample->kind, SAMPLE_DYNAMIC);
  EXPECT_EQ(sound->sample->memberCount, 0);
  HostSound* upper = records_->AddSound();
  EXPECT_FALSE(imp_->LoadSound(upper, "absent.MPL"));
  EXPECT_EQ(upper->sample->kind, SAMPLE_NULL) << "the suffix is compared exactly";
}

// The second load goes to the same sample and replaces its members, so the count stays 2 instead
// of growing to 4. a.wav is found in the store, hence a single open.
TEST_F(PlayListTest, LoadingAgainEmptiesAndRefillsTheSameSample) {
  AddText("again.mpl", "a.wav\nb.wav\n");
  HostSound* first = records_->AddSound();
  ASSERT_TRUE(imp_->LoadSound(first, "again.mpl"));
  Sample* a = first->sample->members[0];
  HostSound* second = records_->AddSound();
  ASSERT_TRUE(imp_->LoadSound(second, "again.mpl"));
  EXPECT_EQ(second->sample, first->sample);
  EXPECT_EQ(first->sample->memberCount, 2);
  EXPECT_EQ(first->sample->members[0], a);
  EXPECT_EQ(velt_host::OpenCount("a.wav"), 1);
}

// Tests both sides of the limit. The 2000-character line is dropped whole with its own message,
// and none of its pieces becomes a name; the 511-character line still fits and is tried as a file,
// which gives the second log entry.
TEST_F(PlayListTest, OverlongLinesAreSkippedWholeWithoutOverflow) {
  std::string longName(2000, 'x');
  AddText("long.mpl", longName + "\na.wav\n" + std::string(511, 'y') + "\n");
  HostSound* sound = records_->AddSound();
  velt_host::TakeLog();
  ASSERT_TRUE(imp_->LoadSound(sound, "long.mpl"));
  std::vector<std::string> members = MemberNames(sound->sample);
  ASSERT_EQ(members.size(), 1u) << "the 511-character line is a name (missing) and is refused";
  EXPECT_EQ(members[0], "a.wav");
  std::vector<std::string> log = HostLogTexts();
  ASSERT_EQ(log.size(), 2u);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // end of the message open.
  EXPECT_EQ(log[0].rfind("Play list line longer than 511 characters skipped", 0), 0u);
}

TEST_F(PlayListTest, TheStoresFallbackRecordNeverBecomesAPlayList) {
  // Takes up the store's kSampleStoreSize places, so the list gets no record of its own. The
  // shared fallbackSample has to stay a null sample without members, since later failed loads may
  // be given it as well.
  for (int n = 0; n < kSampleStoreSize; ++n) VELT_LoadSample(("fill" + std::to_string(n)).c_str(), LOAD_NULL);
  AddText("late.mpl", "a.wav\n");
  HostSound* sound = records_->AddSound();
  EXPECT_FALSE(imp_->LoadSound(sound, "late.mpl"));
  EXPECT_EQ(fallbackSample.kind, SAMPLE_NULL);
  EXPECT_EQ(fallbackSample.memberCount, 0);
}

TEST_F(PlayListTest, APlayListOfSlowMembersPlaysAtTheirRate) {
  AddWav("s1.wav", 1, 22050);
  AddWav("s2.wav", 1, 22050);
  AddText("slow.mpl", "s1.wav\ns2.wav\n");
  HostSound* sound = records_->AddSound();
  ASSERT_TRUE(imp_->LoadSound(sound, "slow.mpl"));
  HostFunctions* fn = records_->functions();
  ASSERT_TRUE(imp_->InstallFunctions(fn));
  std::int32_t id = fn->PlaySound(sound, 1.0f, 0.0f, 1.0f);
  ASSERT_NE(id, 0);
  for (const soft::BufferInfo& buffer : soft::Buffers()) {
    if (buffer.playing && buffer.format.channels == 1) EXPECT_EQ(buffer.frequency, 22050u);
  }
  // Setting the pitch works out the buffer frequency again. Pitch 1.0 must lead back to the list's
  // 22050; a base of 44100 would play the members at double speed.
  fn->SetChannelPitch(id, 1.0f);
  for (const soft::BufferInfo& buffer : soft::Buffers()) {
    if (buffer.playing && buffer.format.channels == 1) EXPECT_EQ(buffer.frequency, 22050u);
  }
}

// A host whose file reading lets the clock run, as a slow disk lets the update thread go on.
std::atomic<std::uint32_t> msToRunOnNextRead{0};
// Where SlowFileGetChar passes its calls on; it has to be set before a table with SlowFileGetChar
// is put in place.
HostServices::FileGetCharFn hostFileGetChar = nullptr;

std::int32_t SlowFileGetChar(void* handle) {
  // exchange takes the waiting time and leaves 0, so the clock runs once, on the first character
  // read after the time was set, and later reads go straight through.
  if (std::uint32_t ms = msToRunOnNextRead.exchange(0)) soft::AdvanceMs(ms);
  return hostFileGetChar(handle);
}

TEST_F(PlayListTest, APlayingListLoadedAgainPlaysItsOldMembersUntilTheNewOnesAreRead) {
  // Different patterns and lengths show which member is heard and where it changes. One round of
  // one and two is 22000 frames, about half a second, so 1500 ms covers three rounds.
  const std::vector<std::int16_t> one = Pattern(13000, 71), two = Pattern(9000, 72), three = Pattern(11000, 73);
  velt_host::AddMemoryFile("one.wav", MakeWavBytes(WavHeader(), ToBytes(one)));
  velt_host::AddMemoryFile("two.wav", MakeWavBytes(WavHeader(), ToBytes(two)));
  velt_host::AddMemoryFile("three.wav", MakeWavBytes(WavHeader(), ToBytes(three)));
  AddText("music.mpl", "one.wav\ntwo.wav\n");
  HostSound* sound = records_->AddSound();
  ASSERT_TRUE(imp_->LoadSound(sound, "music.mpl"));
  HostFunctions* fn = records_->functions();
  ASSERT_TRUE(imp_->InstallFunctions(fn));
  // Drops what was mixed earlier, so that the output taken later starts with the first frame of
  // this play.
  soft::TakeOutput();
  std::int32_t id = fn->PlaySound(sound, 1.0f, 0.0f, 1.0f);
  ASSERT_NE(id, 0);

  // Read again while the clock runs a second and a half: the list on the update thread is the old one.
  AddText("music.mpl", "one.wav\nthree.wav\n");
  HostServices slow = *velt_host::Services();
  hostFileGetChar = slow.FileGetChar;
  slow.FileGetChar = SlowFileGetChar;
  // Both the global pointer and the engine record's pointer are changed, and both are put back
  // below before the checks, as the slow table is a local.
  hostServices = &slow;
  records_->engine()->services = &slow;
  msToRunOnNextRead = 1500;
  LogLines().clear();
  ASSERT_TRUE(imp_->LoadSound(sound, "music.mpl"));
  hostServices = velt_host::Services();
  records_->engine()->services = velt_host::Services();
  EXPECT_EQ(JoinedLog().find("NULL"), std::string::npos) << JoinedLog();
  EXPECT_EQ(MemberNames(sound->sample), (std::vector<std::string>{"one.wav", "three.wav"}));

  std::vector<std::int16_t> heard;
  std::vector<std::int16_t> frames = soft::TakeOutput();
  // The output is interleaved stereo; every second value, from 0 on, is the left side.
  for (std::size_t i = 0; i < frames.size(); i += 2) heard.push_back(frames[i]);
  std::vector<std::int16_t> expected;
  while (expected.size() < heard.size()) {
    expected.insert(expected.end(), one.begin(), one.end());
    expected.insert(expected.end(), two.begin(), two.end());
  }
  expected.resize(heard.size());
  // 1500 ms at 44.1 frames per ms is 66150 frames: proof that the clock really ran during the
  // read, without which the comparison below would say little.
  ASSERT_GE(heard.size(), 1500u * 441u / 10u);
  EXPECT_TRUE(heard == expected) << "first difference at "
                                 << std::mismatch(heard.begin(), heard.end(), expected.begin()).first - heard.begin();
  // The new members follow.
  bool reachedThree = false;
  // The 40 passes are a bound of 2080 ms. One round of one and three is 24000 frames, about 544
  // ms, so three.wav has to come up well within it.
  for (int pass = 0; pass < 40 && !reachedThree; ++pass) {
    soft::AdvanceMs(52);
    Channel* channel = nullptr;
    for (Channel& each : ::channels) {
      if (each.id == id) channel = &each;
    }
    ASSERT_NE(channel, nullptr);
    reachedThree = channel->currentDynSample != nullptr && channel->currentDynSample->name == std::string("three.wav");
  }
  EXPECT_TRUE(reachedThree);
}

// Run under ThreadSanitizer: reading a list again while it plays shares nothing unlocked with the update thread.
TEST_F(PlayListTest, ReadingAPlayingListAgainRacesWithNothing) {
  AddText("race.mpl", "a.wav\nb.wav\nc.wav\n");
  HostSound* sound = records_->AddSound();
  ASSERT_TRUE(imp_->LoadSound(sound, "race.mpl"));
  HostFunctions* fn = records_->functions();
  ASSERT_TRUE(imp_->InstallFunctions(fn));
  // Four plays share the one list sample, which is why its playing count is expected to be 4 at
  // the end.
  for (int n = 0; n < 4; ++n) ASSERT_NE(fn->PlaySound(sound, 1.0f, 0.0f, 1.0f), 0);
  std::atomic<bool> done{false};
  std::thread clock([&] {
    while (!done) soft::AdvanceMs(7);
  });
  // A long ignored line first keeps the reading going while passes run.
  const std::string ignored = "\t" + std::string(20000, 'x') + "\n";
  for (int n = 0; n < 40; ++n) {
    // Odd rounds write three members and even rounds one, so the list grows and shrinks while it
    // plays. The last round is 39, which leaves the three members checked below.
    AddText("race.mpl", ignored + (n % 2 ? "a.wav\nb.wav\nc.wav\n" : "c.wav\n"));
    ASSERT_TRUE(imp_->LoadSound(sound, "race.mpl"));
  }
  done = true;
  clock.join();
  EXPECT_EQ(sound->sample->memberCount, 3);
  EXPECT_EQ(sound->sample->playing, 4);
}


namespace freed_while_read {

// A host whose FileGetChar runs an action before its nth call, as another host thread freeing or
// loading at that moment would.
std::function<void()> action;
// Counts down only while an action is set and includes the call that runs it: with 7, six
// characters are read and the action runs before the seventh.
int callsBeforeAction = 0;
HostServices::FileGetCharFn realGetChar = nullptr;

std::int32_t GetChar(void* handle) {
  if (action && --callsBeforeAction == 0) {
    // The action is moved out and the global cleared before it runs, so a load inside it that
    // comes back through GetChar cannot start it twice. A moved-from std::function has no set
    // state, hence the explicit null.
    std::function<void()> run = std::move(action);
    action = nullptr;
    run();
  }
  return realGetChar(handle);
}

}  // namespace freed_while_read

// What the mixer plays on the left for the first n frames of a play of the sample, centred at full volume.
std::vector<std::int16_t> Heard(Sample* sample, std::size_t frames) {
  // Returns an empty vector if the play does not start, which then differs from any expected
  // output. The final resize cuts what the last 20 ms step, 882 frames at 44100 Hz, added beyond
  // the request.
  soft::TakeOutput();
  std::vector<std::int16_t> left;
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  if (id == 0) return left;
  while (left.size() < frames) {
    soft::AdvanceMs(20);
    std::vector<std::int16_t> out = soft::TakeOutput();
    for (std::size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
  }
  VELT_StopChannel(id);
  left.resize(frames);
  return left;
}

// The parts played one after another and over again, cut to the length wanted. At least one part
// must hold samples, or the loop would not end.
std::vector<std::int16_t> Repeated(const std::vector<std::vector<std::int16_t>>& parts, std::size_t frames) {
  std::vector<std::int16_t> all;
  while (all.size() < frames) {
    for (const std::vector<std::int16_t>& part : parts) all.insert(all.end(), part.begin(), part.end());
  }
  all.resize(frames);
  return all;
}

// A record freed while its list is read (the list's own, or a member's), and perhaps taken at once
// by another load, is never written by the list's publishing: the list is left free, a sound that
// took its record keeps its own data, and a member freed meanwhile is not played.
TEST_F(PlayListTest, ARecordFreedWhileItsListIsReadIsNotPublishedInto) {
  const std::vector<std::int16_t> a = Pattern(3000, 81), b = Pattern(2500, 82), c = Pattern(2000, 83),
                                  w = Pattern(5000, 84);
  velt_host::AddMemoryFile("a.wav", MakeWavBytes(WavHeader(), ToBytes(a)));
  velt_host::AddMemoryFile("b.wav", MakeWavBytes(WavHeader(), ToBytes(b)));
  velt_host::AddMemoryFile("c.wav", MakeWavBytes(WavHeader(), ToBytes(c)));
  velt_host::AddMemoryFile("w.wav", MakeWavBytes(WavHeader(), ToBytes(w)));
  // Blank lines at the end are read after the last member has been loaded and staged.
  const std::string text = "a.wav\nb.wav\nc.wav\n\n\n\n\n\n\n";
  AddText("l.mpl", text);
  // Counted in characters of text: a line takes 6 with its newline, so call 7 reads the b of
  // b.wav, after a.wav was loaded, and call 19 the first blank line after c.wav.
  const int secondLine = 7, afterTheLastMember = 19;
  constexpr std::size_t kFrames = 20000;
  struct Case {
    const char* name;
    int callsBefore;  // FileGetChar calls before the action, the action's own included
    std::function<void(HostSound* sound)> action;
    std::function<void(HostSound* sound, bool loaded)> expect;
  };
  Sample* record = nullptr;
  const Case cases[] = {
      {"the list freed", afterTheLastMember,
       [&](HostSound* sound) {
         // Kept here because the sound's pointer is null by the time expect runs, and the record
         // itself still has to be examined.
         record = sound->sample;
         VELT_FreeSample(record);
       },
       [&](HostSound* sound, bool loaded) {
         EXPECT_FALSE(loaded);
         EXPECT_EQ(sound->sample, nullptr);
         EXPECT_EQ(record->name, nullptr);
         EXPECT_EQ(record->memberCount, 0) << "a free record holds members";
         EXPECT_EQ(record->kind, SAMPLE_NULL);
         EXPECT_EQ(VELT_PlaySample(record, 1.0f, 0.0f, 1.0f, 0), 0) << "a free record plays";
       }},
      {"the list freed and its record taken by a sound", afterTheLastMember,
       [&](HostSound* sound) {
         record = sound->sample;
         VELT_FreeSample(record);
         // The case means something only if the new sound lands in the list's old record, so this
         // is asserted rather than assumed.
         ASSERT_EQ(VELT_LoadSample("w.wav", 0), record) << "the load did not take the list's record";
       },
       [&](HostSound* sound, bool loaded) {
         EXPECT_FALSE(loaded);
         EXPECT_EQ(sound->sample, nullptr);
         EXPECT_EQ(record->kind, SAMPLE_PCM);
         EXPECT_TRUE(Heard(record, kFrames) == Repeated({w}, kFrames)) << "the sound plays what the list read";
       }},
      {"the first member freed and its record taken by the next", secondLine,
       [](HostSound*) { VELT_FreeSample(VELT_LoadSample("a.wav", 0)); },
       [&](HostSound* sound, bool loaded) {
         EXPECT_TRUE(loaded);
         EXPECT_EQ(MemberNames(sound->sample), (std::vector<std::string>{"b.wav", "c.wav"}));
         EXPECT_TRUE(Heard(sound->sample, kFrames) == Repeated({b, c}, kFrames)) << "a member freed meanwhile plays";
       }},
  };
  HostServices hooked = *velt_host::Services();
  freed_while_read::realGetChar = hooked.FileGetChar;
  hooked.FileGetChar = freed_while_read::GetChar;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the store, so each case reads l.mpl and its members afresh and the freed record is
    // the one taken next.
    for (Sample& sample : sampleStore) VELT_FreeSample(&sample);
    HostSound* sound = records_->AddSound();
    ASSERT_NE(sound, nullptr);
    hostServices = &hooked;
    records_->engine()->services = &hooked;
    freed_while_read::callsBeforeAction = c.callsBefore;
    freed_while_read::action = [&c, sound] { c.action(sound); };
    bool loaded = imp_->LoadSound(sound, "l.mpl");
    hostServices = velt_host::Services();
    records_->engine()->services = velt_host::Services();
    // An action still waiting means that the count was never reached and the case has tested
    // nothing.
    EXPECT_FALSE(freed_while_read::action) << "the action never ran";
    c.expect(sound, loaded);
  }
}

}  // namespace
}  // namespace velt_test
