#include <map>

#include "plugin/play_list.h"
#include "plugin_fixture.h"

namespace velt_test {
namespace {

// A host whose open files share one read position, as one stream over a packed archive does:
// opening a file starts it at 0, and reading any handle moves the one position.
namespace shared_position {

std::map<std::string, std::vector<std::uint8_t>> files;
std::int64_t position = 0;

const std::vector<std::uint8_t>* FileOf(void* handle) { return static_cast<const std::vector<std::uint8_t>*>(handle); }

void* Open(const char* name, const char* /*mode*/, std::int32_t* sizeBytes) {
  auto it = files.find(name);
  if (it == files.end()) return nullptr;
  position = 0;
  if (sizeBytes != nullptr) *sizeBytes = static_cast<std::int32_t>(it->second.size());
  return &it->second;
}
void Close(void* /*handle*/) {}
std::int32_t Read(void* destination, std::int32_t bytes, void* handle) {
  const std::vector<std::uint8_t>& file = *FileOf(handle);
  std::int32_t count = 0;
  for (; count < bytes && position < static_cast<std::int64_t>(file.size()); ++count, ++position) {
    static_cast<std::uint8_t*>(destination)[count] = file[static_cast<std::size_t>(position)];
  }
  return count;
}
std::int32_t GetChar(void* handle) {
  const std::vector<std::uint8_t>& file = *FileOf(handle);
  if (position >= static_cast<std::int64_t>(file.size())) return -1;
  return file[static_cast<std::size_t>(position++)];
}
std::int32_t Seek(void* handle, std::int32_t to, std::int32_t origin) {
  std::int64_t base = origin == 0 ? 0 : origin == 1 ? position : static_cast<std::int64_t>(FileOf(handle)->size());
  position = base + to;
  return 0;
}
std::int32_t Tell(void* /*handle*/) { return static_cast<std::int32_t>(position); }

}  // namespace shared_position

class PlayListTest : public HostedPluginTest {
 protected:
  void SetUp() override {
    HostedPluginTest::SetUp();
    LogLines().clear();
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) AddWav(name, 1, 44100);
  }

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
    std::string name = "list" + std::to_string(n++) + ".mpl";
    AddText(name, c.text);
    HostSound* sound = records_->AddSound();
    EXPECT_TRUE(imp_->LoadSound(sound, name.c_str()));
    ASSERT_NE(sound->sample, nullptr);
    EXPECT_EQ(sound->sample->kind, SAMPLE_DYNAMIC);
    EXPECT_EQ(MemberNames(sound->sample), c.members);
    EXPECT_EQ(sound->byteLength, 0);
    EXPECT_EQ(sound->duration, 0.0f);
    EXPECT_EQ(sound->sample->channels, c.members.empty() ? 2 : 1);
  }
}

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
  ASSERT_TRUE(imp_->LoadSound(records_->AddSound(), "inner.mpl"));
  AddText("outer.mpl", "a.wav\ninner.mpl\nb.wav\n");
  AddText("first.mpl", "inner.mpl\nc.wav\n");
  AddText("self.mpl", "self.mpl\na.wav\n");
  AddText("late-self.mpl", "a.wav\nlate-self.mpl\nb.wav\n");
  AddText("x.mpl", "a.wav\ny.mpl\n");
  AddText("y.mpl", "b.wav\nx.mpl\n");
  struct Case {
    const char* name;
    std::vector<std::string> members;
    const char* refused;
  };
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
    for (int pass = 0; pass < 20; ++pass) soft::AdvanceMs(52);
    EXPECT_EQ(JoinedLog().find("Strange format!"), std::string::npos);
    fn->StopChannel(id);
  }
}

// Loading a member reads another file through the host; the reader must go back to its place.
TEST_F(PlayListTest, ReadingGoesOnWhereTheLineEndedAfterAMemberWasLoaded) {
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
  std::string text = "one.wav\ntwo.wav\nthree.wav\n";
  shared_position::files["shared.mpl"] = std::vector<std::uint8_t>(text.begin(), text.end());
  HostServices* saved = hostServices;
  hostServices = &shared;
  HostSound* sound = records_->AddSound();
  bool loaded = imp_->LoadSound(sound, "shared.mpl");
  hostServices = saved;
  shared_position::files.clear();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(MemberNames(sound->sample), (std::vector<std::string>{"one.wav", "two.wav", "three.wav"}));
}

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
  EXPECT_EQ(log[0].rfind("Play list line longer than 511 characters skipped", 0), 0u);
}

TEST_F(PlayListTest, TheStoresFallbackRecordNeverBecomesAPlayList) {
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
  fn->SetChannelPitch(id, 1.0f);
  for (const soft::BufferInfo& buffer : soft::Buffers()) {
    if (buffer.playing && buffer.format.channels == 1) EXPECT_EQ(buffer.frequency, 22050u);
  }
}

}  // namespace
}  // namespace velt_test
