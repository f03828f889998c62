// The software DirectSound's test controls: fault injection, snapshots, forgetting and the WAV sink.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "soft_fixture.h"

namespace {

using soft_test::BytesOf;
using soft_test::Pcm;

// Puts DirectSound-style calls to a software device while the soft controls fail chosen calls,
// lose buffers, move virtual time and collect the output, then compares return codes, snapshots
// and samples with exact values. The fixture supplies the device, and MakeOne turns a call kind
// into one real call so that a table can cover all the kinds. Call counts, live objects, the clock
// and the sink sit behind free functions, not in the test objects, so tests start over or take
// differences from earlier counts. Sound is rendered only as AdvanceMs moves the clock, which is
// why expected frame counts follow directly from milliseconds.
class SoftControls : public soft_test::SoftDirectSound {};

// One call of each injectable kind, made on the fixture's device and a buffer of its own.
struct FaultContext {
  void* entry;
  ds::Device* device;
  ds::Buffer* buffer;
  // SetFormat is made on this one; the other buffer calls go to buffer.
  ds::Buffer* primary;
};

// Returns the result of the call under test and releases whatever it created, so the live counts
// are the same before and after. Helper calls made on the way are of another kind and do not shift
// the numbering of the kind being counted.
ds::HRESULT MakeOne(const FaultContext& c, soft::Call call) {
  switch (call) {
    case soft::Call::DirectSoundCreate: {
      // Starts as a non-null value so that a failed create is seen to write null, not merely to
      // leave the pointer alone. The buffer case below does the same.
      ds::Device* device = reinterpret_cast<ds::Device*>(1);
      const ds::HRESULT result = ds::DirectSoundCreate(c.entry, nullptr, &device, nullptr);
      if (result < 0) {
        EXPECT_EQ(device, nullptr);
      }
      if (device != nullptr) device->Release();
      return result;
    }
    case soft::Call::SetCooperativeLevel:
      return c.device->SetCooperativeLevel(platform::GetDesktopWindow(), ds::DSSCL_PRIORITY);
    case soft::Call::CreateSoundBuffer: {
      const ds::WaveFormat format = Pcm(1);
      // 882 bytes are 441 frames of 16-bit mono, 10 ms at 44100 Hz.
      const ds::BufferDesc desc{ds::kBufferDescBytes, soft_test::kAllControls, 882, 0, &format};
      ds::Buffer* buffer = reinterpret_cast<ds::Buffer*>(1);
      const ds::HRESULT result = c.device->CreateSoundBuffer(&desc, &buffer, nullptr);
      if (result < 0) {
        EXPECT_EQ(buffer, nullptr);
      }
      if (buffer != nullptr) buffer->Release();
      return result;
    }
    case soft::Call::SetFormat: {
      const ds::WaveFormat format = Pcm(2);
      return c.primary->SetFormat(&format);
    }
    case soft::Call::Lock: {
      void* region = nullptr;
      std::uint32_t bytes = 0;
      const ds::HRESULT result = c.buffer->Lock(0, 0, &region, &bytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER);
      // Only a Lock that succeeded has a region to give back; after an injected failure there is
      // nothing to unlock.
      if (result >= 0) c.buffer->Unlock(region, bytes, nullptr, 0);
      return result;
    }
    case soft::Call::GetCurrentPosition:
      // Neither cursor is asked for, and the call must still return DS_OK on the turns that are
      // not failed.
      return c.buffer->GetCurrentPosition(nullptr, nullptr);
    case soft::Call::Unlock: {
      void* region = nullptr;
      std::uint32_t bytes = 0;
      // Unlock needs a region from a Lock. This Lock counts under its own kind, so the fault set
      // on Unlock still meets the intended turn.
      c.buffer->Lock(0, 0, &region, &bytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER);
      return c.buffer->Unlock(region, bytes, nullptr, 0);
    }
    case soft::Call::Play: return c.buffer->Play(0, 0, ds::DSBPLAY_LOOPING);
    case soft::Call::Stop: return c.buffer->Stop();
    case soft::Call::SetCurrentPosition: return c.buffer->SetCurrentPosition(0);
    case soft::Call::SetFrequency: return c.buffer->SetFrequency(22050);
    case soft::Call::SetPan: return c.buffer->SetPan(0);
    case soft::Call::SetVolume: return c.buffer->SetVolume(0);
    case soft::Call::Restore: return c.buffer->Restore();
    case soft::Call::GetStatus: {
      std::uint32_t status = 0;
      return c.buffer->GetStatus(&status);
    }
  }
  return ds::DS_OK;
}

TEST_F(SoftControls, FailCallFailsExactlyTheChosenCallsOfOneKind) {
  struct Case {
    soft::Call call;
    // Counted from 1 among the calls made after the fault is set.
    std::uint32_t nth;
    // How many calls in a row fail from nth on, so nth 2 with count 2 gives pass, fail, fail,
    // pass. kEveryCallFromNth has no end.
    std::uint32_t count;
    std::vector<bool> failing;  // of four calls made after the fault is set
  };
  const Case cases[] = {
      {soft::Call::DirectSoundCreate, 1, 1, {true, false, false, false}},
      {soft::Call::SetCooperativeLevel, 2, 1, {false, true, false, false}},
      {soft::Call::CreateSoundBuffer, 3, 1, {false, false, true, false}},
      {soft::Call::SetFormat, 2, 2, {false, true, true, false}},
      {soft::Call::Lock, 2, soft::kEveryCallFromNth, {false, true, true, true}},
      {soft::Call::GetCurrentPosition, 4, 1, {false, false, false, true}},
      {soft::Call::Unlock, 1, 2, {true, true, false, false}},
      {soft::Call::Play, 3, soft::kEveryCallFromNth, {false, false, true, true}},
      {soft::Call::Stop, 2, 1, {false, true, false, false}},
      {soft::Call::SetCurrentPosition, 1, 1, {true, false, false, false}},
      {soft::Call::SetFrequency, 4, 1, {false, false, false, true}},
      {soft::Call::SetPan, 2, 1, {false, true, false, false}},
      {soft::Call::SetVolume, 3, 1, {false, false, true, false}},
      {soft::Call::Restore, 1, soft::kEveryCallFromNth, {true, true, true, true}},
      {soft::Call::GetStatus, 2, 2, {false, true, true, false}},
  };
  // Negative like every DirectSound error, which the result < 0 checks in MakeOne rely on.
  constexpr ds::HRESULT kCode = ds::DSERR_ALLOCATED;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    // Starts over for each case, because a fault set with kEveryCallFromNth does not run out by
    // itself and the set-up below needs working calls.
    Restart();
    ds::Buffer* buffer = Make(Pcm(1), std::vector<std::uint8_t>(882));
    ds::Buffer* primary = nullptr;
    // A primary buffer is described with zero bytes and no format; its format is set later through
    // SetFormat.
    const ds::BufferDesc primaryDesc{ds::kBufferDescBytes, ds::DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
    ASSERT_EQ(device_->CreateSoundBuffer(&primaryDesc, &primary, nullptr), ds::DS_OK);
    const FaultContext context{entry_, device_, buffer, primary};
    const std::uint32_t callsBefore = soft::CallCount(c.call);
    const std::int32_t buffersBefore = soft::LiveBuffers();
    const std::int32_t devicesBefore = soft::LiveDevices();
    // FailCall takes a call number that includes calls already made, and the set-up has made some.
    // If two came before, nth 3 becomes call 5.
    soft::FailCall(c.call, kCode, callsBefore + c.nth, c.count);
    for (std::size_t i = 0; i < c.failing.size(); ++i) {
      EXPECT_EQ(MakeOne(context, c.call), c.failing[i] ? kCode : ds::DS_OK) << "call " << i + 1;
    }
    // Failed calls count too, so the total rises by four whatever the pattern.
    EXPECT_EQ(soft::CallCount(c.call), callsBefore + 4);
    EXPECT_EQ(soft::LiveBuffers(), buffersBefore);
    EXPECT_EQ(soft::LiveDevices(), devicesBefore);
  }
}

TEST_F(SoftControls, ALostBufferIsSilentAndRefusesLockAndPlayUntilRestoredAndPlayedAgain) {
  std::vector<std::int16_t> samples(44100);
  // Values run from 1 to 1000 and are never 0, so a zero in the output can only be silence. One
  // second of samples also keeps the cursor from wrapping during the test.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 1000 + 1);
  ds::Buffer* buffer = Make(Pcm(1), BytesOf(samples));
  ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
  // Empties the output so that the next take holds just the 200 ms advanced below.
  soft::TakeOutput();
  soft::AdvanceMs(100);
  EXPECT_FALSE(soft::LoseBuffer(5)) << "no such buffer";
  ASSERT_TRUE(soft::LoseBuffer(0));
  EXPECT_TRUE(soft::Buffers()[0].lost);
  EXPECT_FALSE(soft::Buffers()[0].playing);
  void* region = nullptr;
  std::uint32_t bytes = 0;
  EXPECT_EQ(buffer->Lock(0, 0, &region, &bytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER), ds::DSERR_BUFFERLOST);
  EXPECT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DSERR_BUFFERLOST);
  std::uint32_t status = 0;
  ASSERT_EQ(buffer->GetStatus(&status), ds::DS_OK);
  // Equality, not a bit test: the playing and looping bits must be gone as well.
  EXPECT_EQ(status, ds::DSBSTATUS_BUFFERLOST);
  soft::AdvanceMs(100);
  std::vector<std::int16_t> frames = soft::TakeOutput();
  // 200 ms at 44100 Hz are 8820 frames of two samples each; index 2 * i below is the left one. The
  // loss came after 100 ms, at frame 4410.
  ASSERT_EQ(frames.size(), 2u * 8820u);
  for (std::size_t i = 0; i < 4410; ++i) ASSERT_EQ(frames[2 * i], samples[i]) << "played until lost, " << i;
  for (std::size_t i = 4410; i < 8820; ++i) ASSERT_EQ(frames[2 * i], 0) << "silent while lost, " << i;
  std::uint32_t play = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), ds::DS_OK);
  // 4410 frames of 2 bytes each.
  EXPECT_EQ(play, 8820u) << "the cursor stands where the loss stopped it";
  // Fails the first Restore only; the second one goes through.
  soft::FailCall(soft::Call::Restore, ds::DSERR_BUFFERLOST);
  EXPECT_EQ(buffer->Restore(), ds::DSERR_BUFFERLOST);
  EXPECT_TRUE(soft::Buffers()[0].lost) << "a failed Restore leaves it lost";
  EXPECT_EQ(buffer->Restore(), ds::DS_OK);
  EXPECT_FALSE(soft::Buffers()[0].lost);
  EXPECT_FALSE(soft::Buffers()[0].playing) << "restored, it waits for Play";
  soft::AdvanceMs(50);
  // Besides proving silence, this take drains the 50 ms, so the last one holds exactly 4410
  // frames.
  for (std::int16_t v : soft::TakeOutput()) ASSERT_EQ(v, 0);
  EXPECT_EQ(buffer->Lock(0, 0, &region, &bytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER), ds::DS_OK);
  // Nothing is written between Lock and Unlock, so the samples compared below are those from Make:
  // the loss and Restore kept the contents.
  EXPECT_EQ(buffer->Unlock(region, bytes, nullptr, 0), ds::DS_OK);
  EXPECT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
  soft::AdvanceMs(100);
  frames = soft::TakeOutput();
  ASSERT_EQ(frames.size(), 2u * 4410u);
  for (std::size_t i = 0; i < 4410; ++i) ASSERT_EQ(frames[2 * i], samples[4410 + i]) << "plays on from there, " << i;
}

