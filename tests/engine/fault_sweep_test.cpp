// Every fault the plug-in's surroundings can give it, one at a time at every place it can happen:
// each DirectSound call failing at each of its calls through start-up, playback, controls,
// switches and shutdown; the host's file services misbehaving; each heap allocation of the engine
// failing. Each case runs one scenario through the plug-in as the game drives it; it must not
// crash, leak (LeakSanitizer, in the sanitizer builds) or keep anything after the shutdown, and
// it either keeps playing or has said why in its log.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "engine_fixture.h"
#include "host/host_engine.h"
#include "tests/support/ogg_encoder.h"

SoundImp* GetSoundImpInstance();

namespace velt_test {
namespace {

using Bytes = std::vector<std::uint8_t>;


Bytes Wav(std::uint16_t channels, std::uint32_t rate, std::size_t frames, std::uint32_t seed) {
  WavHeader header;
  header.channels = channels;
  header.rate = rate;
  return MakeWavBytes(header, ToBytes(Pattern(frames * channels, seed)));
}
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

void AddScenarioFiles() {
  velt_host::AddMemoryFile("tone.wav", Wav(1, 44100, 20000, 1));
  velt_host::AddMemoryFile("pair.wav", Wav(2, 22050, 8000, 2));
  velt_host::AddMemoryFile("short.ogg", EncodeOggVorbis(Tone(5000, 1, 44100, 440.0), 1, 44100));
  velt_host::AddMemoryFile("long.ogg", EncodeOggVorbis(Tone(70000, 2, 44100, 330.0), 2, 44100));
  velt_host::AddMemoryFile("m1.wav", Wav(2, 44100, 3000, 3));
  velt_host::AddMemoryFile("m2.wav", Wav(2, 44100, 5000, 4));
  velt_host::AddMemoryFile("list.mpl", Text("m1.wav\nm2.wav\n"));
  velt_host::AddMemoryFile("list2.mpl", Text("m2.wav\r\nm1.wav\r\nm2.wav\r\n"));
  velt_host::AddMemoryFile("probe.wav", Wav(1, 44100, 30000, 9));
}

enum SoundIndex { kTone, kPair, kShort, kLong, kList, kList2, kProbe, kSoundCount };
const char* const kSoundNames[kSoundCount] = {"tone.wav", "pair.wav", "short.ogg", "long.ogg",
                                              "list.mpl", "list2.mpl", "probe.wav"};

// What a case saw.
struct Outcome {
  bool started = false;
  bool probeHeard = false;  // a play started after the faults is heard
};

class FaultSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELT_SetLogFunction(CaptureLog);
  }
  void TearDown() override {
    StopFailingAllocations();
    VELT_SetLogFunction(PrintLog);
    hostServices = nullptr;
  }

