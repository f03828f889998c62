// What the DirectSound conformance suite may expect of the platform it runs on; each platform's
// build supplies Conformance() in a file of its own.
#pragma once

#include <cstdint>

namespace ds {
class Buffer;
class Device;
}

struct ConformanceEnvironment {
  const char* name;
  std::uint32_t cursorToleranceMs;  // how far a measured cursor may stray from the ideal position
  std::uint32_t maxWriteLeadMs;     // how far the write cursor may run ahead of the play cursor
  void (*beforeEachTest)();         // null when there is nothing to reset
  std::int32_t (*liveBuffers)();    // null where the platform cannot count live buffers
  bool lenientArgumentChecks;       // out-of-range arguments may be taken instead of refused
  // Loses every secondary buffer of the device (probe among them), as another program taking the
  // device does; null when done, else why this platform cannot lose a buffer on demand.
  const char* (*loseBuffers)(ds::Device* device, ds::Buffer* probe);
};

const ConformanceEnvironment& Conformance();
