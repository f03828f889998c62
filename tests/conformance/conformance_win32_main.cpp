// The conformance suite against the real DSOUND.DLL (under Wine or Windows): real time, so cursors
// are judged within the tolerance of a mixer that advances in periods and a busy machine's scheduling.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "conformance_environment.h"
#include "platform/dsound.h"
#include "platform/platform.h"
#include "platform/win32/adapter_count.h"

namespace {

// Wine reports its mixer's position, up to three 10 ms periods ahead of what was heard (measured: -10 to +40 ms
// over 100 ms after Play), plus scheduling noise on a loaded machine.
constexpr std::uint32_t kCursorToleranceMs = 60;
// DirectSound documents a 10 ms write lead; Wine's is exactly that, real drivers may take more.
constexpr std::uint32_t kMaxWriteLeadMs = 50;
constexpr std::uint32_t kWritePrimaryLevel = 4;  // DSSCL_WRITEPRIMARY: the other secondary buffers are lost

// Whether the buffer shows itself lost; what it answered goes into whyNot.
bool ShowsLost(ds::Buffer* probe, char (&whyNot)[256]) {
  std::uint32_t status = 0;
  const ds::HRESULT read = probe->GetStatus(&status);
  void* region = nullptr;
  std::uint32_t regionBytes = 0;
  const ds::HRESULT locked = probe->Lock(0, 0, &region, &regionBytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER);
  if (locked >= 0) probe->Unlock(region, regionBytes, nullptr, 0);
  std::snprintf(whyNot, sizeof whyNot,
                "this DSOUND.DLL loses no buffer when its device or another takes the write-primary level (the buffer "
                "still answers GetStatus 0x%08x with status 0x%x, Lock 0x%08x)",
                static_cast<unsigned>(read), static_cast<unsigned>(status), static_cast<unsigned>(locked));
  return read >= 0 && (status & ds::DSBSTATUS_BUFFERLOST) != 0;
}

// Takes the write-primary level and gives it up again, on the buffer's own device and then as
// another program would, on a device of its own: DirectSound documents either to lose the
// secondary buffers. The probe shows whether this DSOUND.DLL does.
const char* TakeAndGiveUpWritePrimary(ds::Device* device, ds::Buffer* probe) {
  static char whyNot[256];
  void* window = platform::GetDesktopWindow();
  if (device->SetCooperativeLevel(window, kWritePrimaryLevel) >= 0) {
    const bool lost = ShowsLost(probe, whyNot);
    device->SetCooperativeLevel(window, ds::DSSCL_PRIORITY);
    if (lost) return nullptr;
  }
  platform::LibraryHandle library = platform::LoadLibraryA("DSOUND.DLL");
  ds::Device* other = nullptr;
  if (library != nullptr && ds::DirectSoundCreate(platform::GetProcAddress(library, "DirectSoundCreate"), nullptr, &other,
                                                   nullptr) >= 0) {
    bool lost = false;
    if (other->SetCooperativeLevel(window, kWritePrimaryLevel) >= 0) lost = ShowsLost(probe, whyNot);
    other->Release();
    if (lost) {
      platform::FreeLibrary(library);
      return nullptr;
    }
  }
  if (library != nullptr) platform::FreeLibrary(library);
  return whyNot[0] != 0 ? whyNot : "this DSOUND.DLL refuses the write-primary level";
}

}  // namespace

const ConformanceEnvironment& Conformance() {
  static const ConformanceEnvironment environment{
      "DSOUND.DLL, real time",
      kCursorToleranceMs,
      kMaxWriteLeadMs,
      nullptr,
      [] { return ds::win32::LiveBufferAdapters(); },
      true,  // Wine 8 takes many out-of-range arguments that the software one refuses
      TakeAndGiveUpWritePrimary,
  };
  return environment;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::printf("conformance: %s, cursor tolerance %u ms, write lead at most %u ms\n", Conformance().name,
              static_cast<unsigned>(Conformance().cursorToleranceMs),
              static_cast<unsigned>(Conformance().maxWriteLeadMs));
  return RUN_ALL_TESTS();
}