  // Start-up, playback of each kind, every control, every switch kind, a free while playing,
  // a probe play, shutdown; services replaces the host's file services when given.
  Outcome RunScenario(const std::function<void()>& armFaults, HostServices* services = nullptr) {
    FreshWorld();
    LogLines().clear();
    velt_host::ResetServices();
    velt_host::UseMemoryFiles();
    AddScenarioFiles();
    velt_host::HostRecords records(services != nullptr ? services : velt_host::Services(), 44100, 12, true);
    SoundImp* imp = GetSoundImpInstance();
    HostFunctions* fn = records.functions();
    Outcome outcome;
    armFaults();
    outcome.started = imp->Init(records.engine(), records.config());
    if (outcome.started) {
      imp->InstallFunctions(fn);
      HostSound* sounds[kSoundCount];
      for (int index = 0; index < kSoundCount; ++index) {
        sounds[index] = records.AddSound();
        imp->LoadSound(sounds[index], kSoundNames[index]);
      }
      VELT_FunctionTable* table = VELT_GetFunctionTable();
      std::int32_t tone = fn->PlaySound(sounds[kTone], 1.0f, 0.0f, 1.0f);
      std::int32_t stream = fn->PlaySound(sounds[kLong], 1.0f, 0.5f, 1.0f);
      std::int32_t shortOgg = fn->PlaySound(sounds[kShort], 1.0f, -0.5f, 1.2f);
      std::int32_t list = fn->PlaySound(sounds[kList], 1.0f, 0.0f, 1.0f);
      fn->PlaySound(sounds[kPair], 0.7f, 0.0f, 0.8f);
      soft::AdvanceMs(160);
      fn->SetChannelVolume(tone, 0.5f);
      fn->SetChannelPan(tone, -0.5f);
      fn->SetChannelPitch(tone, 1.5f);
      fn->SetChannelLoop(tone, 1);
      fn->SetChannelPause(stream, 1);
      soft::AdvanceMs(60);
      fn->SetChannelPause(stream, 0);
      fn->FadeChannel(tone, 0.2f, 0.3f);
      fn->FadeChannel(shortOgg, 0.0f, 0.2f);
      fn->SetMasterVolume(0.8f);
      imp->SetActive(false);
      soft::AdvanceMs(60);
      imp->SetActive(true);
      soft::AdvanceMs(110);
      table->DynSwitchSample(list, sounds[kList2]->sample, 1, 4);
      soft::AdvanceMs(110);
      table->DynSwitchSample(list, sounds[kList]->sample, 0, 8);
      soft::AdvanceMs(160);
      table->DynSwitchSample(list, sounds[kList2]->sample, 0, 8 | 128);
      soft::AdvanceMs(110);
      table->DynSwitchSample(list, sounds[kList]->sample, 0, 32);
      soft::AdvanceMs(110);
      table->DynSwitchSample(list, sounds[kList2]->sample, 0, 0);
      soft::AdvanceMs(160);
      imp->FreeSound(sounds[kTone]);
      imp->FreeSound(sounds[kList2]);
      soft::AdvanceMs(60);
      fn->StopChannel(-1);
      fn->SetMasterVolume(1.0f);
      // The fault may hit the probe's own start: the one after it must then be heard.
      for (int attempt = 0; attempt < 2 && !outcome.probeHeard; ++attempt) {
        soft::TakeOutput();
        if (fn->PlaySound(sounds[kProbe], 1.0f, 0.0f, 1.0f) == 0) continue;
        soft::AdvanceMs(330);
        for (std::int16_t value : soft::TakeOutput()) outcome.probeHeard = outcome.probeHeard || value != 0;
        fn->StopChannel(-1);
      }
    }
    imp->Shutdown();
    StopFailingAllocations();
    ExpectAllGivenBack();
    return outcome;
  }

  static void ExpectAllGivenBack() {
    EXPECT_EQ(soft::LiveBuffers(), 0);
    EXPECT_EQ(soft::LiveDevices(), 0);
    EXPECT_EQ(soft::OpenLibraryHandles(), 0);
    EXPECT_EQ(velt_host::OpenHandleCount(), 0);
    EXPECT_FALSE(engineInitialised);
    for (const Channel& channel : channels) EXPECT_EQ(channel.oggStarted, 0) << "a decoder left open";
    for (const Sample& sample : sampleStore) EXPECT_EQ(sample.name, nullptr) << "a sample outlived the shutdown";
  }

  static bool Logged(const char* text) { return JoinedLog().find(text) != std::string::npos; }
};

struct CallKind {
  soft::Call call;
  const char* name;
  ds::HRESULT code;
};
const CallKind kCallKinds[] = {
    {soft::Call::DirectSoundCreate, "DirectSoundCreate", ds::DSERR_NODRIVER},
    {soft::Call::SetCooperativeLevel, "SetCooperativeLevel", ds::DSERR_INVALIDPARAM},
    {soft::Call::CreateSoundBuffer, "CreateSoundBuffer", ds::DSERR_OUTOFMEMORY},
    {soft::Call::SetFormat, "SetFormat", ds::DSERR_BADFORMAT},
    {soft::Call::Lock, "Lock", ds::DSERR_BUFFERLOST},
    {soft::Call::GetCurrentPosition, "GetCurrentPosition", ds::DSERR_BUFFERLOST},
    {soft::Call::Unlock, "Unlock", ds::DSERR_INVALIDPARAM},
    {soft::Call::Play, "Play", ds::DSERR_BUFFERLOST},
    {soft::Call::Stop, "Stop", ds::DSERR_INVALIDCALL},
    {soft::Call::SetCurrentPosition, "SetCurrentPosition", ds::DSERR_INVALIDPARAM},
    {soft::Call::SetFrequency, "SetFrequency", ds::DSERR_INVALIDPARAM},
    {soft::Call::SetPan, "SetPan", ds::DSERR_CONTROLUNAVAIL},
    {soft::Call::SetVolume, "SetVolume", ds::DSERR_CONTROLUNAVAIL},
    {soft::Call::Restore, "Restore", ds::DSERR_BUFFERLOST},
    {soft::Call::GetStatus, "GetStatus", ds::DSERR_INVALIDCALL},
};