TEST(SoftLibrary, MissingLibraryOrEntryAndHandleCounting) {
  struct Case {
    bool libraryMissing;
    bool entryMissing;
    bool libraryFound;
    bool entryFound;
  };
  const Case cases[] = {{false, false, true, true}, {true, false, false, false}, {false, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.libraryMissing << c.entryMissing);
    // No fixture here, so each case clears the missing flags of the one before.
    soft::Reset();
    soft::SetLibraryMissing(c.libraryMissing);
    soft::SetEntryMissing(c.entryMissing);
    platform::LibraryHandle library = platform::LoadLibraryA("DSOUND.DLL");
    ASSERT_EQ(library != nullptr, c.libraryFound);
    EXPECT_EQ(soft::OpenLibraryHandles(), c.libraryFound ? 1 : 0);
    // When the library is missing, the null handle goes on to GetProcAddress and FreeLibrary,
    // which must yield no entry and leave the handle count at 0.
    EXPECT_EQ(platform::GetProcAddress(library, "DirectSoundCreate") != nullptr, c.entryFound);
    platform::FreeLibrary(library);
    EXPECT_EQ(soft::OpenLibraryHandles(), 0);
  }
}

TEST_F(SoftControls, BuffersShowsEveryLiveBufferInCreationOrder) {
  std::vector<std::int16_t> monoSamples(4410);
  for (std::size_t i = 0; i < monoSamples.size(); ++i) monoSamples[i] = static_cast<std::int16_t>(i);
  const std::vector<std::uint8_t> monoBytes = BytesOf(monoSamples);
  ds::Buffer* mono = Make(Pcm(1), monoBytes);
  // 2205 frames of 8-bit stereo last 100 ms, so the unlooped buffer is far from its end when
  // stopped at 20 ms. 0x80 is silence in unsigned 8-bit PCM.
  ds::Buffer* stereo = Make(Pcm(2, 8, 22050), std::vector<std::uint8_t>(2205 * 2, 0x80), ds::DSBCAPS_LOCSOFTWARE);
  ds::Buffer* primary = nullptr;
  const ds::BufferDesc primaryDesc{ds::kBufferDescBytes, ds::DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  ASSERT_EQ(device_->CreateSoundBuffer(&primaryDesc, &primary, nullptr), ds::DS_OK);
  ASSERT_NE(mono, nullptr);
  ASSERT_NE(stereo, nullptr);
  ASSERT_EQ(mono->SetFrequency(22050), ds::DS_OK);
  ASSERT_EQ(mono->SetPan(-300), ds::DS_OK);
  ASSERT_EQ(mono->SetVolume(-1200), ds::DS_OK);
  ASSERT_EQ(mono->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
  ASSERT_EQ(stereo->Play(0, 0, 0), ds::DS_OK);
  soft::AdvanceMs(20);  // mono: 441 of its frames; stereo: 441 frames
  ASSERT_EQ(stereo->Stop(), ds::DS_OK);

  const std::vector<soft::BufferInfo> buffers = soft::Buffers();
  ASSERT_EQ(buffers.size(), 3u);
  EXPECT_EQ(soft::LiveBuffers(), 3);
  EXPECT_EQ(soft::LiveDevices(), 1);

  const soft::BufferInfo& m = buffers[0];
  EXPECT_FALSE(m.primary);
  EXPECT_EQ(m.bufferBytes, 8820u);
  EXPECT_EQ(m.format.channels, 1);
  EXPECT_EQ(m.flags, soft_test::kAllControls);
  EXPECT_EQ(m.playCursorBytes, 882u);
  // The lead is 10 ms at the format's 44100 Hz, 441 frames or 882 bytes, even though SetFrequency
  // has halved the playing rate.
  EXPECT_EQ(m.writeCursorBytes, 882u + 882u);
  EXPECT_EQ(m.writeCursorBytes - m.playCursorBytes, soft::WriteCursorLeadBytes(Pcm(1)));
  EXPECT_EQ(m.frequency, 22050u);
  EXPECT_EQ(m.pan, -300);
  EXPECT_EQ(m.volume, -1200);
  EXPECT_TRUE(m.playing);
  EXPECT_TRUE(m.looping);
  EXPECT_EQ(m.bytes, monoBytes);

  const soft::BufferInfo& s = buffers[1];
  EXPECT_EQ(s.format.samplesPerSec, 22050u);
  EXPECT_EQ(s.format.bitsPerSample, 8);
  EXPECT_EQ(s.playCursorBytes, 882u);
  // A stopped buffer has no lead: both cursors stand at the same byte.
  EXPECT_EQ(s.writeCursorBytes, s.playCursorBytes);
  EXPECT_EQ(s.frequency, 22050u);
  EXPECT_FALSE(s.playing);
  EXPECT_FALSE(s.looping);

  const soft::BufferInfo& p = buffers[2];
  EXPECT_TRUE(p.primary);
  EXPECT_EQ(p.bufferBytes, 0u);
  EXPECT_EQ(p.format.samplesPerSec, 44100u);
  EXPECT_EQ(p.format.channels, 2);
  EXPECT_TRUE(p.bytes.empty());

  primary->Release();
  EXPECT_EQ(soft::LiveBuffers(), 2);
  // Releasing the device takes the two remaining buffers with it, so mono and stereo must not be
  // used after this.
  device_->Release();
  // Keeps the fixture from releasing the device a second time.
  device_ = nullptr;
  EXPECT_EQ(soft::LiveBuffers(), 0);
  EXPECT_EQ(soft::LiveDevices(), 0);
}

TEST(SoftWriteCursorLead, IsTenMillisecondsOfWholeFramesOfTheFormatRate) {
  struct Case {
    ds::WaveFormat format;
    std::uint32_t leadBytes;
  };
  // Part frames are dropped: 10 ms at 22050 Hz is 220.5 frames, so 220 of 2 bytes give 440; at
  // 11025 Hz 110.25 becomes 110, giving 220.
  const Case cases[] = {{Pcm(1), 882}, {Pcm(2), 1764}, {Pcm(1, 16, 22050), 440}, {Pcm(2, 8, 11025), 220}};
  for (const Case& c : cases) EXPECT_EQ(soft::WriteCursorLeadBytes(c.format), c.leadBytes) << c.format.samplesPerSec;
}

TEST_F(SoftControls, ResetForgetsLiveObjectsThatStaySafeToRelease) {
  ds::Buffer* buffer = Make(Pcm(1), BytesOf(std::vector<std::int16_t>(441, 1000)));
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
  soft::Reset();
  EXPECT_EQ(soft::LiveBuffers(), 0);
  EXPECT_EQ(soft::LiveDevices(), 0);
  EXPECT_TRUE(soft::Buffers().empty());
  soft::AdvanceMs(10);
  EXPECT_TRUE(soft::TakeOutput().empty()) << "a forgotten device renders nothing";
  // Starts at 1 so that the 0 expected below must have been written by the call.
  std::uint32_t play = 1;
  EXPECT_EQ(buffer->GetCurrentPosition(&play, nullptr), ds::DS_OK);
  EXPECT_EQ(play, 0u);
  buffer->Release();
  // The fixture releases the forgotten device.
}

// Reads little-endian, highest byte first: 22 56 00 00 in hex gives 0x5622, or 22050. The unsigned
// cast stops bytes from 0x80 up from spreading their sign into the result. The caller makes sure
// four bytes are there.
std::uint32_t U32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The result is unsigned; for a sample the caller casts it to 16 bits signed, so bytes FE FF give
// 65534 and then -2.
std::uint32_t U16At(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

TEST_F(SoftControls, WavSinkWritesSixteenBitStereoAtTheOutputRate) {
  const std::string path = testing::TempDir() + "soft_sink_test.wav";
  SetOutputRate(22050);
  ASSERT_TRUE(soft::SinkToWavFile(path.c_str()));
  // A single frame, looped, at the same rate as the output: no resampling takes place, and every
  // frame in the file must be the pair -2, 300.
  ds::Buffer* buffer = Make(Pcm(2, 16, 22050), BytesOf(std::vector<std::int16_t>{-2, 300}));
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
  soft::AdvanceMs(100);
  // The sink leaves the file before it is read back, since the header sizes and all the samples
  // are checked below.
  soft::SinkToMemory();
  EXPECT_FALSE(soft::SinkToWavFile("/nonexistent-directory/x.wav"));

  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  constexpr std::uint32_t kFrames = 2205;
  // 100 ms at 22050 Hz are 2205 frames of 4 bytes, so 8820 bytes follow the 44-byte header. Being
  // an assertion, it also guards the indexing below.
  ASSERT_EQ(bytes.size(), 44u + kFrames * 4);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 8864 - 8 = 8856.
  EXPECT_EQ(U32At(bytes, 4), 36u + kFrames * 4);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(U32At(bytes, 16), 16u);
  EXPECT_EQ(U16At(bytes, 20), 1u);
  EXPECT_EQ(U16At(bytes, 22), 2u);
  EXPECT_EQ(U32At(bytes, 24), 22050u);
  EXPECT_EQ(U32At(bytes, 28), 22050u * 4);
  EXPECT_EQ(U16At(bytes, 32), 4u);
  EXPECT_EQ(U16At(bytes, 34), 16u);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(U32At(bytes, 40), kFrames * 4);
  for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
    ASSERT_EQ(static_cast<std::int16_t>(U16At(bytes, 44 + frame * 4)), -2) << frame;
    ASSERT_EQ(static_cast<std::int16_t>(U16At(bytes, 46 + frame * 4)), 300) << frame;
  }
  std::remove(path.c_str());
}

}  // namespace
