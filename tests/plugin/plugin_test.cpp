/*
 * Drives the plug-in from the host's side, through the virtual methods of SoundImp and through the
 * function table that InstallFunctions fills, and compares the outcome with the engine's channels,
 * its VELT_ getters and the host's log. Most tests add a WAV to memory, load it into a host sound,
 * play it and then act on the id that PlaySound returned. Init and InstallFunctions run in SetUp;
 * the tests of shutdown and failed start undo that themselves. The last test needs neither and
 * calls the methods by slot number.
 */
#include <cmath>
#include <cstdlib>

#include "plugin_fixture.h"

namespace velt_test {
namespace {

constexpr std::uint32_t kPassMs = 52;

class PluginTest : public HostedPluginTest {
 protected:
  void SetUp() override {
    HostedPluginTest::SetUp();
    ASSERT_TRUE(imp_->InstallFunctions(records_->functions()));
    // Points into records_, so it is valid only as long as the fixture keeps those records.
    fn_ = records_->functions();
  }

  // frames counts per channel: the pattern is frames * channels values long, so a stereo file
  // lasts as long as a mono one with the same count.
  HostSound* AddWav(const std::string& name, std::size_t frames, std::uint16_t channels = 1,
                    const velt_host::SoundSettings& settings = velt_host::SoundSettings()) {
    WavHeader header;
    header.channels = channels;
    velt_host::AddMemoryFile(name, MakeWavBytes(header, ToBytes(Pattern(frames * channels))));
    HostSound* sound = records_->AddSound(settings);
    EXPECT_TRUE(imp_->LoadSound(sound, name.c_str()));
    return sound;
  }

  // PlaySound returns 0 when nothing started, so 0 finds no channel here, whatever ids the
  // channels hold.
  static Channel* ChannelOf(std::int32_t id) {
    for (Channel& channel : channels) {
      if (id != 0 && channel.id == id) return &channel;
    }
    return nullptr;
  }

