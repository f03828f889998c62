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

// Takes the write-primary level and gives it up again, which DirectSound documents to lose the
// secondary buffers; the probe shows whether this DSOUND.DLL does.
const char* TakeAndGiveUpWritePrimary(ds::Device* device, ds::Buffer* probe) {
  void* window = platform::GetDesktopWindow();
  if (device->SetCooperativeLevel(window, kWritePrimaryLevel) < 0) return "this DSOUND.DLL refuses the write-primary level";
  std::uint32_t status = 0;
  const bool lost = probe->GetStatus(&status) >= 0 && (status & ds::DSBSTATUS_BUFFERLOST) != 0;
  device->SetCooperativeLevel(window, ds::DSSCL_PRIORITY);
  return lost ? nullptr : "this DSOUND.DLL loses no buffer when the write-primary level is taken";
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
