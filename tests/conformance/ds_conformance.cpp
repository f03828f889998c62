// The DirectSound behaviour the engine relies on, checked through platform.h and dsound.h alone so
// that the same cases run against the software DirectSound and the real DSOUND.DLL. Time passes
// only through platform::Sleep; the environment says how exact the cursors must be.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "conformance_environment.h"
#include "platform/dsound.h"
#include "platform/platform.h"
#include "tests/support/ds_test_formats.h"

namespace {

using ds::HRESULT;

// The three CTRL flags are what let SetFrequency, SetPan and SetVolume work: a buffer made without
// them answers those calls with DSERR_CONTROLUNAVAIL, as the call table below checks.
constexpr std::uint32_t kChannelFlags = ds::DSBCAPS_LOCSOFTWARE | ds::DSBCAPS_CTRLFREQUENCY | ds::DSBCAPS_CTRLPAN |
                                        ds::DSBCAPS_CTRLVOLUME | ds::DSBCAPS_GLOBALFOCUS |
                                        ds::DSBCAPS_GETCURRENTPOSITION2;
static_assert(kChannelFlags == 0x180E8, "the engine's channel buffer flags");
constexpr std::uint32_t kRate = 44100;
// One second of 16-bit mono at kRate (44100 * 2 bytes) or half a second of stereo, so a 100 ms
// sleep stays well short of a full lap.
constexpr std::uint32_t kEngineBufferBytes = 88200;

using velt_test::Desc;
using velt_test::Pcm;

std::uint32_t BytesIn(std::uint32_t ms, std::uint32_t bytesPerSec) {
  // The product is taken in 64 bits because it would pass 32 bits after about 24 seconds of stereo
  // at 176400 bytes per second. The quotient rounds down; 100 ms at 88200 bytes per second gives
  // 8820.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms) * bytesPerSec / 1000u);
}

// Distance between two positions in a ring of the given size.
std::uint32_t RingDistance(std::uint32_t a, std::uint32_t b, std::uint32_t size) {
  // Adding size first keeps the unsigned subtraction from going below zero, provided b is at most
  // a + size. With a = 100, b = 88100 and size = 88200, forward is 200 and the other way round is
  // 88000, so the distance across the wrap is 200.
  const std::uint32_t forward = (a + size - b) % size;
  return forward < size - forward ? forward : size - forward;
}

// Pairs the cursor with the time that really passed, because a sleep can last longer than asked
// and the expected position must follow the actual duration.
struct Measured {
  std::uint32_t playBytes;
  std::uint32_t elapsedMs;
};

// Sleeps and returns the play cursor and the platform time that passed.
Measured PlayCursorAfter(ds::Buffer* buffer, std::uint32_t sleepMs) {
  // The buffer must have been started or rewound just before this call: time spent between that
  // and the first clock reading is not in elapsedMs and has to fit in the caller's tolerance. The
  // unsigned difference stays right when the millisecond clock wraps.
  const std::uint32_t startMs = platform::timeGetTime();
  platform::Sleep(sleepMs);
  const std::uint32_t endMs = platform::timeGetTime();
  // Stays 0 if the query fails; the EXPECT then records the failure and the caller still compares
  // a defined value.
  std::uint32_t play = 0;
  EXPECT_EQ(buffer->GetCurrentPosition(&play, nullptr), ds::DS_OK);
  return {play, endMs - startMs};
}

// Gives each test a fresh device at priority level and owns the buffers made through Make, so a
// test can return early from an ASSERT without leaking them.
class DirectSound : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook is optional, and it runs before the library is loaded so that it can prepare the
    // state the device will start from.
    if (Conformance().beforeEachTest != nullptr) Conformance().beforeEachTest();
    library_ = platform::LoadLibraryA("DSOUND.DLL");
    ASSERT_NE(library_, nullptr);
    entry_ = platform::GetProcAddress(library_, "DirectSoundCreate");
    ASSERT_NE(entry_, nullptr);
    // A failed ASSERT in SetUp skips the test body but not TearDown, which is why the members
    // start null and are checked there before use.
    ASSERT_EQ(ds::DirectSoundCreate(entry_, nullptr, &device_, nullptr), ds::DS_OK);
    ASSERT_NE(device_, nullptr);
    // This has to come before SetFormat on the primary buffer: at DSSCL_NORMAL that call answers
    // DSERR_PRIOLEVELNEEDED.
    ASSERT_EQ(device_->SetCooperativeLevel(platform::GetDesktopWindow(), ds::DSSCL_PRIORITY), ds::DS_OK);
    ds::Buffer* primary = nullptr;
    // A primary buffer is described with zero bytes and no format; its format is set afterwards
    // through SetFormat.
    const ds::BufferDesc primaryDesc = Desc(ds::DSBCAPS_PRIMARYBUFFER, 0, nullptr);
    ASSERT_EQ(device_->CreateSoundBuffer(&primaryDesc, &primary, nullptr), ds::DS_OK);
    const ds::WaveFormat output = Pcm(2);
    EXPECT_EQ(primary->SetFormat(&output), ds::DS_OK);
    // Released on the spot because it is not in buffers_, so TearDown would not do it.
    primary->Release();
  }

  void TearDown() override {
    // The order matters: releasing the device ends its buffers, so they must go first, and the
    // library holding the code behind both is freed last.
    for (ds::Buffer* buffer : buffers_) buffer->Release();
    if (device_ != nullptr) device_->Release();
    if (library_ != nullptr) platform::FreeLibrary(library_);
  }

  // A buffer released with the fixture; null (and a failure) when it cannot be made.
  ds::Buffer* Make(std::uint16_t channels, std::uint32_t bytes = kEngineBufferBytes, std::uint32_t flags = kChannelFlags) {
    const ds::WaveFormat format = Pcm(channels);
    const ds::BufferDesc desc = Desc(flags, bytes, &format);
    ds::Buffer* buffer = nullptr;
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void. Callers therefore have to check the result for null themselves.
    EXPECT_EQ(device_->CreateSoundBuffer(&desc, &buffer, nullptr), ds::DS_OK);
    // The fixture holds the reference from here on; a test that released the buffer itself would
    // make TearDown release it a second time.
    if (buffer != nullptr) buffers_.push_back(buffer);
    return buffer;
  }

  std::uint32_t ToleranceBytes(std::uint32_t bytesPerSec) const {
    // The tolerance is given in time, so its size in bytes grows with the data rate: a tolerance
    // of 10 ms would be 882 bytes for 16-bit mono at 44100 and 1764 for stereo.
    return BytesIn(Conformance().cursorToleranceMs, bytesPerSec);
  }

  platform::LibraryHandle library_ = nullptr;
  // Kept so that a test can create further devices beside the fixture's one.
  void* entry_ = nullptr;
  ds::Device* device_ = nullptr;
  std::vector<ds::Buffer*> buffers_;
};