  HostFunctions* fn_ = nullptr;
};

TEST_F(PluginTest, NameAndAvailabilityDoNotNeedInit) {
  EXPECT_TRUE(imp_->IsAvailable());
  EXPECT_STREQ(imp_->GetName(), "Dornik Quornet");
  EXPECT_EQ(imp_->Reserved10(7, 8), 0);
  imp_->Reserved7();
  imp_->Reserved8();
  EXPECT_EQ(GetSoundImpInstance(), imp_);
}

TEST_F(PluginTest, LoadSoundWritesSampleLengthAndDuration) {
  HostSound* sound = AddWav("one-second.wav", 44100, 2);
  // 44100 frames of 2 channels at 2 bytes a sample make 176400 bytes.
  EXPECT_EQ(sound->byteLength, 176400);
  EXPECT_FLOAT_EQ(sound->duration, 1.0f);
  ASSERT_NE(sound->sample, nullptr);

  HostSound* missing = records_->AddSound();
  // Old values are planted so that the zeros below prove the failed load wrote both fields.
  missing->duration = 5.0f;
  missing->byteLength = 5;
  EXPECT_FALSE(imp_->LoadSound(missing, "nowhere.wav"));
  EXPECT_NE(missing->sample, nullptr);
  EXPECT_EQ(missing->duration, 0.0f);
  EXPECT_EQ(missing->byteLength, 0);

  imp_->FreeSound(sound);
  EXPECT_EQ(sound->sample, nullptr);
  imp_->FreeSound(sound);  // already freed: nothing
  imp_->FreeSound(nullptr);
}

TEST_F(PluginTest, SharedSampleFreedThroughOneSoundLeavesTheOtherSafe) {
  HostSound* first = AddWav("shared.wav", 1000);
  HostSound* second = records_->AddSound();
  ASSERT_TRUE(imp_->LoadSound(second, "shared.wav"));
  EXPECT_EQ(first->sample, second->sample);
  std::int32_t id = fn_->PlaySound(second, 1.0f, 0.0f, 1.0f);
  EXPECT_EQ(fn_->GetChannelSound(id), first) << "the first record holding the sample";
  // Both sounds hold the same sample, and freeing it through one ends it for both: the play
  // started through second stops, and second cannot play until it is loaded again. Freeing second
  // afterwards only has to clear its pointer.
  imp_->FreeSound(first);
  EXPECT_FALSE(fn_->IsChannelPlaying(id));
  EXPECT_EQ(fn_->PlaySound(second, 1.0f, 0.0f, 1.0f), 0);
  imp_->FreeSound(second);
  EXPECT_EQ(second->sample, nullptr);
}

TEST_F(PluginTest, PlaySoundDrawsPitchBeforeVolumeAndAppliesTheVariation) {
  velt_host::SoundSettings settings;
  settings.volume = 0.8f;
  settings.volumeVariation = 0.2f;
  settings.pitch = 1.0f;
  settings.pitchVariation = 0.2f;
  HostSound* sound = AddWav("vary.wav", 1000, 1, settings);
  const double k = 1.0 / 32767.0;
  for (unsigned seed : {1u, 7u, 12345u}) {
    SCOPED_TRACE(seed);
    // Seeded twice with the same value: first to learn the two numbers, then so that PlaySound
    // draws the same ones.
    std::srand(seed);
    double r1 = std::rand() % 32768;
    double r2 = std::rand() % 32768;
    std::srand(seed);
    std::int32_t id = fn_->PlaySound(sound, 0.5f, 0.0f, 2.0f);
    Channel* channel = ChannelOf(id);
    ASSERT_NE(channel, nullptr);
    // A draw scaled to 0..1 and centred gives -0.5..0.5; times 0.2 that is at most 0.1 either way,
    // so the pitch lies in (1.0 ± 0.1) * 2.0, or 1.8 to 2.2. The comparison is exact, so the order
    // of the sums and the single rounding to float count too.
    EXPECT_EQ(channel->pitch, static_cast<float>(((r1 * k - 0.5) * 0.2f + 1.0f) * 2.0f));
    EXPECT_EQ(channel->volume, static_cast<float>(((r2 * k - 0.5) * 0.2f + 0.8f) * 0.5f));
    EXPECT_GE(channel->pitch, 1.8f);
    EXPECT_LE(channel->pitch, 2.2f);
  }
  // Both numbers are drawn also without any variation.
  sound->pitchVariation = 0.0f;
  sound->volumeVariation = 0.0f;
  std::srand(3);
  std::rand();
  std::rand();
  int third = std::rand();
  std::srand(3);
  std::int32_t id = fn_->PlaySound(sound, 0.5f, 0.0f, 2.0f);
  EXPECT_EQ(ChannelOf(id)->pitch, 2.0f);
  EXPECT_EQ(ChannelOf(id)->volume, 0.4f);
  // Equal only if the play drew exactly two numbers; one more or fewer would shift the host's
  // later random values.
  EXPECT_EQ(std::rand(), third);
}

TEST_F(PluginTest, InstanceLimitLetsOneMoreThanItsValuePlay) {
  struct Case {
    std::int32_t limit;
    int plays;
  };
  // Limit 2 still lets a sound start while two of it play and refuses the fourth, so three start.
  // StopChannel(-1) then clears the channels for the next case.
  for (const Case c : {Case{0, 1}, Case{2, 3}, Case{-1, 8}}) {
    SCOPED_TRACE(c.limit);
    velt_host::SoundSettings settings;
    settings.instanceLimit = c.limit;
    HostSound* sound = AddWav("limit" + std::to_string(c.limit) + ".wav", 44100, 1, settings);
    int started = 0;
    for (int n = 0; n < 10; ++n) started += fn_->PlaySound(sound, 1.0f, 0.0f, 1.0f) != 0;
    EXPECT_EQ(started, c.plays);
    fn_->StopChannel(-1);
  }
  EXPECT_EQ(fn_->PlaySound(nullptr, 1.0f, 0.0f, 1.0f), 0);
}

TEST_F(PluginTest, ChannelCallbacksReachTheEngine) {
  HostSound* sound = AddWav("c.wav", 44100);
  std::int32_t id = fn_->PlaySound(sound, 1.0f, 0.0f, 1.0f);
  ASSERT_NE(id, 0);
  EXPECT_TRUE(fn_->IsChannelPlaying(id));
  fn_->SetChannelVolume(id, 0.5f);
  EXPECT_EQ(VELT_GetVolume(id), 0.5f);
  fn_->SetChannelPan(id, 0.25f);
  EXPECT_EQ(VELT_GetPan(id), 0.25f);
  fn_->SetChannelPitch(id, 0.5f);
  EXPECT_EQ(VELT_GetPitch(id), 0.5f);
  fn_->SetChannelLoop(id, 1);
  EXPECT_EQ(VELT_GetLoop(id), 1);
  fn_->SetChannelLoop(id, 256);  // the low 8 bits are 0
  EXPECT_EQ(VELT_GetLoop(id), 0);
  fn_->SetChannelPause(id, 0x100);  // the low 8 bits are 0
  EXPECT_EQ(VELT_GetPause(id), 0);
  fn_->SetChannelPause(id, 0x101);
  EXPECT_EQ(VELT_GetPause(id), 1);
  EXPECT_TRUE(fn_->IsChannelPlaying(id)) << "paused counts as playing";
  fn_->SetMasterVolume(0.5f);
  EXPECT_EQ(VELT_GetMasterVolume(), 0.5f);
  fn_->StopChannel(id);
  EXPECT_FALSE(fn_->IsChannelPlaying(id));
  EXPECT_EQ(fn_->GetChannelSound(id), nullptr);
}

TEST_F(PluginTest, GetChannelSoundWarnsWhenNoHostSoundHoldsTheSample) {
  HostSound* sound = AddWav("lost.wav", 44100);
  std::int32_t id = fn_->PlaySound(sound, 1.0f, 0.0f, 1.0f);
  // Remembered so that the sound gets its sample back at the end of the test.
  Sample* sample = sound->sample;
  sound->sample = nullptr;  // the host dropped it without freeing
  velt_host::TakeLog();
  EXPECT_EQ(fn_->GetChannelSound(id), nullptr);
  std::vector<velt_host::LogEntry> log = velt_host::TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].level, 1);
  EXPECT_EQ(log[0].text, "WARNING: GetChannelSound should have returned 'lost.wav'\n");
  sound->sample = sample;
}

