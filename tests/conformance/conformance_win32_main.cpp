// The conformance suite against the real DSOUND.DLL (under Wine or Windows): real time, so cursors
// are judged within the tolerance of a mixer that advances in periods and a busy machine's scheduling.
#include <gtest/gtest.h>

#include <cstdio>

#include "conformance_environment.h"
#include "platform/win32/adapter_count.h"

const ConformanceEnvironment& Conformance() {
  static const ConformanceEnvironment environment{
      "DSOUND.DLL, real time",
      VELT_CONFORMANCE_CURSOR_TOLERANCE_MS,
      VELT_CONFORMANCE_WRITE_LEAD_MS,
      nullptr,
      [] { return ds::win32::LiveBufferAdapters(); },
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