// A plain TEST without the fixture, so that a library that does not load is reported by this case
// instead of stopping in SetUp.
TEST(DirectSoundLibrary, LoadsUnderItsNameAndHasTheCreateEntry) {
  struct Case {
    const char* library;
    const char* entry;
    bool libraryFound;
    bool entryFound;
  };
  // The second row checks that the library name is matched without regard to case. The last row's
  // null entry is never looked up, because the loop moves on once the library is missing.
  const Case cases[] = {
      {"DSOUND.DLL", "DirectSoundCreate", true, true},
      {"dsound.dll", "DirectSoundCreate", true, true},
      {"DSOUND.DLL", "VeltNoSuchEntry", true, false},
      {"velt_no_such_library.dll", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    platform::LibraryHandle library = platform::LoadLibraryA(c.library);
    EXPECT_EQ(library != nullptr, c.libraryFound);
    // With no handle there is nothing to look up or free, so the row ends here, whether or not the
    // missing library was expected.
    if (library == nullptr) continue;
    EXPECT_EQ(platform::GetProcAddress(library, c.entry) != nullptr, c.entryFound);
    platform::FreeLibrary(library);
  }
}

TEST_F(DirectSound, BuffersOfTheEngineShapeStartStoppedAtZeroWithNeutralControls) {
  for (std::uint16_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    ds::Buffer* buffer = Make(channels);
    ASSERT_NE(buffer, nullptr);
    // Each output starts at a value other than the one expected, so a getter that returns DS_OK
    // without writing its result still fails the test.
    std::uint32_t play = 1;
    std::uint32_t write = 1;
    std::uint32_t status = 1;
    std::uint32_t frequency = 0;
    std::int32_t pan = 1;
    std::int32_t volume = 1;
    EXPECT_EQ(buffer->GetCurrentPosition(&play, &write), ds::DS_OK);
    EXPECT_EQ(buffer->GetStatus(&status), ds::DS_OK);
    EXPECT_EQ(buffer->GetFrequency(&frequency), ds::DS_OK);
    EXPECT_EQ(buffer->GetPan(&pan), ds::DS_OK);
    EXPECT_EQ(buffer->GetVolume(&volume), ds::DS_OK);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(frequency, kRate);
    EXPECT_EQ(pan, 0);
    // Volume is an attenuation with 0 as its maximum (DSBVOLUME_MAX), so the neutral value is full
    // volume, not silence.
    EXPECT_EQ(volume, 0);
  }
}

TEST_F(DirectSound, LockOfTheEntireBufferIsOneRegionThatKeepsWhatIsWritten) {
  ds::Buffer* buffer = Make(1);
  ASSERT_NE(buffer, nullptr);
  void* region1 = nullptr;
  // The second region starts out as a non-null pointer with one byte, so the checks below prove
  // that Lock clears both when there is no second part.
  void* region2 = reinterpret_cast<void*>(1);
  std::uint32_t bytes1 = 0;
  std::uint32_t bytes2 = 1;
  ASSERT_EQ(buffer->Lock(0, kEngineBufferBytes, &region1, &bytes1, &region2, &bytes2, ds::DSBLOCK_ENTIREBUFFER),
            ds::DS_OK);
  EXPECT_EQ(bytes1, kEngineBufferBytes);
  EXPECT_EQ(region2, nullptr);
  EXPECT_EQ(bytes2, 0u);
  std::vector<std::uint8_t> pattern(kEngineBufferBytes);
  // Since 7 is odd, the bytes run through all 256 values before repeating (3, 10, 17 and so on),
  // so data shifted by less than 256 bytes would not compare equal.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::memcpy(region1, pattern.data(), pattern.size());
  EXPECT_EQ(buffer->Unlock(region1, bytes1, nullptr, 0), ds::DS_OK);

  // Locks again to read the data back, this time with null for both second-region outputs, which
  // must be accepted when the lock does not wrap.
  ASSERT_EQ(buffer->Lock(0, kEngineBufferBytes, &region1, &bytes1, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER),
            ds::DS_OK);
  EXPECT_EQ(std::memcmp(region1, pattern.data(), pattern.size()), 0);
  EXPECT_EQ(buffer->Unlock(region1, bytes1, nullptr, 0), ds::DS_OK);
}

TEST_F(DirectSound, LockPastTheEndSplitsIntoTwoRegions) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t bytes;
    std::uint32_t firstBytes;
    std::uint32_t secondBytes;
  };
  // The second row ends exactly at the buffer's end and must not produce an empty second region.
  // In the third, 88000 + 400 runs 200 bytes past 88200, giving 200 + 200; in the last, a
  // full-size lock starting 2 bytes before the end gives 2 + 88198.
  const Case cases[] = {
      {0, 44100, 44100, 0},
      {44100, 44100, 44100, 0},
      {88000, 400, 200, 200},
      {88198, kEngineBufferBytes, 2, 88198},
  };
  ds::Buffer* buffer = Make(1);
  ASSERT_NE(buffer, nullptr);
  void* whole = nullptr;
  std::uint32_t wholeBytes = 0;
  // The byte count is 0 because DSBLOCK_ENTIREBUFFER makes Lock ignore it. This lock serves to
  // learn the address of the buffer's first byte.
  ASSERT_EQ(buffer->Lock(0, 0, &whole, &wholeBytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER), ds::DS_OK);
  ASSERT_EQ(buffer->Unlock(whole, wholeBytes, nullptr, 0), ds::DS_OK);
  // Used after Unlock for address comparison alone, never to read or write; the test expects later
  // locks to return pointers into the same memory.
  auto* start = static_cast<std::uint8_t*>(whole);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    void* region1 = nullptr;
    void* region2 = nullptr;
    std::uint32_t bytes1 = 0;
    std::uint32_t bytes2 = 0;
    ASSERT_EQ(buffer->Lock(c.offset, c.bytes, &region1, &bytes1, &region2, &bytes2, 0), ds::DS_OK);
    EXPECT_EQ(region1, start + c.offset);
    EXPECT_EQ(bytes1, c.firstBytes);
    // The wrapped part must begin at the very start of the buffer; without a wrap the pointer must
    // be null.
    EXPECT_EQ(region2, c.secondBytes != 0 ? static_cast<void*>(start) : nullptr);
    EXPECT_EQ(bytes2, c.secondBytes);
    EXPECT_EQ(buffer->Unlock(region1, bytes1, region2, bytes2), ds::DS_OK);
  }
}

