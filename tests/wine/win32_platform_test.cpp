// The Win32 platform layer against Wine's real DSOUND.DLL, in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dsound.h"
#include "platform/platform.h"

namespace {

// Rate of the test buffers. In 16-bit mono it means 88200 bytes a second, the figure behind the
// buffer sizes and cursor sums below.
constexpr std::uint32_t kRate = 44100;
constexpr double kToneHz = 440.0;

// Covers the failing lookups as well as the good one: an unknown entry, an unknown library and a
// null handle must each give null, so callers can chain the calls and test the last result.
TEST(Win32Library, LoadsAndLooksUpEntries) {
  platform::LibraryHandle kernel = platform::LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(platform::GetProcAddress(kernel, "GetTickCount"), nullptr);
  EXPECT_EQ(platform::GetProcAddress(kernel, "NoSuchEntryAnywhere"), nullptr);
  platform::FreeLibrary(kernel);
  EXPECT_EQ(platform::LoadLibraryA("no_such_library_velt.dll"), nullptr);
  EXPECT_EQ(platform::GetProcAddress(nullptr, "GetTickCount"), nullptr);
}

// The DLL's qsort, linked into this program too: libvorbis sorts codewords through pointers to
// them and floor posts as ints; other element sizes take the generic path.
int CompareInts(const void* a, const void* b) {
  // Subtracting the two comparisons gives -1, 0 or 1 without the overflow that x - y would risk
  // for values far apart. For 5 and -3 it is 1 - 0 = 1.
  const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}
// qsort hands over pointers to elements, and here the elements are themselves pointers, so one
// level is removed before the ints are compared.
int ComparePointees(const void* a, const void* b) {
  return CompareInts(*static_cast<const int* const*>(a), *static_cast<const int* const*>(b));
}
// Twelve bytes, a size that is neither an int nor a pointer. The payload is computed from the key,
// so a sort that moves part of an element is noticed.
struct Wide {
  std::int32_t key;
  std::int32_t payload[2];
};
int CompareWide(const void* a, const void* b) {
  return CompareInts(&static_cast<const Wide*>(a)->key, &static_cast<const Wide*>(b)->key);
}
// Both bytes are promoted to int first, so the difference stays between -255 and 255 and cannot
// wrap.
int CompareBytes(const void* a, const void* b) {
  return *static_cast<const unsigned char*>(a) - *static_cast<const unsigned char*>(b);
}

// Sorts each table as 4-byte ints, as pointers, as 12-byte structs and as single bytes. The tables
// cover no elements, one element, a swapped pair, duplicates and all-equal values. qsort does not
// promise to keep equal elements in order, so the checks look at values alone.
TEST(Win32Qsort, SortsEveryElementSizeAsTheComparatorSays) {
  const std::vector<int> tables[] = {{}, {7}, {2, 1}, {5, -3, 5, 0, 9, -3, 1}, {4, 4, 4, 4}};
  for (const std::vector<int>& table : tables) {
    std::vector<int> expected = table;
    std::sort(expected.begin(), expected.end());
    std::vector<int> ints = table;
    std::qsort(ints.data(), ints.size(), sizeof(int), CompareInts);
    EXPECT_EQ(ints, expected);

    std::vector<const int*> pointers;
    // The pointers refer into table itself, which stays unsorted and in place, so they remain
    // valid while they are reordered.
    for (const int& value : table) pointers.push_back(&value);
    std::qsort(pointers.data(), pointers.size(), sizeof(const int*), ComparePointees);
    std::vector<int> pointees;
    for (const int* pointer : pointers) pointees.push_back(*pointer);
    EXPECT_EQ(pointees, expected);

    std::vector<Wide> wide;
    // Equal keys get equal payloads, so the checks below hold whichever of two duplicates comes
    // first. Key -3 carries -9 and 3.
    for (int value : table) wide.push_back(Wide{value, {value * 3, -value}});
    std::qsort(wide.data(), wide.size(), sizeof(Wide), CompareWide);
    ASSERT_EQ(wide.size(), expected.size());
    for (std::size_t n = 0; n < wide.size(); ++n) {
      EXPECT_EQ(wide[n].key, expected[n]);
      EXPECT_EQ(wide[n].payload[0], expected[n] * 3) << "an element moved whole";
      EXPECT_EQ(wide[n].payload[1], -expected[n]);
    }

    std::vector<unsigned char> bytes;
    // Masking changes the order, which is why the bytes get an expected list of their own: -3
    // becomes 253 and moves from the front to the end.
    for (int value : table) bytes.push_back(static_cast<unsigned char>(value & 0xFF));
    std::vector<unsigned char> expectedBytes = bytes;
    std::sort(expectedBytes.begin(), expectedBytes.end());
    std::qsort(bytes.data(), bytes.size(), 1, CompareBytes);
    EXPECT_EQ(bytes, expectedBytes);
  }
}

TEST(Win32Window, DesktopWindowExists) { EXPECT_NE(platform::GetDesktopWindow(), nullptr); }

// The lower bound is the promise under test and the upper one a loose sanity limit. Unsigned
// subtraction keeps elapsed right even if the millisecond counter wraps past 2^32 between the two
// readings.
TEST(Win32Clock, SleepLastsAtLeastItsTime) {
  for (std::uint32_t ms : {1u, 10u, 50u}) {
    const std::uint32_t start = platform::timeGetTime();
    platform::Sleep(ms);
    const std::uint32_t elapsed = platform::timeGetTime() - start;
    EXPECT_GE(elapsed, ms);
    EXPECT_LT(elapsed, ms + 100) << "a loaded machine may stretch this";
  }
}

TEST(Win32Thread, RunsProcWithParam) {
  std::atomic<int> seen{0};
  // The lambda captures nothing, which lets it convert to a plain function pointer; the counter
  // reaches it through the void* parameter instead.
  ASSERT_TRUE(platform::CreateThread(
      [](void* p) -> std::uint32_t {
        static_cast<std::atomic<int>*>(p)->store(42);
        return 0;
      },
      &seen));
  // Polls rather than joins. 500 sleeps of 2 ms give the thread at least a second to run, and the
  // loop ends early once the value shows up.
  for (int i = 0; i < 500 && seen.load() == 0; ++i) platform::Sleep(2);
  EXPECT_EQ(seen.load(), 42);
}

// Shared between the test and its thread. stage is 0 before the thread runs, 1 when it is about to
// take the lock and 2 once it holds it.
struct LockProbe {
  platform::RecursiveLock lock;
  std::atomic<int> stage{0};
};

// The test's thread enters twice, so the other thread has to wait through the first Leave and gets
// in after the second. stage shows how far it came.
TEST(Win32Lock, ReentersAndExcludesOtherThreads) {
  LockProbe probe;
  probe.lock.Enter();
  probe.lock.Enter();
  ASSERT_TRUE(platform::CreateThread(
      [](void* p) -> std::uint32_t {
        auto* probe = static_cast<LockProbe*>(p);
        probe->stage.store(1);
        probe->lock.Enter();
        probe->stage.store(2);
        probe->lock.Leave();
        return 0;
      },
      &probe));
  for (int i = 0; i < 500 && probe.stage.load() == 0; ++i) platform::Sleep(2);
  // Stage 1 is stored just before Enter, so the extra 50 ms give the thread time to get through a
  // lock that fails to exclude it, which would show as stage 2.
  platform::Sleep(50);
  EXPECT_EQ(probe.stage.load(), 1);
  // Brings the depth from two to one. A lock that forgot its count would let the other thread in
  // here.
  probe.lock.Leave();
  platform::Sleep(20);
  EXPECT_EQ(probe.stage.load(), 1) << "still held once";
  probe.lock.Leave();
  for (int i = 0; i < 500 && probe.stage.load() != 2; ++i) platform::Sleep(2);
  EXPECT_EQ(probe.stage.load(), 2);
}

// Gives each test a fresh device. A failed ASSERT in SetUp skips the test body but not TearDown,
// so TearDown checks for null what may not have been reached.
class Win32DirectSound : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = platform::LoadLibraryA("dsound.dll");
    ASSERT_NE(library_, nullptr);
    entry_ = platform::GetProcAddress(library_, "DirectSoundCreate");
    ASSERT_NE(entry_, nullptr);
    // The entry point found above is passed in, so DirectSound is reached through the loaded
    // library.
    ASSERT_EQ(ds::DirectSoundCreate(entry_, nullptr, &device_, nullptr), ds::DS_OK);
    ASSERT_NE(device_, nullptr);
    // A cooperative level has to be set before buffers can play, and the priority level is what
    // permits SetFormat on the primary buffer.
    ASSERT_EQ(device_->SetCooperativeLevel(platform::GetDesktopWindow(), ds::DSSCL_PRIORITY), ds::DS_OK);
  }
  void TearDown() override {
    if (device_ != nullptr) {
      // Release returns the references left, so zero shows that no test kept one on the device.
      // The library goes after it, because the device's code lives there.
      EXPECT_EQ(device_->Release(), 0u);
    }
    if (library_ != nullptr) platform::FreeLibrary(library_);
  }

  // The derived fields must agree with each other: 16-bit mono is 2 bytes a frame and 44100 * 2 =
  // 88200 bytes a second.
  static ds::WaveFormat Mono16() {
    return ds::WaveFormat{ds::WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
  }

  // Creates a secondary buffer of the given size in bytes and fills it with the 440 Hz sine. The
  // caller owns the result and releases it; a failed creation is recorded and gives null, so
  // callers assert on the pointer before use.
  ds::Buffer* MakeTone(std::uint32_t bytes, std::uint32_t extraFlags = 0) {
    const ds::WaveFormat format = Mono16();
    // DirectSound wants the volume, pan and frequency controls requested at creation, or the
    // matching setters fail. Global focus keeps the buffer audible although the window given to
    // the device is the desktop and not one in the foreground.
    const ds::BufferDesc desc{ds::kBufferDescBytes,
                              ds::DSBCAPS_CTRLVOLUME | ds::DSBCAPS_CTRLPAN | ds::DSBCAPS_CTRLFREQUENCY |
                                  ds::DSBCAPS_GETCURRENTPOSITION2 | ds::DSBCAPS_GLOBALFOCUS | extraFlags,
                              bytes, 0, &format};
    ds::Buffer* buffer = nullptr;
    EXPECT_EQ(device_->CreateSoundBuffer(&desc, &buffer, nullptr), ds::DS_OK);
    if (buffer == nullptr) return nullptr;
    void* r1 = nullptr;
    void* r2 = nullptr;
    std::uint32_t n1 = 0;
    std::uint32_t n2 = 0;
    // With the entire-buffer flag the byte count is ignored, so zero is passed. A lock of the
    // whole buffer from offset 0 does not wrap, which is why the first part must be the full size
    // and the second empty.
    EXPECT_EQ(buffer->Lock(0, 0, &r1, &n1, &r2, &n2, ds::DSBLOCK_ENTIREBUFFER), ds::DS_OK);
    EXPECT_EQ(n1, bytes);
    EXPECT_EQ(n2, 0u);
    auto* samples = static_cast<std::int16_t*>(r1);
    const double step = 2.0 * 3.14159265358979323846 * kToneHz / kRate;
    // n1 counts bytes, and each sample takes two. A peak of 12000 stays well inside the 16-bit
    // range.
    for (std::uint32_t i = 0; i < n1 / 2; ++i) samples[i] = static_cast<std::int16_t>(12000.0 * std::sin(step * i));
    EXPECT_EQ(buffer->Unlock(r1, n1, r2, n2), ds::DS_OK);
    return buffer;
  }

  platform::LibraryHandle library_ = nullptr;
  // Kept after SetUp so that a test can create a second device.
  void* entry_ = nullptr;
  ds::Device* device_ = nullptr;
};

