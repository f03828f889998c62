// Ogg Vorbis in memory, decoded as the plug-in's sources decode it, for check's examinations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velt_play {

struct OggLink {
  std::int32_t rate = 0;
  std::int32_t channels = 0;
  double seconds = 0.0;
};

struct OggDecode {
  bool opened = false;
  std::vector<OggLink> links;
  std::int64_t claimedFrames = 0;   // ov_pcm_total over every link
  std::int64_t decodedFrames = 0;   // what decoding gave before the end or a link of another format
  std::int32_t otherFormatLink = -1;  // the first link whose format differs from the first's
  std::vector<std::int16_t> samples;
};

// Decodes as the plug-in's sources do: 16-bit little-endian, stopping at a link whose rate or
// channel count is not the first link's.
OggDecode DecodeOgg(const std::uint8_t* data, std::size_t size, bool keepSamples);

}  // namespace velt_play