TEST_F(DirectSound, PlayCursorAdvancesAtTheBufferFrequency) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t frequency;  // DSBFREQUENCY_ORIGINAL: the format's own rate
    std::uint32_t expectedFrequency;
  };
  const Case cases[] = {
      {"mono, own rate", 1, ds::DSBFREQUENCY_ORIGINAL, kRate},
      {"stereo, own rate", 2, ds::DSBFREQUENCY_ORIGINAL, kRate},
      {"mono, set to its rate", 1, kRate, kRate},
      {"mono, half rate", 1, 22050, 22050},
      {"stereo, half rate", 2, 22050, 22050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ds::Buffer* buffer = Make(c.channels);
    ASSERT_NE(buffer, nullptr);
    // Set before Play so that the cursor runs at a single rate for the whole measured time.
    ASSERT_EQ(buffer->SetFrequency(c.frequency), ds::DS_OK);
    std::uint32_t frequency = 0;
    EXPECT_EQ(buffer->GetFrequency(&frequency), ds::DS_OK);
    EXPECT_EQ(frequency, c.expectedFrequency);
    ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    const Measured measured = PlayCursorAfter(buffer, 100);
    // Two bytes per sample and channel. Stereo at 22050 gives 88200 bytes per second, about 8820
    // bytes in 100 ms, which is the same as mono at 44100.
    const std::uint32_t bytesPerSec = c.expectedFrequency * c.channels * 2;
    EXPECT_LE(RingDistance(measured.playBytes, BytesIn(measured.elapsedMs, bytesPerSec), kEngineBufferBytes),
              ToleranceBytes(bytesPerSec))
        << "played " << measured.playBytes << " bytes in " << measured.elapsedMs << " ms";
    // The buffer itself lives until TearDown, so without this it would keep playing beside those
    // of the following rows.
    EXPECT_EQ(buffer->Stop(), ds::DS_OK);
  }
}