TEST_F(Win32DirectSound, PrimaryBufferTakesFormat) {
  // A primary buffer is described with zero size and no format; its format is set afterwards
  // through SetFormat.
  const ds::BufferDesc desc{ds::kBufferDescBytes, ds::DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  ds::Buffer* primary = nullptr;
  ASSERT_EQ(device_->CreateSoundBuffer(&desc, &primary, nullptr), ds::DS_OK);
  ASSERT_NE(primary, nullptr);
  const ds::WaveFormat stereo{ds::WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
  EXPECT_EQ(primary->SetFormat(&stereo), ds::DS_OK);
  EXPECT_EQ(primary->Release(), 0u);
}

// Compares how far the play cursor moves with how much time the clock says has passed.
TEST_F(Win32DirectSound, CursorRunsInRealTime) {
  // Loops in a 2-second buffer, so 500 ms of play cannot wrap.
  ds::Buffer* buffer = MakeTone(kRate * 2 * 2);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
  std::uint32_t status = 0;
  EXPECT_EQ(buffer->GetStatus(&status), ds::DS_OK);
  EXPECT_EQ(status & (ds::DSBSTATUS_PLAYING | ds::DSBSTATUS_LOOPING), ds::DSBSTATUS_PLAYING | ds::DSBSTATUS_LOOPING);

  platform::Sleep(100);  // past the start-up latency
  std::uint32_t play0 = 0;
  std::uint32_t write0 = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(&play0, &write0), ds::DS_OK);
  // Each time is read right after its cursor position, so the span measured is the one the cursor
  // covered, however long the sleep really took.
  const std::uint32_t t0 = platform::timeGetTime();
  platform::Sleep(500);
  std::uint32_t play1 = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(&play1, nullptr), ds::DS_OK);
  const std::uint32_t t1 = platform::timeGetTime();
  // 500 ms at 88200 bytes a second are 44100 bytes, and the 15 percent margin then allows 6615
  // bytes either way.
  const double expected = (t1 - t0) * (kRate * 2) / 1000.0;
  const double moved = static_cast<double>(play1 - play0);
  EXPECT_NEAR(moved, expected, expected * 0.15) << "play cursor bytes over " << (t1 - t0) << " ms";
  // A 16-bit mono frame is 2 bytes, so an odd write cursor would point into the middle of a
  // sample.
  EXPECT_EQ(write0 % 2, 0u);

  EXPECT_EQ(buffer->Stop(), ds::DS_OK);
  EXPECT_EQ(buffer->GetStatus(&status), ds::DS_OK);
  EXPECT_EQ(status & ds::DSBSTATUS_PLAYING, 0u);
  EXPECT_EQ(buffer->Release(), 0u);
}

