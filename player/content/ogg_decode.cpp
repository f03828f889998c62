/*
 * Decodes Ogg Vorbis held in memory through vorbisfile, in two ways. DecodeOgg opens it with seek
 * callbacks, lists the links, measures what the first granule position cuts from the start, and
 * counts or keeps the 16-bit output. OggFileDecoder loads a file and reads it without seeking; its
 * Open can first run DecodeOgg to find and patch that granule position. After Open come repeated
 * Read calls, and once Read gives 0, NotRead measures what is left. Both ways stop at a link whose
 * rate or channel count differs from the first link's.
 */
#include "player/content/ogg_decode.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "player/content/wav_info.h"

namespace velt_play {
namespace {

// The read cursor behind the callbacks; it borrows the bytes, so they must outlive the
// OggVorbis_File that reads through it.
struct MemoryOgg {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
};

std::size_t OggRead(void* destination, std::size_t size, std::size_t count, void* source) {
  MemoryOgg* m = static_cast<MemoryOgg*>(source);
  if (size == 0 || m->position >= m->size) return 0;
  std::size_t n = std::min(size * count, m->size - m->position);
  std::memcpy(destination, m->data + m->position, n);
  m->position += n;
  return n / size;
}

// Origins 0, 1 and 2 count from the start, the cursor and the end. A target equal to size is
// accepted, because vorbisfile seeks to the end to learn the length; one outside the data leaves
// the cursor where it was.
int OggSeek(void* source, ogg_int64_t offset, int origin) {
  MemoryOgg* m = static_cast<MemoryOgg*>(source);
  ogg_int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<ogg_int64_t>(m->position) : static_cast<ogg_int64_t>(m->size);
  ogg_int64_t target = base + offset;
  if (target < 0 || target > static_cast<ogg_int64_t>(m->size)) return -1;
  m->position = static_cast<std::size_t>(target);
  return 0;
}

long OggTell(void* source) { return static_cast<long>(static_cast<MemoryOgg*>(source)->position); }

// The frames the first link decodes through its first page with a granule position, counted from
// the packets' block sizes as the decoder counts them, against that position.
void FindStartTrim(const std::uint8_t* data, std::size_t size, vorbis_info* info, long serial, OggDecode* result) {
  if (info == nullptr) return;
  std::size_t at = 0;
  int headers = 0;
  long lastBlock = -1;
  std::int64_t frames = 0;
  std::int64_t lastPacketFrames = 0;  // the decoder drops no more than the page's last packet gives
  ogg_stream_state stream;
  ogg_stream_init(&stream, static_cast<int>(serial));
  for (std::size_t pageBytes; (pageBytes = OggPageBytes(data, size, at)) != 0;) {
    ogg_page page = OggPageAt(data, at, pageBytes);
    if (ogg_page_serialno(&page) == serial) {
      // A page the stream refuses ends the search, and the trim fields keep their zeros.
      if (ogg_stream_pagein(&stream, &page) != 0) break;
      ogg_packet packet;
      while (ogg_stream_packetout(&stream, &packet) == 1) {
        // The first three packets of a Vorbis stream are headers and give no audio.
        if (headers < 3) {
          ++headers;
          continue;
        }
        const long block = vorbis_packet_blocksize(info, &packet);
        if (block < 0) continue;
        // A block yields output only by overlapping the one before it, a quarter of each block's
        // size. The first block gives 0; sizes 256 then 2048 give (256 + 2048) >> 2 = 576 frames,
        // and another 2048 gives 1024, for 1600 in all.
        lastPacketFrames = lastBlock != -1 ? (lastBlock + block) >> 2 : 0;
        frames += lastPacketFrames;
        lastBlock = block;
      }
      const std::int64_t granule = ogg_page_granulepos(&page);
      // A granule of -1 means no packet ends on this page, so counting goes on into the next. The
      // first audio page with a real position settles the matter, trimmed or not.
      if (headers >= 3 && lastBlock != -1 && granule != -1) {
        // On a page that also ends the stream the end is cut instead, as the stream may be that short.
        if (!ogg_page_eos(&page) && granule >= 0 && granule < frames && lastPacketFrames > 0) {
          // With 1600 frames counted, 1024 of them from the last packet, a granule of 1000 trims
          // min(600, 1024) = 600 frames, starting at frame 1600 - 1024 = 576.
          result->startTrimmedFrames = std::min<std::int64_t>(frames - granule, lastPacketFrames);
          result->startTrimmedAtFrame = frames - lastPacketFrames;
          result->firstGranulePage = at;
          result->firstGranuleSamples = frames;
        }
        break;
      }
    }
    at += pageBytes;
  }
  ogg_stream_clear(&stream);
}

}  // namespace

OggDecode DecodeOgg(const std::uint8_t* data, std::size_t size, bool keepSamples, bool fromFirstPage) {
  OggDecode result;
  MemoryOgg memory{data, size, 0};
  // There is no close callback, as the bytes belong to the caller.
  ov_callbacks callbacks{OggRead, OggSeek, nullptr, OggTell};
  OggVorbis_File file;
  if (data == nullptr || ov_open_callbacks(&memory, &file, nullptr, 0, callbacks) < 0) return result;
  result.opened = true;
  long streams = ov_streams(&file);
  for (long link = 0; link < streams; ++link) {
    vorbis_info* info = ov_info(&file, static_cast<int>(link));
    OggLink entry;
    if (info != nullptr) {
      entry.rate = static_cast<std::int32_t>(info->rate);
      entry.channels = info->channels;
    }
    entry.seconds = ov_time_total(&file, static_cast<int>(link));
    // ov_pcm_total answers with a negative code when it cannot tell, which counts as 0 here.
    entry.claimedFrames = std::max<ogg_int64_t>(0, ov_pcm_total(&file, static_cast<int>(link)));
    result.links.push_back(entry);
    if (result.otherFormatLink < 0 && link > 0 &&
        (entry.rate != result.links[0].rate || entry.channels != result.links[0].channels)) {
      result.otherFormatLink = static_cast<std::int32_t>(link);
    }
  }
  if (fromFirstPage && file.seekable && file.dataoffsets != nullptr) {
    // The decoding state dropped and the reader put at the first audio page, nothing parsed again.
    if (file.ready_state == INITSET) {
      // The synthesis state and block exist only in INITSET, so they are cleared only then.
      vorbis_dsp_clear(&file.vd);
      vorbis_block_clear(&file.vb);
    }
    ogg_stream_reset(&file.os);
    ogg_sync_reset(&file.oy);
    file.offset = file.dataoffsets[0];
    // The cursor has to match file.offset, since vorbisfile reads on from there without seeking
    // first. OPENED then makes the next read set up decoding anew.
    memory.position = static_cast<std::size_t>(file.dataoffsets[0]);
    file.pcm_offset = -1;
    file.ready_state = OPENED;
  }
  // Walks the raw bytes by itself, so the decoder's position is not disturbed.
  FindStartTrim(data, size, ov_info(&file, 0), ov_serialnumber(&file, 0), &result);
  ogg_int64_t total = ov_pcm_total(&file, -1);
  result.claimedFrames = total > 0 ? total : 0;
  const int channels = result.links.empty() ? 1 : std::max(1, result.links[0].channels);
  std::vector<char> buffer(16384);
  int errors = 0;
  for (;;) {
    int link = 0;
    // Asks for little-endian, 2-byte, signed samples. The result is in bytes: 4096 bytes of stereo
    // are 2048 values, or 1024 frames.
    long r = ov_read(&file, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &link);
    if (r == 0) break;
    if (r < 0) {
      // Only errors in a row count, as a good block resets the counter; the 34th ends the decode.
      if (++errors > 33) break;
      continue;
    }
    errors = 0;
    vorbis_info* info = ov_info(&file, link);
    // The block just read from the differing link is left out of both the counts and the samples.
    if (info == nullptr || info->channels != result.links[0].channels || info->rate != result.links[0].rate) break;
    std::size_t values = static_cast<std::size_t>(r) / 2;
    result.decodedFrames += static_cast<std::int64_t>(values) / channels;
    if (link >= 0 && static_cast<std::size_t>(link) < result.links.size()) {
      result.links[static_cast<std::size_t>(link)].decodedFrames += static_cast<std::int64_t>(values) / channels;
    }
    if (keepSamples) {
      std::size_t at = result.samples.size();
      result.samples.resize(at + values);
      std::memcpy(result.samples.data() + at, buffer.data(), values * 2);
    }
  }
  ov_clear(&file);
  return result;
}

OggFileDecoder::~OggFileDecoder() {
  if (open_) ov_clear(&vorbis_);
}

std::size_t OggFileDecoder::ReadBytes(void* destination, std::size_t size, std::size_t count, void* self) {
  OggFileDecoder* d = static_cast<OggFileDecoder*>(self);
  if (size == 0 || d->position_ >= d->bytes_.size()) return 0;
  // Rounded down to whole items, so the cursor never moves past bytes the returned count does not
  // cover.
  const std::size_t n = std::min(size * count, d->bytes_.size() - d->position_) / size * size;
  std::memcpy(destination, d->bytes_.data() + d->position_, n);
  d->position_ += n;
  return n / size;
}

// One object opens one file: bytes_ is appended to and position_ is not rewound.
bool OggFileDecoder::Open(const std::string& path, bool keepStart) {
  {
    // Read whole and let go of at once: on Windows an open file cannot be renamed over.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) bytes_.insert(bytes_.end(), block, block + n);
    std::fclose(file);
  }
  if (keepStart) {
    OggDecode seekable = DecodeOgg(bytes_.data(), bytes_.size(), false);
    // Only where the drop loses what the file claims: a stream cut on purpose claims no more than it keeps.
    const std::int32_t rate = seekable.links.empty() ? 0 : seekable.links[0].rate;
    // The allowance is about a millisecond: at 44100 Hz, 44 missing frames are let be and 45 are
    // mended.
    if (seekable.startTrimmedFrames > 0 && seekable.claimedFrames - seekable.decodedFrames > rate / 1000) {
      // Has to happen before the open below, which reads its pages from bytes_.
      SetPageGranule(&bytes_, seekable.firstGranulePage, seekable.firstGranuleSamples);
      startKeptFrames_ = seekable.startTrimmedFrames;
      startKeptAtFrame_ = seekable.startTrimmedAtFrame;
    }
  }
  // No seek callback: vorbisfile reads it as a stream, link after link.
  ov_callbacks callbacks{ReadBytes, nullptr, nullptr, nullptr};
  if (ov_open_callbacks(this, &vorbis_, nullptr, 0, callbacks) < 0) return false;
  // Set before the format check, so the destructor clears vorbis_ even when Open then returns
  // false.
  open_ = true;
  vorbis_info* info = ov_info(&vorbis_, -1);
  if (info == nullptr || info->channels < 1) return false;
  rate_ = static_cast<std::int32_t>(info->rate);
  channels_ = info->channels;
  serial_ = ov_serialnumber(&vorbis_, -1);
  return true;
}

// out needs room for frames * channels_ values. Blocks are gathered until the request is filled,
// so a shorter count means the end, a differing link or too many errors in a row.
std::int64_t OggFileDecoder::Read(short* out, std::int64_t frames, std::int64_t* clipped) {
  if (!open_ || stopped_) return 0;
  std::int64_t done = 0;
  int errors = 0;
  while (done < frames) {
    float** pcm = nullptr;
    int link = 0;
    long n = ov_read_float(&vorbis_, &pcm, static_cast<int>(std::min<std::int64_t>(frames - done, 4096)), &link);
    if (n == 0) break;
    if (n < 0) {
      if (++errors > 33) break;  // as the plug-in's decode gives up
      continue;
    }
    errors = 0;
    // The link is counted before its format is compared, so links_ already names the differing
    // link when NotRead reports it.
    if (ov_serialnumber(&vorbis_, -1) != serial_) {
      serial_ = ov_serialnumber(&vorbis_, -1);
      ++links_;
    }
    vorbis_info* info = ov_info(&vorbis_, -1);
    if (info == nullptr || info->channels != channels_ || info->rate != rate_) {
      stopped_ = true;
      // vorbisfile will not hand this block out again, so its length is kept for NotRead. Frames
      // gathered before it are still returned, and later calls give 0.
      pendingFrames_ = n;
      break;
    }
    for (long f = 0; f < n; ++f) {
      for (std::int32_t c = 0; c < channels_; ++c) out[(done + f) * channels_ + c] = ToPcm16(pcm[c][f], clipped);
    }
    done += n;
  }
  return done;
}

// Uses up the rest of the stream, so only the first call measures the full length. The format is
// taken before that loop, while the differing link is current: 11025 frames at 22050 Hz print as
// "0.50 s".
std::string OggFileDecoder::NotRead(double* notReadSeconds) {
  if (!stopped_) return "";
  vorbis_info* info = ov_info(&vorbis_, -1);
  const std::int32_t rate = info != nullptr ? static_cast<std::int32_t>(info->rate) : 0;
  const std::int32_t channels = info != nullptr ? info->channels : 0;
  // The rest decoded only to be measured, in the other link's own rate.
  std::int64_t frames = pendingFrames_;
  for (;;) {
    float** pcm = nullptr;
    int link = 0;
    long n = ov_read_float(&vorbis_, &pcm, 4096, &link);
    if (n <= 0) break;
    frames += n;
  }
  const double length = rate > 0 ? static_cast<double>(frames) / rate : 0.0;
  if (notReadSeconds != nullptr) *notReadSeconds = length;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", length);
  std::string shape = channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
  return "link " + std::to_string(links_) + ", " + std::to_string(rate) + " Hz " + shape + ", " + seconds;
}

}  // namespace velt_play