TEST_F(DirectSound, LoopingPlayWrapsAndOneShotPlayStopsAtTheEndBackAtZero) {
  constexpr std::uint32_t kBufferBytes = 8820;  // 100 ms of 16-bit mono
  constexpr std::uint32_t kBytesPerSec = kRate * 2;
  struct Case {
    const char* name;
    std::uint32_t playFlags;
    std::uint32_t sleepMs;
    std::uint32_t statusAfter;
    bool wraps;  // false: expect the one-shot's rest position 0
  };
  // The looping row sleeps one and a half laps: 150 ms is 13230 bytes, which wraps to 4410. The
  // one-shot row sleeps twice the buffer's length, so it has ended well before it is checked.
  const Case cases[] = {
      {"looping", ds::DSBPLAY_LOOPING, 150, ds::DSBSTATUS_PLAYING | ds::DSBSTATUS_LOOPING, true},
      {"one-shot", 0, 200, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ds::Buffer* buffer = Make(1, kBufferBytes);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, c.playFlags), ds::DS_OK);
    std::uint32_t status = 0;
    // Asked right after Play, while the 100 ms one-shot is still running; this shows that it did
    // play before it is found stopped.
    EXPECT_EQ(buffer->GetStatus(&status), ds::DS_OK);
    EXPECT_EQ(status, ds::DSBSTATUS_PLAYING | (c.playFlags != 0 ? ds::DSBSTATUS_LOOPING : 0));
    const Measured measured = PlayCursorAfter(buffer, c.sleepMs);
    EXPECT_EQ(buffer->GetStatus(&status), ds::DS_OK);
    EXPECT_EQ(status, c.statusAfter);
    const std::uint32_t expected = c.wraps ? BytesIn(measured.elapsedMs, kBytesPerSec) % kBufferBytes : 0;
    // A finished one-shot gets no tolerance: it no longer moves, so its cursor must be exactly 0.
    const std::uint32_t tolerance = c.wraps ? ToleranceBytes(kBytesPerSec) : 0;
    EXPECT_LE(RingDistance(measured.playBytes, expected, kBufferBytes), tolerance)
        << "play cursor " << measured.playBytes << " after " << measured.elapsedMs << " ms";
  }
}

TEST_F(DirectSound, StopKeepsThePositionAndSetCurrentPositionMovesIt) {
  ds::Buffer* buffer = Make(1);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
  platform::Sleep(100);
  ASSERT_EQ(buffer->Stop(), ds::DS_OK);
  std::uint32_t stoppedAt = 0;
  std::uint32_t write = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(&stoppedAt, &write), ds::DS_OK);
  // If the cursor had not moved, the later comparison could not tell a kept position from one
  // reset to 0.
  EXPECT_GT(stoppedAt, 0u);
  EXPECT_EQ(write, stoppedAt) << "a stopped buffer's write cursor is its play cursor";
  // Lets as much time pass again, so a buffer that went on playing after Stop would show a
  // different position.
  platform::Sleep(100);
  std::uint32_t later = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(&later, nullptr), ds::DS_OK);
  EXPECT_EQ(later, stoppedAt);

  struct Case {
    std::uint32_t setBytes;
    std::uint32_t readBytes;  // snapped to the block of 16-bit mono
  };
  // A 16-bit mono block is 2 bytes, so odd positions round down: 4411 becomes 4410 and the last
  // byte, 88199, becomes 88198.
  const Case cases[] = {{0, 0}, {4410, 4410}, {4411, 4410}, {kEngineBufferBytes - 1, kEngineBufferBytes - 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setBytes);
    ASSERT_EQ(buffer->SetCurrentPosition(c.setBytes), ds::DS_OK);
    std::uint32_t play = 1;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), ds::DS_OK);
    EXPECT_EQ(play, c.readBytes);
  }

  // Rewinding a playing buffer restarts it from the start.
  ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
  // Playback starts from 88198, left by the last row. If the rewind below had no effect, the
  // cursor would be near 8818 after the two 50 ms sleeps instead of near 4410.
  platform::Sleep(50);
  ASSERT_EQ(buffer->SetCurrentPosition(0), ds::DS_OK);
  const Measured measured = PlayCursorAfter(buffer, 50);
  EXPECT_LE(RingDistance(measured.playBytes, BytesIn(measured.elapsedMs, kRate * 2), kEngineBufferBytes),
            ToleranceBytes(kRate * 2));
}

// A lost buffer is stopped: its cursor stands, GetStatus shows it lost and not playing, and Lock
// and Play answer "buffer lost" until Restore; restored, it stays stopped until played again.
TEST_F(DirectSound, ALostBufferStopsAndRefusesLockAndPlayUntilRestoredAndPlayedAgain) {
  for (std::uint16_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const std::uint32_t bytesPerSec = kRate * 2 * channels;
    ds::Buffer* buffer = Make(channels);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    platform::Sleep(100);
    // The environment causes the loss in its own way and returns null on success, or the reason
    // why it cannot. The skip also leaves the test, so the stereo pass is not tried either.
    if (const char* whyNot = Conformance().loseBuffers(device_, buffer)) GTEST_SKIP() << whyNot;
    std::uint32_t status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), ds::DS_OK);
    // Compared as a whole value, so a leftover playing or looping bit fails as well.
    EXPECT_EQ(status, ds::DSBSTATUS_BUFFERLOST);
    std::uint32_t lostAt = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&lostAt, nullptr), ds::DS_OK);
    // A cursor that still ran would move by about 8820 bytes in mono or 17640 in stereo during
    // this time.
    platform::Sleep(100);
    std::uint32_t later = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&later, nullptr), ds::DS_OK);
    EXPECT_EQ(later, lostAt) << "a lost buffer's cursor stands";
    void* region = nullptr;
    std::uint32_t regionBytes = 0;
    // The refused Lock needs no Unlock, as it hands out no memory.
    EXPECT_EQ(buffer->Lock(0, 0, &region, &regionBytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER), ds::DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DSERR_BUFFERLOST);

    ASSERT_EQ(buffer->Restore(), ds::DS_OK);
    ASSERT_EQ(buffer->GetStatus(&status), ds::DS_OK);
    EXPECT_EQ(status, 0u) << "restored, not playing";
    ASSERT_EQ(buffer->Lock(0, 0, &region, &regionBytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER), ds::DS_OK);
    EXPECT_EQ(regionBytes, kEngineBufferBytes);
    std::memset(region, 0, regionBytes);  // its memory is back, its contents are not
    ASSERT_EQ(buffer->Unlock(region, regionBytes, nullptr, 0), ds::DS_OK);
    // The position is read after Restore and before Play instead of being assumed, so the test
    // holds whether the implementation keeps the old cursor or resets it.
    std::uint32_t restoredAt = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&restoredAt, nullptr), ds::DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    ASSERT_EQ(buffer->GetStatus(&status), ds::DS_OK);
    EXPECT_EQ(status, ds::DSBSTATUS_PLAYING | ds::DSBSTATUS_LOOPING);
    const Measured measured = PlayCursorAfter(buffer, 100);
    // The start position plus the progress may pass the end, so the sum is reduced to the ring.
    // Starting at 17640 in stereo, 100 ms more leads to 35280.
    const std::uint32_t expected = (restoredAt + BytesIn(measured.elapsedMs, bytesPerSec)) % kEngineBufferBytes;
    EXPECT_LE(RingDistance(measured.playBytes, expected, kEngineBufferBytes), ToleranceBytes(bytesPerSec))
        << "played on from " << restoredAt << " to " << measured.playBytes << " in " << measured.elapsedMs << " ms";
    EXPECT_EQ(buffer->Stop(), ds::DS_OK);
  }
}