TEST_F(PluginTest, FadeTargetsAreClamped) {
  struct Case {
    float target;
    bool stopped;
    float volume;
  };
  HostSound* sound = AddWav("f.wav", 44100);
  // A negative or NaN target fades to silence and stops the channel. From 0 upwards the channel
  // goes on playing, and targets below 0.001 are raised to it.
  for (const Case c : {Case{-1.0f, true, 0.0f}, Case{NAN, true, 0.0f}, Case{0.0f, false, 0.001f},
                       Case{0.0005f, false, 0.001f}, Case{0.5f, false, 0.5f}}) {
    SCOPED_TRACE(c.target);
    sound->sample->playing = 0;
    std::int32_t id = fn_->PlaySound(sound, 1.0f, 0.0f, 1.0f);
    // The file lasts 1000 ms and the passes run 1040 ms; without the loop the sound would end by
    // itself and look like a stopped fade.
    fn_->SetChannelLoop(id, 1);
    fn_->FadeChannel(id, c.target, 0.5f);
    for (int pass = 0; pass < 20; ++pass) soft::AdvanceMs(kPassMs);
    EXPECT_EQ(fn_->IsChannelPlaying(id), !c.stopped);
    if (!c.stopped) EXPECT_EQ(VELT_GetVolume(id), c.volume);
    fn_->StopChannel(-1);
  }
}