// Sets each control and reads it back on a stopped buffer of a quarter second. Volume and pan are
// in hundredths of a decibel, so -1500 is 15 dB down, and -2500 turns the right channel down by 25
// dB.
TEST_F(Win32DirectSound, ControlsRoundTrip) {
  ds::Buffer* buffer = MakeTone(kRate * 2 / 4);
  ASSERT_NE(buffer, nullptr);
  std::int32_t value = 1;
  std::uint32_t frequency = 0;
  EXPECT_EQ(buffer->SetVolume(-1500), ds::DS_OK);
  EXPECT_EQ(buffer->GetVolume(&value), ds::DS_OK);
  EXPECT_EQ(value, -1500);
  EXPECT_EQ(buffer->SetPan(-2500), ds::DS_OK);
  EXPECT_EQ(buffer->GetPan(&value), ds::DS_OK);
  EXPECT_EQ(value, -2500);
  EXPECT_EQ(buffer->SetFrequency(22050), ds::DS_OK);
  EXPECT_EQ(buffer->GetFrequency(&frequency), ds::DS_OK);
  EXPECT_EQ(frequency, 22050u);
  // This constant asks for the rate in the buffer's format, so 44100 must come back after the
  // 22050 set above.
  EXPECT_EQ(buffer->SetFrequency(ds::DSBFREQUENCY_ORIGINAL), ds::DS_OK);
  EXPECT_EQ(buffer->GetFrequency(&frequency), ds::DS_OK);
  EXPECT_EQ(frequency, kRate);
  // The buffer is not playing, so the cursor stays where it is put and can be compared exactly.
  // 1000 is even and thus on a sample boundary.
  EXPECT_EQ(buffer->SetCurrentPosition(1000), ds::DS_OK);
  std::uint32_t play = 0;
  EXPECT_EQ(buffer->GetCurrentPosition(&play, nullptr), ds::DS_OK);
  EXPECT_EQ(play, 1000u);
  EXPECT_EQ(buffer->Restore(), ds::DS_OK);
  EXPECT_EQ(buffer->Release(), 0u);
}