TEST_F(DirectSound, WriteCursorRunsAheadOfThePlayCursorWhilePlaying) {
  for (std::uint16_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    ds::Buffer* buffer = Make(channels);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    // The sleeps add up to 30, 100, 495 and 995 ms. In stereo the last two leave the play cursor
    // about 5 ms before the end of a lap; in mono only the last one does.
    for (std::uint32_t sleepMs : {30u, 70u, 395u, 500u}) {  // at 495 and 995 ms the write cursor has wrapped
      platform::Sleep(sleepMs);
      std::uint32_t play = 0;
      std::uint32_t write = 0;
      ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), ds::DS_OK);
      // Adding the size first handles a write cursor that has wrapped: play 87318 and write 100
      // give a lead of 982 bytes. A write cursor behind the play cursor shows up as a lead of
      // nearly a whole buffer and fails the limit.
      const std::uint32_t leadBytes = (write + kEngineBufferBytes - play) % kEngineBufferBytes;
      EXPECT_LE(leadBytes, BytesIn(Conformance().maxWriteLeadMs, kRate * 2 * channels))
          << "play " << play << ", write " << write;
      // Both cursors must lie on a whole frame, 2 bytes in mono and 4 in stereo; otherwise data
      // written there would mix up samples or channels.
      EXPECT_EQ(play % (2u * channels), 0u);
      EXPECT_EQ(write % (2u * channels), 0u);
    }
  }
}

// Every refusal (and boundary acceptance) the engine can meet, in one table so that a platform
// whose codes differ is adjusted in one place.
struct CallContext {
  // Lets a case create a device of its own when it needs another cooperative level or a failing
  // creation.
  void* entry;
  ds::Device* device;
  ds::Buffer* controlled;  // the engine's flags, 16-bit mono, kEngineBufferBytes
  // Has no control flags, so its setters must be refused even with valid values.
  ds::Buffer* plain;       // DSBCAPS_LOCSOFTWARE only
  ds::Buffer* primary;
};

// Marks a row without a lenient answer; the test checks for it before comparing, so it is never
// accepted as a result.
constexpr HRESULT kSameAnswer = 0x7FFFFFFF;

// One row of the table: the call's name for the failure message, the call itself and the code it
// must return. Rows that leave out the last member have a single accepted answer.
struct CallCase {
  const char* call;
  std::function<HRESULT(CallContext&)> run;
  HRESULT expected;
  // What an implementation that checks arguments loosely (Wine's) answers instead; the engine
  // never passes such arguments, so either answer is conformant where the platform says so.
  HRESULT lenient = kSameAnswer;
};

// Creates the described buffer and releases it again at once.
HRESULT CreateResult(CallContext& context, const ds::BufferDesc& desc) {
  ds::Buffer* buffer = nullptr;
  const HRESULT result = context.device->CreateSoundBuffer(&desc, &buffer, nullptr);
  // Decided by the pointer and not by the result, so nothing leaks when an implementation accepts
  // a description that the row expects to be refused.
  if (buffer != nullptr) buffer->Release();
  return result;
}

HRESULT CreateWithFormat(CallContext& context, const ds::WaveFormat& format, std::uint32_t bytes = 8820) {
  // The default of 8820 bytes is a whole number of 2-byte and 4-byte blocks, so for those formats
  // the size gives no reason of its own for a refusal.
  return CreateResult(context, Desc(kChannelFlags, bytes, &format));
}

ds::WaveFormat With(ds::WaveFormat format, const std::function<void(ds::WaveFormat&)>& change) {
  // Works on the by-value copy, so one field can be made to disagree with the others that Pcm
  // filled in.
  change(format);
  return format;
}

