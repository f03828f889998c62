// A started software DirectSound (44100 Hz 16-bit stereo output, virtual clock at 0) for the
// stand-in's own tests, and buffers filled with given samples.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dsound.h"
#include "platform/platform.h"
#include "platform/soft/soft_control.h"
#include "tests/support/ds_test_formats.h"

namespace soft_test {

// Gives each test a freshly reset software DirectSound with one device, reached through the same
// library load and entry lookup a host would use. SetUp builds it, TearDown releases it and
// Restart does both within a test. Make and SetOutputRate work on the current device, so their
// effects and buffers do not outlive a Restart. These flags are the default for Make, because
// DirectSound refuses volume, pan and frequency changes on buffers created without the matching
// control flag.
constexpr std::uint32_t kAllControls = ds::DSBCAPS_LOCSOFTWARE | ds::DSBCAPS_CTRLFREQUENCY | ds::DSBCAPS_CTRLPAN |
                                       ds::DSBCAPS_CTRLVOLUME | ds::DSBCAPS_GLOBALFOCUS |
                                       ds::DSBCAPS_GETCURRENTPOSITION2;

using velt_test::Pcm;

template <typename Sample>
std::vector<std::uint8_t> BytesOf(const std::vector<Sample>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * sizeof(Sample));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

class SoftDirectSound : public ::testing::Test {
 protected:
  void SetUp() override {
    soft::Reset();
    library_ = platform::LoadLibraryA("DSOUND.DLL");
    ASSERT_NE(library_, nullptr);
    entry_ = platform::GetProcAddress(library_, "DirectSoundCreate");
    ASSERT_EQ(ds::DirectSoundCreate(entry_, nullptr, &device_, nullptr), ds::DS_OK);
    ASSERT_EQ(device_->SetCooperativeLevel(platform::GetDesktopWindow(), ds::DSSCL_PRIORITY), ds::DS_OK);
  }

  void TearDown() override {
    if (device_ != nullptr) device_->Release();
    // Cleared so that a SetUp that fails early during Restart cannot lead to a second release.
    device_ = nullptr;
    platform::FreeLibrary(library_);
    library_ = nullptr;
  }

  // A fresh world and device, for each row of a table.
  void Restart() {
    TearDown();
    SetUp();
  }

  void SetOutputRate(std::uint32_t rate) {
    ds::Buffer* primary = nullptr;
    // DirectSound takes a primary buffer with zero size and no format; the rate is set afterwards
    // through SetFormat and outlasts the Release below.
    const ds::BufferDesc desc{ds::kBufferDescBytes, ds::DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
    ASSERT_EQ(device_->CreateSoundBuffer(&desc, &primary, nullptr), ds::DS_OK);
    const ds::WaveFormat format = Pcm(2, 16, rate);
    EXPECT_EQ(primary->SetFormat(&format), ds::DS_OK);
    primary->Release();
  }

  // A stopped buffer holding exactly the given bytes; released with the device.
  ds::Buffer* Make(const ds::WaveFormat& format, const std::vector<std::uint8_t>& bytes,
                   std::uint32_t flags = kAllControls) {
    const ds::BufferDesc desc{ds::kBufferDescBytes, flags, static_cast<std::uint32_t>(bytes.size()), 0, &format};
    ds::Buffer* buffer = nullptr;
    EXPECT_EQ(device_->CreateSoundBuffer(&desc, &buffer, nullptr), ds::DS_OK);
    if (buffer == nullptr) return nullptr;
    void* region = nullptr;
    std::uint32_t regionBytes = 0;
    // DSBLOCK_ENTIREBUFFER ignores offset and size and yields one unwrapped region, so no second
    // pointer is needed.
    EXPECT_EQ(buffer->Lock(0, 0, &region, &regionBytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER), ds::DS_OK);
    std::memcpy(region, bytes.data(), regionBytes);
    EXPECT_EQ(buffer->Unlock(region, regionBytes, nullptr, 0), ds::DS_OK);
    return buffer;
  }

  platform::LibraryHandle library_ = nullptr;
  void* entry_ = nullptr;
  ds::Device* device_ = nullptr;
};

}  // namespace soft_test