// One failing call at every position a clean run makes that call, then a failure that lasts from
// the first, middle and last position on.
TEST_F(FaultSweepTest, EveryDirectSoundCallFailingAtEveryPosition) {
  Outcome clean = RunScenario([] {});
  ASSERT_TRUE(clean.started);
  ASSERT_TRUE(clean.probeHeard);
  std::uint32_t calls[soft::kCallKinds];
  for (const CallKind& kind : kCallKinds) calls[static_cast<int>(kind.call)] = soft::CallCount(kind.call);
  int swept = 0;
  for (const CallKind& kind : kCallKinds) {
    std::uint32_t made = calls[static_cast<int>(kind.call)];
    for (std::uint32_t nth = 1; nth <= made; ++nth) {
      SCOPED_TRACE(std::string(kind.name) + " failing at call " + std::to_string(nth) + " of " + std::to_string(made));
      Outcome outcome = RunScenario([&] { soft::FailCall(kind.call, kind.code, nth, 1); });
      ++swept;
      // A start that fails says why; one that goes on keeps playing once the fault has passed.
      if (!outcome.started) {
        EXPECT_TRUE(Logged("VELT DirectSound error: '")) << JoinedLog();
      } else {
        EXPECT_TRUE(outcome.probeHeard);
      }
    }
    for (std::uint32_t nth : {1u, (made + 1) / 2, made}) {
      if (nth == 0) continue;
      SCOPED_TRACE(std::string(kind.name) + " failing from call " + std::to_string(nth) + " on");
      Outcome outcome = RunScenario([&] { soft::FailCall(kind.call, kind.code, nth, soft::kEveryCallFromNth); });
      ++swept;
      if (!outcome.started) {
        EXPECT_TRUE(Logged("VELT DirectSound error: '")) << JoinedLog();
      }
    }
  }
  std::printf("[ swept    ] %d DirectSound fault points\n", swept);
}

// Every heap allocation of the engine failing in turn.
TEST_F(FaultSweepTest, EveryEngineAllocationFailing) {
  // A clean run counts them.
  RunScenario([] { FailAllocation(0); });
  std::uint32_t made = AllocationCount();
  ASSERT_GT(made, 0u);
  for (std::uint32_t nth = 1; nth <= made + 1; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(made) + " failing");
    Outcome outcome = RunScenario([&] { FailAllocation(nth); });
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.probeHeard || Logged("out of memory")) << JoinedLog();
  }
  std::printf("[ swept    ] %u allocation fault points\n", made + 1);
}

// ---- The host's file services misbehaving ------------------------------------------------------

enum class FileFault {
  kNullHandle,      // FileOpen finds nothing
  kSizeZero,        // FileOpen reports 0 bytes
  kSizeNegative,    // FileOpen reports a negative size
  kSizeLarger,      // FileOpen reports more bytes than the file has
  kSizeSmaller,     // FileOpen reports half the bytes
  kShortRead,       // FileRead reads half of what was asked and says so
  kReadFails,       // FileRead reads nothing and returns -1
  kReadLies,        // FileRead reads nothing and returns the count asked for
  kGetCharFails,    // FileGetChar fails after a few characters
  kSeekFails,       // FileSeek fails and moves nothing
  kTellFails,       // FileTell returns -1
};

