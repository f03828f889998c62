// Underruns as the engine meets them: none while the update thread keeps up, in every output
// format, and exactly the halves heard again when refills fail for longer than a half.
#include <algorithm>
#include <cmath>

#include "engine/channels.h"
#include "engine_fixture.h"
#include "tests/support/ogg_encoder.h"

namespace velt_test {
namespace {

constexpr std::uint32_t kPassMs = 52;

class UnderrunTest : public PlaybackTest {
 protected:
  void Restart(std::int32_t rate) {
    VELT_ShutdownAudio();
    FreshWorld();
    ASSERT_TRUE(Start(rate, kChannels));
    soft::TakeOutput();
  }
  static void Run(std::uint32_t ms) {
    for (std::uint32_t t = 0; t < ms; t += kPassMs) soft::AdvanceMs(std::min(kPassMs, ms - t));
  }
};

// Sources at up to twice the output rate, so a half lasts at least 125 ms: over two passes.
TEST_F(UnderrunTest, NoneWhileTheUpdateThreadKeepsUpAtEveryRate) {
  for (const std::int32_t rate : {11025, 22050, 44100, 48000}) {
    SCOPED_TRACE(rate);
    Restart(rate);
    const std::string tag = std::to_string(rate);
    Sample* mono = LoadWav("mono" + tag + ".wav", Pattern(static_cast<std::size_t>(rate) * 3 / 2), 1,
                           static_cast<std::uint32_t>(rate));
    Sample* stereo = LoadWav("stereo" + tag + ".wav", Pattern(static_cast<std::size_t>(rate) * 2, 7), 2, 22050);
    velt_host::AddMemoryFile("stream" + tag + ".ogg", EncodeOggVorbis(Tone(3 * 22050, 2, 22050, 440.0), 2, 22050));
    Sample* streamed = VELT_LoadSample(("stream" + tag + ".ogg").c_str(), LOAD_STREAMED);
    ASSERT_NE(streamed, nullptr);
    EXPECT_NE(VELT_PlaySample(mono, 1.0f, 0.0f, 1.0f, 1), 0);
    EXPECT_NE(VELT_PlaySample(mono, 0.7f, -0.5f, 1.9f, 0), 0);
    EXPECT_NE(VELT_PlaySample(stereo, 1.0f, 0.3f, 0.6f, 1), 0);
    EXPECT_NE(VELT_PlaySample(streamed, 0.8f, 0.0f, 1.0f, 1), 0);
    Run(8000);
    EXPECT_EQ(soft::Underruns(), 0u);
  }
}

TEST_F(UnderrunTest, RefillsFailingForLongerThanAHalfCountTheHalvesHeardAgain) {
  struct Case {
    std::int32_t rate;
    std::uint16_t channels;
  };
  for (const Case c : {Case{44100, 1}, Case{48000, 2}, Case{22050, 1}, Case{11025, 2}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    Restart(c.rate);
    const std::size_t frames = static_cast<std::size_t>(c.rate) * 8;
    Sample* sample = LoadWav("long.wav", Pattern(frames * c.channels, 3), c.channels, static_cast<std::uint32_t>(c.rate));
    ASSERT_NE(VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0), 0);
    Run(1200);
    // Every pass retries the due fill once; failing for 1.5 halves of passes makes it that late.
    const double halfSeconds = static_cast<double>(channelBufferBytes) / 2 / (2 * c.channels) / c.rate;
    const auto failures = static_cast<std::uint32_t>(std::ceil(halfSeconds * 1.5 / (kPassMs / 1000.0)));
    // Not "buffer lost": the engine restores a lost buffer and locks it again in the same pass.
    soft::FailCall(soft::Call::Lock, ds::DSERR_INVALIDCALL, soft::CallCount(soft::Call::Lock) + 1, failures);
    Run(4000);
    const std::uint64_t underruns = soft::Underruns();
    EXPECT_GE(underruns, 1u);

    // The witness: half-buffer blocks of the output equal to the block one buffer earlier.
    std::vector<std::int16_t> left, right;
    TakeSides(&left, &right);
    const std::size_t halfFrames = static_cast<std::size_t>(channelBufferBytes) / 2 / (2u * c.channels);
    std::uint64_t repeated = 0;
    for (std::size_t block = 2; (block + 1) * halfFrames <= left.size(); ++block) {
      const auto at = left.begin() + static_cast<std::ptrdiff_t>(block * halfFrames);
      const auto lapBefore = at - static_cast<std::ptrdiff_t>(2 * halfFrames);
      if (std::equal(at, at + static_cast<std::ptrdiff_t>(halfFrames), lapBefore)) ++repeated;
    }
    EXPECT_EQ(repeated, underruns);
  }
}

}  // namespace
}  // namespace velt_test

