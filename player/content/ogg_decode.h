// Ogg Vorbis in memory, decoded as the plug-in's sources decode it, for check's examinations.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velt_play {

struct OggLink {
  std::int32_t rate = 0;
  std::int32_t channels = 0;
  double seconds = 0.0;
  std::int64_t claimedFrames = 0;  // ov_pcm_total of the link, in its own rate
  std::int64_t decodedFrames = 0;  // what the plug-in's seeking decode gave of it (0 for a link it passed over)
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
// channel count is not the first link's. Decoded at load, the decode starts where the seeking open
// leaves it (which passes over a chain's first link whose audio is one page); fromFirstPage starts
// it afresh at the first audio page, as a streamed play decodes from the parse its load kept.
OggDecode DecodeOgg(const std::uint8_t* data, std::size_t size, bool keepSamples, bool fromFirstPage = false);

// An Ogg Vorbis file decoded front to back without seeking, as a stream is read: every link,
// also one a seeking reader passes over, up to the first link of another format than the first.
class OggFileDecoder {
 public:
  OggFileDecoder() = default;
  ~OggFileDecoder();
  OggFileDecoder(const OggFileDecoder&) = delete;
  OggFileDecoder& operator=(const OggFileDecoder&) = delete;

  // False when the file is no Ogg Vorbis stream.
  bool Open(const std::string& path);
  std::int32_t rate() const { return rate_; }
  std::int32_t channels() const { return channels_; }
  // Up to `frames` frames as 16-bit (rounded and clipped as sox converts, the samples clipped added
  // to *clipped); 0 at the end or at a link of another format.
  std::int64_t Read(short* out, std::int64_t frames, std::int64_t* clipped);
  // After Read gave 0: what was not read, "link 2, 22050 Hz mono, 0.50 s", empty when all was.
  std::string NotRead(double* seconds = nullptr);

 private:
  std::FILE* file_ = nullptr;
  OggVorbis_File vorbis_{};
  bool open_ = false;
  bool stopped_ = false;      // at a link of another format
  std::int32_t rate_ = 0;
  std::int32_t channels_ = 0;
  std::int32_t links_ = 1;    // links begun, the one of another format included
  long serial_ = 0;           // of the link being read
  float** pending_ = nullptr; // the other link's first block, read before it was seen to differ
  long pendingFrames_ = 0;
};

}  // namespace velt_play