TEST_F(PluginTest, SetActiveOnlyWhenTheHostAllowsIt) {
  HostSound* sound = AddWav("a.wav", 44100);
  std::int32_t id = fn_->PlaySound(sound, 1.0f, 0.0f, 1.0f);
  // The setting is changed after Init, so it has to be read at the call to SetActive and not
  // remembered from the start.
  records_->config()->useSetActive = 0;
  imp_->SetActive(false);
  EXPECT_TRUE(engineActive);
  records_->config()->useSetActive = 1;
  imp_->SetActive(false);
  EXPECT_FALSE(engineActive);
  imp_->SetActive(true);
  EXPECT_TRUE(engineActive);
  EXPECT_TRUE(fn_->IsChannelPlaying(id));
}

TEST_F(PluginTest, ShutdownLogsThroughTheHostAtLevelThree) {
  velt_host::TakeLog();
  // TearDown calls Shutdown again after this, so a second call must do no harm.
  imp_->Shutdown();
  std::vector<velt_host::LogEntry> log = velt_host::TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].level, 3);
  EXPECT_EQ(log[0].text, "SoundImp VELT Shutdown.\n");
  // Callbacks that may run before Init or after Shutdown stay quiet.
  EXPECT_FALSE(fn_->IsChannelPlaying(2));
  EXPECT_EQ(fn_->GetChannelSound(2), nullptr);
  fn_->StopChannel(2);
  fn_->FadeChannel(2, 0.0f, 1.0f);
}

TEST_F(PluginTest, InitFailsWhenTheDeviceCannotStart) {
  // SetUp has already started the engine, so it is shut down before the failing start is tried.
  imp_->Shutdown();
  soft::Reset();
  soft::FailCall(soft::Call::DirectSoundCreate, ds::DSERR_NODRIVER);
  EXPECT_FALSE(imp_->Init(records_->engine(), records_->config()));
  HostSound* sound = records_->AddSound();
  velt_host::AddMemoryFile("x.wav", MakeWavBytes(WavHeader(), ToBytes(Pattern(10))));
  // The file is good, so only the engine that did not start can make this load fail. The sound
  // still gets a null sample, which PlaySound answers with 0.
  EXPECT_FALSE(imp_->LoadSound(sound, "x.wav"));
  EXPECT_EQ(sound->sample->kind, SAMPLE_NULL);
  EXPECT_EQ(fn_->PlaySound(sound, 1.0f, 0.0f, 1.0f), 0);
}

}  // namespace
}  // namespace velt_test

namespace velt_test {
namespace {

// The host calls the methods by their place in the table of virtual methods. Called here by
// place, the eleven answer in the host's order, with no destructor slots in front of them.
TEST(SoundImpSlots, MethodsSitInTheHostsSlotOrder) {
  SoundImp* imp = GetSoundImpInstance();
  // Reads the object's first word as the pointer to its table of virtual methods. Calling a slot
  // as a plain function with the object as first argument works where the platform passes this in
  // that way.
  void* const* slots = *reinterpret_cast<void* const* const*>(imp);
  using BoolSlot = bool (*)(SoundImp*);
  using NameSlot = const char* (*)(SoundImp*);
  using VoidSlot = void (*)(SoundImp*);
  using Reserved10Slot = std::int32_t (*)(SoundImp*, std::int32_t, std::int32_t);
  using InstallSlot = bool (*)(SoundImp*, HostFunctions*);
  EXPECT_TRUE(reinterpret_cast<BoolSlot>(slots[0])(imp));
  EXPECT_STREQ(reinterpret_cast<NameSlot>(slots[1])(imp), "Dornik Quornet");
  reinterpret_cast<VoidSlot>(slots[7])(imp);
  reinterpret_cast<VoidSlot>(slots[8])(imp);
  EXPECT_TRUE(reinterpret_cast<InstallSlot>(slots[9])(imp, nullptr));
  EXPECT_EQ(reinterpret_cast<Reserved10Slot>(slots[10])(imp, 5, 6), 0);
}

}  // namespace
}  // namespace velt_test
