// Ogg Vorbis in memory, decoded as the plug-in's sources decode it, for check's examinations.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "player/content/ogg_page.h"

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
  // The first link's first page with a granule position, when that position is behind the samples
  // decoded through it: every decoder drops that many frames of the output of the page's last
  // packet (the stream's very start when that is its second packet), the rest moving up.
  std::int64_t startTrimmedFrames = 0;
  std::int64_t startTrimmedAtFrame = 0;    // where the dropped frames were
  std::size_t firstGranulePage = 0;        // its offset in the file
  std::int64_t firstGranuleSamples = 0;    // the frames decoded through it: the granule that keeps the start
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

  // False when the file is no Ogg Vorbis stream. keepStart: a first granule position behind its
  // samples (which makes every decoder drop the start) is mended in memory before decoding.
  bool Open(const std::string& path, bool keepStart = false);
  std::int32_t rate() const { return rate_; }
  std::int32_t channels() const { return channels_; }
  // The frames at the start that the mend of keepStart kept (0 when nothing was mended).
  std::int64_t startKeptFrames() const { return startKeptFrames_; }
  std::int64_t startKeptAtFrame() const { return startKeptAtFrame_; }
  // Up to `frames` frames as 16-bit (rounded and clipped as sox converts, the samples clipped added
  // to *clipped); 0 at the end or at a link of another format.
  std::int64_t Read(short* out, std::int64_t frames, std::int64_t* clipped);
  // After Read gave 0: what was not read, "link 2, 22050 Hz mono, 0.50 s", empty when all was.
  std::string NotRead(double* seconds = nullptr);

 private:
  std::vector<std::uint8_t> bytes_;  // the whole file, read at the open
  std::size_t position_ = 0;
  std::int64_t startKeptFrames_ = 0;
  std::int64_t startKeptAtFrame_ = 0;
  OggVorbis_File vorbis_{};
  bool open_ = false;
  bool stopped_ = false;      // at a link of another format
  std::int32_t rate_ = 0;
  std::int32_t channels_ = 0;
  std::int32_t links_ = 1;    // links begun, the one of another format included
  long serial_ = 0;           // of the link being read
  float** pending_ = nullptr; // the other link's first block, read before it was seen to differ
  long pendingFrames_ = 0;
  static std::size_t ReadBytes(void* destination, std::size_t size, std::size_t count, void* self);
};

}  // namespace velt_play
