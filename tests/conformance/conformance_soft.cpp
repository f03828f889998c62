// The conformance suite against the software DirectSound: virtual time, so every cursor is exact.
#include "conformance_environment.h"
#include "platform/soft/soft_control.h"

namespace {

const char* LoseEveryBuffer(ds::Device*, ds::Buffer*) {
  const std::size_t count = soft::Buffers().size();
  for (std::size_t index = 0; index < count; ++index) soft::LoseBuffer(index);  // refused for primaries
  return nullptr;
}

}  // namespace

const ConformanceEnvironment& Conformance() {
  static const ConformanceEnvironment environment{
      "software DirectSound, virtual clock",
      0,
      soft::kWriteCursorLeadMs,
      [] { soft::Reset(); },
      [] { return soft::LiveBuffers(); },
      false,
      LoseEveryBuffer,
  };
  return environment;
}