HRESULT LockResult(ds::Buffer* buffer, std::uint32_t offset, std::uint32_t bytes) {
  void* region1 = nullptr;
  void* region2 = nullptr;
  std::uint32_t bytes1 = 0;
  std::uint32_t bytes2 = 0;
  const HRESULT result = buffer->Lock(offset, bytes, &region1, &bytes1, &region2, &bytes2, 0);
  // Failure codes are negative. A successful lock is undone at once, so that the next row does not
  // find the shared buffer locked.
  if (result >= 0) buffer->Unlock(region1, bytes1, region2, bytes2);
  return result;
}

HRESULT SetFormatAtNormalLevel(CallContext& context) {
  ds::Device* device = nullptr;
  // A second device is used so that the fixture's stays at priority level. The 1 returned on
  // failure matches no expected code, so a broken setup makes the row fail.
  if (ds::DirectSoundCreate(context.entry, nullptr, &device, nullptr) != ds::DS_OK) return 1;
  HRESULT result = device->SetCooperativeLevel(platform::GetDesktopWindow(), ds::DSSCL_NORMAL);
  ds::Buffer* primary = nullptr;
  const ds::BufferDesc desc = Desc(ds::DSBCAPS_PRIMARYBUFFER, 0, nullptr);
  // Each step runs only if the one before succeeded, so the first failing setup call supplies the
  // result and primary is not used unless it was created.
  if (result == ds::DS_OK) result = device->CreateSoundBuffer(&desc, &primary, nullptr);
  if (result == ds::DS_OK) {
    const ds::WaveFormat format = Pcm(2, 16, 22050);
    result = primary->SetFormat(&format);
    primary->Release();
  }
  device->Release();
  return result;
}

// Static memory outside any sound buffer, whose address Unlock must refuse.
char notBufferMemory[16];
// Only the address is used, as a non-null outer object to ask for aggregation.
int fakeOuter;