TEST_F(Win32DirectSound, FailuresPassThroughAndClearTheBuffer) {
  const ds::WaveFormat format = Mono16();
  // Starts as a non-null junk pointer that is not dereferenced, so the null check below shows that
  // the failing call cleared it.
  ds::Buffer* buffer = reinterpret_cast<ds::Buffer*>(this);
  const ds::BufferDesc badSize{0, ds::DSBCAPS_CTRLVOLUME, 4096, 0, &format};
  EXPECT_EQ(device_->CreateSoundBuffer(&badSize, &buffer, nullptr), ds::DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer, nullptr);
  buffer = reinterpret_cast<ds::Buffer*>(this);
  // The size is right this time, so the missing format is what makes the description invalid for a
  // secondary buffer.
  const ds::BufferDesc noFormat{ds::kBufferDescBytes, ds::DSBCAPS_CTRLVOLUME, 4096, 0, nullptr};
  EXPECT_EQ(device_->CreateSoundBuffer(&noFormat, &buffer, nullptr), ds::DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(device_->CreateSoundBuffer(nullptr, &buffer, nullptr), ds::DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer, nullptr);
}

// Covers three states at the moment the device goes: a is already released, b is looping and c has
// not been played. b and c belong to the device from then on and must not be touched again.
TEST_F(Win32DirectSound, ReleasingTheDeviceEndsItsBuffers) {
  ds::Buffer* a = MakeTone(8820);
  ds::Buffer* b = MakeTone(8820);
  ds::Buffer* c = MakeTone(8820);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(b->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(device_->Release(), 0u);
  // Cleared so that TearDown cannot release the old device a second time if creating the next one
  // fails.
  device_ = nullptr;
  // A fresh device afterwards works as the first did.
  ASSERT_EQ(ds::DirectSoundCreate(entry_, nullptr, &device_, nullptr), ds::DS_OK);
  ASSERT_EQ(device_->SetCooperativeLevel(platform::GetDesktopWindow(), ds::DSSCL_NORMAL), ds::DS_OK);
}

TEST(Win32DirectSoundCreate, NullEntryIsNoDriver) {
  // Any non-null value would do here; the variable's own address is at hand and shows that the
  // call resets it.
  ds::Device* device = reinterpret_cast<ds::Device*>(&device);
  EXPECT_EQ(ds::DirectSoundCreate(nullptr, nullptr, &device, nullptr), ds::DSERR_NODRIVER);
  EXPECT_EQ(device, nullptr);
}

// scripts/test-wine expects to hear this: a 440 Hz tone of one second.
TEST_F(Win32DirectSound, PlaysAToneOnce) {
  ds::Buffer* buffer = MakeTone(kRate * 2);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Play(0, 0, 0), ds::DS_OK);
  // Starts as playing so that the loop body runs at least once and reads the real status. The 3000
  // ms limit ends the wait if the buffer does not stop.
  std::uint32_t status = ds::DSBSTATUS_PLAYING;
  const std::uint32_t start = platform::timeGetTime();
  while ((status & ds::DSBSTATUS_PLAYING) != 0 && platform::timeGetTime() - start < 3000) {
    platform::Sleep(20);
    ASSERT_EQ(buffer->GetStatus(&status), ds::DS_OK);
  }
  const std::uint32_t elapsed = platform::timeGetTime() - start;
  EXPECT_EQ(status & ds::DSBSTATUS_PLAYING, 0u) << "a one-shot stops at its end";
  // The buffer holds 88200 bytes, one second of sound. The margin takes in the 20 ms polling step
  // and the device's start-up.
  EXPECT_NEAR(static_cast<double>(elapsed), 1000.0, 200.0);
  platform::Sleep(200);  // what is still on its way to the sound server dies with the device
  EXPECT_EQ(buffer->Release(), 0u);
}

}  // namespace