namespace velt_test {
namespace {

class JitteredUnderrunTest : public UnderrunTest {
 protected:
  Sample* List(const std::string& name, const std::vector<Sample*>& members) {
    Sample* list = VELT_LoadSample(name.c_str(), LOAD_NULL);
    list->kind = SAMPLE_DYNAMIC;
    list->channels = members.front()->channels;
    list->bits = 16;
    list->rate = members.front()->rate;
    list->memberCount = 0;
    for (Sample* member : members) list->members[list->memberCount++] = member;
    return list;
  }
  Sample* Streamed(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    velt_host::AddMemoryFile(name, bytes);
    return VELT_LoadSample(name.c_str(), LOAD_STREAMED);
  }
};

// A half must outlast the update pass's pause even when the scheduler wakes the thread late: at a
// low output rate a buffer of twice the rate in bytes holds only a few tens of milliseconds of
// 48 kHz content. Every kind of play, alone, at every output rate a host may pass, with each pause
// of the update thread ending up to 25 ms late.
TEST_F(JitteredUnderrunTest, NoneAtAnyOutputRateWithTheUpdatePassWokenUpTo25MsLate) {
  constexpr std::uint32_t kContentRate = 48000;
  const std::vector<std::uint8_t> oggMono = EncodeOggVorbis(Tone(kContentRate * 2, 1, kContentRate, 330.0), 1, kContentRate);
  const std::vector<std::uint8_t> oggStereo = EncodeOggVorbis(Tone(kContentRate * 2, 2, kContentRate, 440.0), 2, kContentRate);
  const std::vector<std::uint8_t> oggShort = EncodeOggVorbis(Tone(kContentRate / 2, 2, kContentRate, 550.0), 2, kContentRate);
  enum class Kind { kPcmMono, kPcmStereo, kPcmSlow, kOggMono, kOggStereo, kPcmList, kOggList };
  const struct {
    Kind kind;
    const char* name;
  } kinds[] = {{Kind::kPcmMono, "PCM mono"},     {Kind::kPcmStereo, "PCM stereo"},   {Kind::kPcmSlow, "PCM 22050 Hz stereo"},
               {Kind::kOggMono, "Ogg mono"},     {Kind::kOggStereo, "Ogg stereo"},   {Kind::kPcmList, "list of PCM members"},
               {Kind::kOggList, "list of Ogg members"}};
  for (const std::int32_t rate : {100, 1000, 8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 100000}) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(testing::Message() << rate << " Hz output, " << k.name);
      Restart(rate);
      soft::JitterSleeps(25, static_cast<std::uint32_t>(rate));
      Sample* sample = nullptr;
      switch (k.kind) {
        case Kind::kPcmMono: sample = LoadWav("m.wav", Pattern(kContentRate * 2), 1, kContentRate); break;
        case Kind::kPcmStereo: sample = LoadWav("s.wav", Pattern(kContentRate * 4, 2), 2, kContentRate); break;
        case Kind::kPcmSlow: sample = LoadWav("slow.wav", Pattern(22050 * 4, 3), 2, 22050); break;
        case Kind::kOggMono: sample = Streamed("m.ogg", oggMono); break;
        case Kind::kOggStereo: sample = Streamed("s.ogg", oggStereo); break;
        case Kind::kPcmList:
          sample = List("p.mpl", {LoadWav("p0.wav", Pattern(kContentRate, 4), 2, kContentRate),
                                  LoadWav("p1.wav", Pattern(kContentRate, 5), 2, kContentRate),
                                  LoadWav("p2.wav", Pattern(kContentRate, 6), 2, kContentRate)});
          break;
        case Kind::kOggList:
          sample = List("o.mpl", {Streamed("o0.ogg", oggShort), Streamed("o1.ogg", oggShort), Streamed("o2.ogg", oggShort)});
          break;
      }
      ASSERT_NE(sample, nullptr);
      const std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
      ASSERT_NE(id, 0);
      Run(4000);
      EXPECT_EQ(soft::Underruns(), 0u);
      EXPECT_EQ(VELT_GetChannelState(id), 1) << "still playing";
    }
  }
}

}  // namespace
}  // namespace velt_test