// The rows run in order on shared objects, so effects carry over. SetCooperativeLevel(normal) is
// followed by the priority row, which restores the level, and SetFrequency(original) undoes the
// limits tried before it. Ranges are tried on both sides of a limit, such as 99 and 100 for the
// frequency or 3 and 4 bytes for the size.
const CallCase kCallCases[] = {
    {"DirectSoundCreate(aggregated)",
     [](CallContext& c) {
       ds::Device* device = nullptr;
       HRESULT result = ds::DirectSoundCreate(c.entry, nullptr, &device, &fakeOuter);
       // Releases a device that was created in spite of the outer object, so an unexpected success
       // does not leave it alive.
       if (device != nullptr) device->Release();
       return result;
     },
     ds::DSERR_NOINTERFACE, ds::DSERR_INVALIDPARAM},
    {"SetCooperativeLevel(null window)", [](CallContext& c) { return c.device->SetCooperativeLevel(nullptr, ds::DSSCL_PRIORITY); },
     ds::DSERR_INVALIDPARAM, ds::DS_OK},
    {"SetCooperativeLevel(normal)",
     [](CallContext& c) { return c.device->SetCooperativeLevel(platform::GetDesktopWindow(), ds::DSSCL_NORMAL); },
     ds::DS_OK},
    {"SetCooperativeLevel(priority)",
     [](CallContext& c) { return c.device->SetCooperativeLevel(platform::GetDesktopWindow(), ds::DSSCL_PRIORITY); },
     ds::DS_OK},

    {"CreateSoundBuffer(null desc)",
     [](CallContext& c) {
       // The output pointer is valid, so the missing description is the only ground for refusal.
       ds::Buffer* buffer = nullptr;
       return c.device->CreateSoundBuffer(nullptr, &buffer, nullptr);
     },
     ds::DSERR_INVALIDPARAM},
    {"CreateSoundBuffer(desc size 0)",
     [](CallContext& c) {
       const ds::WaveFormat format = Pcm(1);
       ds::BufferDesc desc = Desc(kChannelFlags, 8820, &format);
       // Cleared after Desc has filled in the rest, leaving the structure size as the only wrong
       // field.
       desc.size = 0;
       return CreateResult(c, desc);
     },
     ds::DSERR_INVALIDPARAM},
    {"CreateSoundBuffer(null out)",
     [](CallContext& c) {
       const ds::WaveFormat format = Pcm(1);
       const ds::BufferDesc desc = Desc(kChannelFlags, 8820, &format);
       // Calls the device directly, because CreateResult always passes an output pointer.
       return c.device->CreateSoundBuffer(&desc, nullptr, nullptr);
     },
     ds::DSERR_INVALIDPARAM},
    {"CreateSoundBuffer(aggregated)",
     [](CallContext& c) {
       const ds::WaveFormat format = Pcm(1);
       const ds::BufferDesc desc = Desc(kChannelFlags, 8820, &format);
       ds::Buffer* buffer = nullptr;
       HRESULT result = c.device->CreateSoundBuffer(&desc, &buffer, &fakeOuter);
       // A lenient implementation ignores the outer object and really creates the buffer, which
       // then has to be released.
       if (buffer != nullptr) buffer->Release();
       return result;
     },
     ds::DSERR_NOINTERFACE, ds::DS_OK},
    {"CreateSoundBuffer(primary)", [](CallContext& c) { return CreateResult(c, Desc(ds::DSBCAPS_PRIMARYBUFFER, 0, nullptr)); },
     ds::DS_OK},
    {"CreateSoundBuffer(primary with bytes)",
     [](CallContext& c) { return CreateResult(c, Desc(ds::DSBCAPS_PRIMARYBUFFER, 8820, nullptr)); },
     ds::DSERR_INVALIDPARAM, ds::DS_OK},
    {"CreateSoundBuffer(primary with format)",
     [](CallContext& c) {
       // The format is the same one SetUp gives to SetFormat, so what is refused is its presence
       // in a primary description, not its contents.
       const ds::WaveFormat format = Pcm(2);
       return CreateResult(c, Desc(ds::DSBCAPS_PRIMARYBUFFER, 0, &format));
     },
     ds::DSERR_INVALIDPARAM},
    {"CreateSoundBuffer(secondary without format)", [](CallContext& c) { return CreateResult(c, Desc(kChannelFlags, 8820, nullptr)); },
     ds::DSERR_INVALIDPARAM},
    {"CreateSoundBuffer(8-bit stereo 22050)", [](CallContext& c) { return CreateWithFormat(c, Pcm(2, 8, 22050)); }, ds::DS_OK},
    {"CreateSoundBuffer(format tag 2)",
     [](CallContext& c) { return CreateWithFormat(c, With(Pcm(1), [](ds::WaveFormat& f) { f.formatTag = 2; })); },
     ds::DSERR_BADFORMAT, ds::DSERR_UNSUPPORTED},
    {"CreateSoundBuffer(3 channels)", [](CallContext& c) { return CreateWithFormat(c, Pcm(3)); }, ds::DSERR_BADFORMAT, ds::DS_OK},
    {"CreateSoundBuffer(12 bits)", [](CallContext& c) { return CreateWithFormat(c, Pcm(1, 12)); }, ds::DSERR_BADFORMAT, ds::DSERR_INVALIDPARAM},
    {"CreateSoundBuffer(rate 99)", [](CallContext& c) { return CreateWithFormat(c, Pcm(1, 16, 99)); }, ds::DSERR_BADFORMAT, ds::DS_OK},
    {"CreateSoundBuffer(rate 100001)", [](CallContext& c) { return CreateWithFormat(c, Pcm(1, 16, 100001)); },
     ds::DSERR_BADFORMAT, ds::DS_OK},
    {"CreateSoundBuffer(wrong block align)",
     [](CallContext& c) { return CreateWithFormat(c, With(Pcm(2), [](ds::WaveFormat& f) { f.blockAlign = 2; })); },
     ds::DSERR_INVALIDPARAM},
    {"CreateSoundBuffer(wrong bytes per second)",
     [](CallContext& c) { return CreateWithFormat(c, With(Pcm(1), [](ds::WaveFormat& f) { f.avgBytesPerSec += 2; })); },
     ds::DSERR_INVALIDPARAM, ds::DS_OK},
    {"CreateSoundBuffer(3 bytes)", [](CallContext& c) { return CreateWithFormat(c, Pcm(1), 3); }, ds::DSERR_INVALIDPARAM},
    {"CreateSoundBuffer(4 bytes)", [](CallContext& c) { return CreateWithFormat(c, Pcm(1), 4); }, ds::DS_OK},
    {"CreateSoundBuffer(0x10000000 bytes)", [](CallContext& c) { return CreateWithFormat(c, Pcm(1), 0x10000000u); },
     ds::DSERR_INVALIDPARAM},

    {"SetFormat(secondary)",
     [](CallContext& c) {
       // A valid format, so the refusal comes from the buffer being secondary.
       const ds::WaveFormat format = Pcm(2);
       return c.controlled->SetFormat(&format);
     },
     ds::DSERR_INVALIDCALL},
    {"SetFormat(primary, null)", [](CallContext& c) { return c.primary->SetFormat(nullptr); }, ds::DSERR_INVALIDPARAM},
    {"SetFormat(primary, normal level)", SetFormatAtNormalLevel, ds::DSERR_PRIOLEVELNEEDED},

    {"SetFrequency(99)", [](CallContext& c) { return c.controlled->SetFrequency(99); }, ds::DSERR_INVALIDPARAM},
    {"SetFrequency(100)", [](CallContext& c) { return c.controlled->SetFrequency(100); }, ds::DS_OK},
    {"SetFrequency(100000)", [](CallContext& c) { return c.controlled->SetFrequency(100000); }, ds::DS_OK},
    {"SetFrequency(100001)", [](CallContext& c) { return c.controlled->SetFrequency(100001); }, ds::DSERR_INVALIDPARAM, ds::DS_OK},
    {"SetFrequency(original)", [](CallContext& c) { return c.controlled->SetFrequency(ds::DSBFREQUENCY_ORIGINAL); },
     ds::DS_OK},
    {"SetPan(-10001)", [](CallContext& c) { return c.controlled->SetPan(-10001); }, ds::DSERR_INVALIDPARAM},
    {"SetPan(-10000)", [](CallContext& c) { return c.controlled->SetPan(ds::DSBPAN_LEFT); }, ds::DS_OK},
    {"SetPan(10000)", [](CallContext& c) { return c.controlled->SetPan(ds::DSBPAN_RIGHT); }, ds::DS_OK},
    {"SetPan(10001)", [](CallContext& c) { return c.controlled->SetPan(10001); }, ds::DSERR_INVALIDPARAM},
    {"SetVolume(-10001)", [](CallContext& c) { return c.controlled->SetVolume(-10001); }, ds::DSERR_INVALIDPARAM},
    {"SetVolume(-10000)", [](CallContext& c) { return c.controlled->SetVolume(ds::DSBVOLUME_MIN); }, ds::DS_OK},
    {"SetVolume(0)", [](CallContext& c) { return c.controlled->SetVolume(ds::DSBVOLUME_MAX); }, ds::DS_OK},
    {"SetVolume(1)", [](CallContext& c) { return c.controlled->SetVolume(1); }, ds::DSERR_INVALIDPARAM},
    {"SetFrequency without the control", [](CallContext& c) { return c.plain->SetFrequency(22050); },
     ds::DSERR_CONTROLUNAVAIL},
    {"SetPan without the control", [](CallContext& c) { return c.plain->SetPan(0); }, ds::DSERR_CONTROLUNAVAIL},
    {"SetVolume without the control", [](CallContext& c) { return c.plain->SetVolume(0); }, ds::DSERR_CONTROLUNAVAIL},

    {"Play(reserved 1)", [](CallContext& c) { return c.controlled->Play(1, 0, ds::DSBPLAY_LOOPING); },
     ds::DSERR_INVALIDPARAM, ds::DS_OK},
    {"Play(priority 1)", [](CallContext& c) { return c.controlled->Play(0, 1, ds::DSBPLAY_LOOPING); },
     ds::DSERR_INVALIDPARAM, ds::DS_OK},
    {"SetCurrentPosition(buffer size)", [](CallContext& c) { return c.controlled->SetCurrentPosition(kEngineBufferBytes); },
     ds::DSERR_INVALIDPARAM, ds::DS_OK},
    {"GetCurrentPosition(null, null)", [](CallContext& c) { return c.controlled->GetCurrentPosition(nullptr, nullptr); },
     ds::DS_OK},
    {"Lock(offset at the end)", [](CallContext& c) { return LockResult(c.controlled, kEngineBufferBytes, 2); },
     ds::DSERR_INVALIDPARAM},
    {"Lock(0 bytes)", [](CallContext& c) { return LockResult(c.controlled, 0, 0); }, ds::DSERR_INVALIDPARAM, ds::DS_OK},
    {"Lock(more than the buffer)", [](CallContext& c) { return LockResult(c.controlled, 0, kEngineBufferBytes + 2); },
     ds::DSERR_INVALIDPARAM},
    {"Unlock(memory of no buffer)",
     [](CallContext& c) { return c.controlled->Unlock(notBufferMemory, sizeof notBufferMemory, nullptr, 0); },
     ds::DSERR_INVALIDPARAM},
    {"Restore", [](CallContext& c) { return c.controlled->Restore(); }, ds::DS_OK},
};

