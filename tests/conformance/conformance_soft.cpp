// The conformance suite against the software DirectSound: virtual time, so every cursor is exact.
#include "conformance_environment.h"
#include "platform/soft/soft_control.h"

const ConformanceEnvironment& Conformance() {
  static const ConformanceEnvironment environment{
      "software DirectSound, virtual clock",
      0,
      soft::kWriteCursorLeadMs,
      [] { soft::Reset(); },
      [] { return soft::LiveBuffers(); },
      false,
  };
  return environment;
}
