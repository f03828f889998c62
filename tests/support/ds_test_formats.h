// Wave formats and buffer descriptions for the DirectSound tests, shared by the conformance suite,
// the software DirectSound's own tests and the Windows platform tests.
#pragma once

#include <cstdint>

#include "platform/dsound.h"

namespace velt_test {

inline ds::WaveFormat Pcm(std::uint16_t channels, std::uint16_t bits = 16, std::uint32_t rate = 44100) {
  ds::WaveFormat format{};
  format.formatTag = ds::WAVE_FORMAT_PCM;
  format.channels = channels;
  format.samplesPerSec = rate;
  format.bitsPerSample = bits;
  format.blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  format.avgBytesPerSec = format.blockAlign * rate;
  return format;
}

inline ds::BufferDesc Desc(std::uint32_t flags, std::uint32_t bytes, const ds::WaveFormat* format) {
  return ds::BufferDesc{ds::kBufferDescBytes, flags, bytes, 0, format};
}

}  // namespace velt_test