TEST_F(DirectSound, CallsAnswerWithTheExpectedCodes) {
  ds::Buffer* controlled = Make(1);
  ds::Buffer* plain = Make(1, kEngineBufferBytes, ds::DSBCAPS_LOCSOFTWARE);
  ds::Buffer* primary = nullptr;
  const ds::BufferDesc primaryDesc = Desc(ds::DSBCAPS_PRIMARYBUFFER, 0, nullptr);
  ASSERT_EQ(device_->CreateSoundBuffer(&primaryDesc, &primary, nullptr), ds::DS_OK);
  // Handed to the fixture before the null checks below, so it is released even if one of them ends
  // the test.
  buffers_.push_back(primary);
  ASSERT_NE(controlled, nullptr);
  ASSERT_NE(plain, nullptr);
  CallContext context{entry_, device_, controlled, plain, primary};
  for (const CallCase& c : kCallCases) {
    HRESULT result = c.run(context);
    // The lenient code is accepted only where the environment allows it and the row names one; the
    // strict code stays valid there too. SetCurrentPosition at the buffer size may thus return
    // DS_OK on a lenient platform, but must return DSERR_INVALIDPARAM elsewhere.
    if (Conformance().lenientArgumentChecks && c.lenient != kSameAnswer && result == c.lenient) continue;
    EXPECT_EQ(result, c.expected) << c.call;
  }
}

TEST_F(DirectSound, ReleasingTheDeviceEndsItsBuffers) {
  // Not stored in the fixture, since the test releases this device itself.
  ds::Device* device = nullptr;
  ASSERT_EQ(ds::DirectSoundCreate(entry_, nullptr, &device, nullptr), ds::DS_OK);
  ASSERT_EQ(device->SetCooperativeLevel(platform::GetDesktopWindow(), ds::DSSCL_PRIORITY), ds::DS_OK);
  // Taken before the three buffers are made, so buffers alive elsewhere do not matter. Without the
  // hook the value is an unused 0 and the count is not checked.
  const std::int32_t liveBefore = Conformance().liveBuffers != nullptr ? Conformance().liveBuffers() : 0;
  const ds::WaveFormat format = Pcm(2);
  const ds::BufferDesc desc = Desc(kChannelFlags, kEngineBufferBytes, &format);
  for (int i = 0; i < 3; ++i) {
    // The pointer is dropped without a Release on purpose: the device's release has to end these
    // buffers.
    ds::Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), ds::DS_OK);
    // One buffer plays and two stay stopped, so the release is checked for both states.
    if (i == 0) {
      EXPECT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    }
  }
  // Gives the first buffer time to be in the middle of playback when its device goes away.
  platform::Sleep(20);
  device->Release();
  if (Conformance().liveBuffers != nullptr) {
    EXPECT_EQ(Conformance().liveBuffers(), liveBefore);
  }
  // The fixture's device plays on untouched.
  ds::Buffer* buffer = Make(1);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
}

}  // namespace
