// What the software DirectSound's mixer puts out, sample by sample.
#include <cmath>
#include <cstdint>
#include <vector>

#include "soft_fixture.h"

namespace {

using soft_test::BytesOf;
using soft_test::Pcm;

// Plays buffers with known samples through the mixer and compares the rendered output with values
// worked out in the test. A test fills a buffer, sets its controls, calls Play, moves the virtual
// clock with AdvanceMs and collects interleaved left and right samples with TakeOutput. Rendering
// follows the clock, so at 44100 Hz an advance of 10 ms yields 441 frames, or 882 values.
// TakeOutput hands over what was rendered since the last take, so leftovers must be drained before
// a new comparison. The table-driven tests call Restart for each row, which keeps one row's
// buffers out of the next row's sum.
class Mixer : public soft_test::SoftDirectSound {};

TEST_F(Mixer, EqualRatesAtNeutralControlsCopyEveryInputSample) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint16_t bits;
  };
  const Case cases[] = {{"16-bit mono", 1, 16}, {"16-bit stereo", 2, 16}, {"8-bit mono", 1, 8}, {"8-bit stereo", 2, 8}};
  constexpr std::uint32_t kFrames = 441;  // 10 ms, so one advance plays the buffer exactly once
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    std::vector<std::uint8_t> bytes;
    std::vector<std::int16_t> expected;  // interleaved stereo
    std::vector<std::int16_t> samples16;
    std::vector<std::uint8_t> samples8;
    for (std::uint32_t i = 0; i < kFrames * c.channels; ++i) {
      // The multiplier is odd, so the values do not repeat within 65536 steps, and they jump
      // across the whole signed 16-bit range. They start at -32768 for i = 0 and -24849 for i = 1.
      const std::int32_t value = static_cast<std::int32_t>((i * 7919u) % 65536u) - 32768;
      if (c.bits == 16) {
        samples16.push_back(static_cast<std::int16_t>(value));
      } else {
        // 8-bit PCM is unsigned with its middle at 128, so the signed high byte is shifted up:
        // -24849 >> 8 is -98, which is stored as 30.
        samples8.push_back(static_cast<std::uint8_t>((value >> 8) + 128));
      }
      // The low byte is lost in 8-bit input, so the mixer can only give back the high byte times
      // 256: the stored 30 comes out as -98 * 256 = -25088.
      const std::int16_t out = static_cast<std::int16_t>(c.bits == 16 ? value : (value >> 8) * 256);
      expected.push_back(out);
      // A mono sample is heard on both sides, so it is expected twice and both layouts end up with
      // 882 values.
      if (c.channels == 1) expected.push_back(out);
    }
    bytes = c.bits == 16 ? BytesOf(samples16) : BytesOf(samples8);
    ds::Buffer* buffer = Make(Pcm(c.channels, c.bits), bytes);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    soft::AdvanceMs(10);
    EXPECT_EQ(soft::TakeOutput(), expected);
  }
}

TEST_F(Mixer, VolumeAndPanAttenuateEachSideInHundredthsOfADecibel) {
  struct Case {
    std::int32_t volume;
    std::int32_t pan;
    double leftGain;
    double rightGain;
  };
  // A gain is 10 to the power of hundredths / 2000, so -600 gives 0.501187 and -2000 gives 0.1.
  // Positive pan lowers the left side, negative pan the right, and the other side keeps its level.
  // Pan multiplies with volume: in the last row the left gain is 0.501187 * 0.501187 = 0.251189.
  const Case cases[] = {
      {0, 0, 1.0, 1.0},
      {-600, 0, 0.501187, 0.501187},
      {-2000, 0, 0.1, 0.1},
      {-10000, 0, 0.0, 0.0},
      {0, 600, 0.501187, 1.0},
      {0, -600, 1.0, 0.501187},
      {0, 10000, 0.0, 1.0},
      {0, -10000, 1.0, 0.0},
      {-600, 600, 0.251189, 0.501187},
  };
  constexpr std::int16_t kLevel = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume " << c.volume << ", pan " << c.pan);
    Restart();
    // The buffer holds 882 mono frames, twice what 10 ms plays. With 441 the cursor would wrap to
    // 0 and look as if it had never moved.
    ds::Buffer* buffer = Make(Pcm(1), BytesOf(std::vector<std::int16_t>(882, kLevel)));
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->SetVolume(c.volume), ds::DS_OK);
    ASSERT_EQ(buffer->SetPan(c.pan), ds::DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    soft::AdvanceMs(10);
    const std::vector<std::int16_t> output = soft::TakeOutput();
    ASSERT_EQ(output.size(), 441u * 2);
    for (std::size_t frame = 0; frame < 441; ++frame) {
      // The table's gains are rounded to six places, so one step of tolerance is allowed; the next
      // test checks exact rounding.
      ASSERT_NEAR(output[2 * frame], kLevel * c.leftGain, 1.0) << "frame " << frame;
      ASSERT_NEAR(output[2 * frame + 1], kLevel * c.rightGain, 1.0) << "frame " << frame;
    }
    std::uint32_t play = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), ds::DS_OK);
    // 441 mono frames of 2 bytes are 882 bytes, in the fully attenuated rows too.
    EXPECT_EQ(play, 882u) << "silent or not, the cursor moves as the mixer plays";
  }
}