struct FaultyServices {
  static HostServices* Table(FileFault fault, std::int32_t getCharsBeforeFailing = 3) {
    static HostServices table;
    table = *velt_host::Services();
    State() = {fault, getCharsBeforeFailing, 0};
    table.FileOpen = Open;
    table.FileRead = Read;
    table.FileGetChar = GetChar;
    table.FileSeek = Seek;
    table.FileTell = Tell;
    return &table;
  }
  struct Settings {
    FileFault fault;
    std::int32_t charsLeft;
    std::int32_t unused;
  };
  static Settings& State() {
    static Settings settings;
    return settings;
  }
  static HostServices* Real() { return velt_host::Services(); }
  static void* Open(const char* name, const char* mode, std::int32_t* sizeBytes) {
    if (State().fault == FileFault::kNullHandle) return nullptr;
    void* handle = Real()->FileOpen(name, mode, sizeBytes);
    if (handle == nullptr || sizeBytes == nullptr) return handle;
    switch (State().fault) {
      case FileFault::kSizeZero: *sizeBytes = 0; break;
      case FileFault::kSizeNegative: *sizeBytes = -5; break;
      case FileFault::kSizeLarger: *sizeBytes += 100000; break;
      case FileFault::kSizeSmaller: *sizeBytes /= 2; break;
      default: break;
    }
    return handle;
  }
  static std::int32_t Read(void* destination, std::int32_t bytes, void* handle) {
    switch (State().fault) {
      case FileFault::kShortRead: return Real()->FileRead(destination, bytes / 2, handle);
      case FileFault::kReadFails: return -1;
      case FileFault::kReadLies: return bytes;
      default: return Real()->FileRead(destination, bytes, handle);
    }
  }
  static std::int32_t GetChar(void* handle) {
    if (State().fault == FileFault::kGetCharFails && State().charsLeft-- <= 0) return -1;
    return Real()->FileGetChar(handle);
  }
  static std::int32_t Seek(void* handle, std::int32_t position, std::int32_t origin) {
    if (State().fault == FileFault::kSeekFails) return -1;
    return Real()->FileSeek(handle, position, origin);
  }
  static std::int32_t Tell(void* handle) {
    if (State().fault == FileFault::kTellFails) return -1;
    return Real()->FileTell(handle);
  }
};

TEST_F(FaultSweepTest, HostFileServicesMisbehaving) {
  struct Case {
    FileFault fault;
    std::int32_t chars;
    const char* name;
  };
  const Case cases[] = {
      {FileFault::kNullHandle, 0, "null handle"},       {FileFault::kSizeZero, 0, "size 0"},
      {FileFault::kSizeNegative, 0, "negative size"},   {FileFault::kSizeLarger, 0, "size too large"},
      {FileFault::kSizeSmaller, 0, "size too small"},   {FileFault::kShortRead, 0, "short reads"},
      {FileFault::kReadFails, 0, "failing reads"},      {FileFault::kReadLies, 0, "reads that read nothing"},
      {FileFault::kGetCharFails, 0, "FileGetChar failing at once"},
      {FileFault::kGetCharFails, 3, "FileGetChar failing mid-line"},
      {FileFault::kGetCharFails, 7, "FileGetChar failing at a line end"},
      {FileFault::kGetCharFails, 9, "FileGetChar failing in the second line"},
      {FileFault::kSeekFails, 0, "failing seeks"},      {FileFault::kTellFails, 0, "failing tells"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = RunScenario([] {}, FaultyServices::Table(c.fault, c.chars));
    EXPECT_TRUE(outcome.started);
    // Unreadable files load as silent samples and say so; the probe itself is read the same way.
    if (c.fault == FileFault::kNullHandle) {
      EXPECT_TRUE(Logged(" File not found:")) << JoinedLog();
    }
  }
}

}  // namespace
}  // namespace velt_test

namespace velt_test {
namespace {

class AllocationFaultTest : public PlaybackTest {
 protected:
  void TearDown() override {
    StopFailingAllocations();
    PlaybackTest::TearDown();
  }
};

// Found by the allocation sweep: a record whose name could not be copied counted as free, and
// the data loaded into it was never freed.
TEST_F(AllocationFaultTest, ANameThatCannotBeCopiedGivesTheSharedSilentSample) {
  velt_host::AddMemoryFile("tone.wav", Wav(1, 44100, 2000, 1));
  FailAllocation(1);
  Sample* sample = VELT_LoadSample("tone.wav", 0);
  StopFailingAllocations();
  EXPECT_EQ(sample, &fallbackSample);
  EXPECT_EQ(sample->channels, 0);
  EXPECT_EQ(JoinedLog(), " out of memory\n");
  for (const Sample& each : sampleStore) EXPECT_EQ(each.name, nullptr);
  EXPECT_EQ(velt_host::OpenCount("tone.wav"), 0);
}

TEST_F(AllocationFaultTest, DataThatCannotBeHadIsRefusedAsOutOfMemory) {
  velt_host::AddMemoryFile("tone.wav", Wav(1, 44100, 2000, 1));
  FailAllocation(2);  // the name is the first allocation, the data the second
  Sample* sample = VELT_LoadSample("tone.wav", 0);
  StopFailingAllocations();
  EXPECT_EQ(sample->channels, 0);
  EXPECT_EQ(sample->data, nullptr);
  EXPECT_EQ(JoinedLog(), " 44100/16/1 WAV (0.05s) out of memory FAILED\n");
}

}  // namespace
}  // namespace velt_test