// Sample for sample at the output rate: each side is its sample times the side's gain, rounded half
// away from zero, for every layout and runs that end inside the mixer's blocks.
TEST_F(Mixer, EachSideIsItsSampleTimesItsGainRoundedHalfAwayFromZero) {
  struct Case {
    std::uint16_t channels;
    std::int32_t volume;
    std::int32_t pan;
  };
  // At volume -9000 the gain is about 0.0000316, so even a full-scale sample reaches only 1 or -1
  // and rounding alone decides between that and 0.
  const Case cases[] = {{1, 0, 0},    {1, -600, 0},   {1, 0, 750},   {1, -1234, -321}, {2, 0, 0},
                        {2, -600, 0}, {2, 0, -750},   {2, -1234, 321}, {2, -37, 0},    {1, -9000, 0}};
  constexpr std::uint32_t kFrames = 441 * 3;  // three advances of 10 ms, so blocks end mid-run
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, volume " << c.volume << ", pan " << c.pan);
    Restart();
    std::vector<std::int16_t> samples(kFrames * c.channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(static_cast<std::int32_t>((i * 40503u) % 65536u) - 32768);
    }
    ds::Buffer* buffer = Make(Pcm(c.channels), BytesOf(samples));
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->SetVolume(c.volume), ds::DS_OK);
    ASSERT_EQ(buffer->SetPan(c.pan), ds::DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    std::vector<std::int16_t> output;
    for (int step = 0; step < 3; ++step) {
      soft::AdvanceMs(10);
      const std::vector<std::int16_t> part = soft::TakeOutput();
      // The parts are joined in clock order, so a frame dropped or repeated where two advances
      // meet shifts all later samples and fails the comparison.
      output.insert(output.end(), part.begin(), part.end());
    }
    ASSERT_EQ(output.size(), kFrames * 2u);
    auto gainOf = [](std::int32_t hundredths) { return std::pow(10.0, hundredths / 2000.0); };
    const double master = gainOf(c.volume);
    // Index 0 is left, 1 is right. For volume -1234 and pan 321 the left gain is 10^(-1555/2000),
    // about 0.167, and the right 10^(-1234/2000), about 0.242.
    const double gains[2] = {master * (c.pan > 0 ? gainOf(-c.pan) : 1.0), master * (c.pan < 0 ? gainOf(c.pan) : 1.0)};
    for (std::size_t frame = 0; frame < kFrames; ++frame) {
      for (std::size_t side = 0; side < 2; ++side) {
        // A mono frame has one sample, which feeds both sides; a stereo frame keeps its sides
        // apart.
        const std::int16_t sample = samples[frame * c.channels + (c.channels == 2 ? side : 0)];
        // lround rounds halves away from zero whatever the rounding mode. With volume -600 the
        // first sample, -32768, gives about -16422.9 and must come out as -16423.
        ASSERT_EQ(output[2 * frame + side], std::lround(sample * gains[side])) << "frame " << frame << ", side " << side;
      }
    }
  }
}

TEST_F(Mixer, OtherFrequenciesResampleWithLinearInterpolation) {
  struct Case {
    std::uint32_t frequency;
    std::vector<std::int16_t> firstOutputs;  // of the ramp 0, 1000, 2000, ...
    std::uint32_t cursorBytesAfter10Ms;
  };
  // The source position moves by frequency / 44100 frames per output frame. At 33075 that is 0.75,
  // so the second output lies three quarters of the way from 0 to 1000, at 750. The cursor reports
  // whole frames: at 22050 it has moved 220.5 frames, which reads as 220 * 2 = 440 bytes.
  const Case cases[] = {
      {22050, {0, 500, 1000, 1500, 2000, 2500}, 440},
      {88200, {0, 2000, 4000, 6000, 8000, 10000}, 1764},
      {33075, {0, 750, 1500, 2250, 3000, 3750}, 660},  // 441 * 3/4 frames, rounded down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    Restart();
    std::vector<std::int16_t> ramp(2000);
    // The ramp restarts every 32 frames because 32 * 1000 would still fit but a longer climb soon
    // would not. The compared outputs read no further than frame 10, well before the first drop.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>((i % 32) * 1000);
    ds::Buffer* buffer = Make(Pcm(1), BytesOf(ramp));
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->SetFrequency(c.frequency), ds::DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    soft::AdvanceMs(10);
    const std::vector<std::int16_t> output = soft::TakeOutput();
    ASSERT_GE(output.size(), c.firstOutputs.size() * 2);
    for (std::size_t frame = 0; frame < c.firstOutputs.size(); ++frame) {
      EXPECT_EQ(output[2 * frame], c.firstOutputs[frame]) << "frame " << frame;
      EXPECT_EQ(output[2 * frame + 1], c.firstOutputs[frame]) << "frame " << frame;
    }
    std::uint32_t play = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), ds::DS_OK);
    EXPECT_EQ(play, c.cursorBytesAfter10Ms);
  }
}

TEST_F(Mixer, SumsOfLoudBuffersSaturate) {
  struct Case {
    std::int16_t level;
    std::int16_t expected;
  };
  // Two buffers at 30000 add up to 60000, which must stop at 32767 instead of wrapping to a
  // negative value. The 16000 row shows that a sum within range passes unscaled.
  const Case cases[] = {{30000, 32767}, {-30000, -32768}, {16000, 32000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Restart();
    for (int i = 0; i < 2; ++i) {
      ds::Buffer* buffer = Make(Pcm(2), BytesOf(std::vector<std::int16_t>(882, c.level)));
      ASSERT_NE(buffer, nullptr);
      ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    }
    soft::AdvanceMs(10);
    EXPECT_EQ(soft::TakeOutput(), std::vector<std::int16_t>(882, c.expected));
  }
}

TEST_F(Mixer, AOneShotPlaysOnceThenTheOutputIsSilentAtTheOutputRate) {
  SetOutputRate(22050);
  ds::Buffer* buffer = Make(Pcm(1, 16, 22050), BytesOf(std::vector<std::int16_t>(100, 1234)));
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Play(0, 0, 0), ds::DS_OK);
  soft::AdvanceMs(10000);
  const std::vector<std::int16_t> output = soft::TakeOutput();
  ASSERT_EQ(output.size(), 220500u * 2);
  std::vector<std::int16_t> expected(output.size(), 0);
  // At equal rates the 100 mono frames become 200 output values, with no interpolated tail after
  // them.
  std::fill(expected.begin(), expected.begin() + 200, 1234);
  EXPECT_EQ(output, expected);
  // Starts nonzero so that the check passes only if GetStatus really writes 0.
  std::uint32_t status = 1;
  ASSERT_EQ(buffer->GetStatus(&status), ds::DS_OK);
  EXPECT_EQ(status, 0u);
}

// A buffer's memory is taken fresh and never cleared by hand: a new buffer must still hold zeros,
// whatever a released one of the same size held, both to Lock and to the mixer.
TEST_F(Mixer, ANewBufferHoldsSilenceWhateverABufferBeforeItHeld) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t bytes;
  };
  const Case cases[] = {{"mono", 1, 8820}, {"stereo", 2, 17640}, {"stereo, the engine's size", 2, 88200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ds::Buffer* loud = Make(Pcm(c.channels), std::vector<std::uint8_t>(c.bytes, 0x5A));
    ASSERT_NE(loud, nullptr);
    ASSERT_EQ(loud->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    soft::AdvanceMs(10);
    loud->Release();
    // Drops what the loud buffer played, which would otherwise precede the silence compared below.
    soft::TakeOutput();

    const ds::WaveFormat format = Pcm(c.channels);
    // Created directly, since Make would overwrite the contents under test.
    const ds::BufferDesc desc{ds::kBufferDescBytes, soft_test::kAllControls, c.bytes, 0, &format};
    ds::Buffer* fresh = nullptr;
    ASSERT_EQ(device_->CreateSoundBuffer(&desc, &fresh, nullptr), ds::DS_OK);
    void* region = nullptr;
    std::uint32_t regionBytes = 0;
    ASSERT_EQ(fresh->Lock(0, 0, &region, &regionBytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER), ds::DS_OK);
    ASSERT_EQ(regionBytes, c.bytes);
    const auto* bytes = static_cast<const std::uint8_t*>(region);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + regionBytes), std::vector<std::uint8_t>(c.bytes, 0));
    ASSERT_EQ(fresh->Unlock(region, 0, nullptr, 0), ds::DS_OK);
    ASSERT_EQ(fresh->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    // 100 ms plays the two smaller buffers through once, but only the first fifth of the largest;
    // the Lock above covers the rest.
    soft::AdvanceMs(100);
    EXPECT_EQ(soft::TakeOutput(), std::vector<std::int16_t>(4410 * 2, 0));
  }
}

TEST(MixerWithoutDevice, RendersNothingUntilADeviceExists) {
  // A plain TEST has no fixture to reset state left by earlier tests.
  soft::Reset();
  soft::AdvanceMs(100);
  EXPECT_TRUE(soft::TakeOutput().empty());
  platform::LibraryHandle library = platform::LoadLibraryA("DSOUND.DLL");
  ds::Device* device = nullptr;
  ASSERT_EQ(ds::DirectSoundCreate(platform::GetProcAddress(library, "DirectSoundCreate"), nullptr, &device, nullptr),
            ds::DS_OK);
  soft::AdvanceMs(100);
  // A device with no buffers still renders zeros, unlike the empty output without a device.
  EXPECT_EQ(soft::TakeOutput(), std::vector<std::int16_t>(4410 * 2, 0));
  device->Release();
  soft::AdvanceMs(100);
  EXPECT_TRUE(soft::TakeOutput().empty());
  platform::FreeLibrary(library);
}

}  // namespace
