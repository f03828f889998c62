#include "player/content/ogg_decode.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

namespace velt_play {
namespace {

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

int OggSeek(void* source, ogg_int64_t offset, int origin) {
  MemoryOgg* m = static_cast<MemoryOgg*>(source);
  ogg_int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<ogg_int64_t>(m->position) : static_cast<ogg_int64_t>(m->size);
  ogg_int64_t target = base + offset;
  if (target < 0 || target > static_cast<ogg_int64_t>(m->size)) return -1;
  m->position = static_cast<std::size_t>(target);
  return 0;
}

long OggTell(void* source) { return static_cast<long>(static_cast<MemoryOgg*>(source)->position); }

}  // namespace

OggDecode DecodeOgg(const std::uint8_t* data, std::size_t size, bool keepSamples) {
  OggDecode result;
  MemoryOgg memory{data, size, 0};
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
    result.links.push_back(entry);
    if (result.otherFormatLink < 0 && link > 0 &&
        (entry.rate != result.links[0].rate || entry.channels != result.links[0].channels)) {
      result.otherFormatLink = static_cast<std::int32_t>(link);
    }
  }
  ogg_int64_t total = ov_pcm_total(&file, -1);
  result.claimedFrames = total > 0 ? total : 0;
  const int channels = result.links.empty() ? 1 : std::max(1, result.links[0].channels);
  std::vector<char> buffer(16384);
  int errors = 0;
  for (;;) {
    int link = 0;
    long r = ov_read(&file, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &link);
    if (r == 0) break;
    if (r < 0) {
      if (++errors > 33) break;
      continue;
    }
    errors = 0;
    vorbis_info* info = ov_info(&file, link);
    if (info == nullptr || info->channels != result.links[0].channels || info->rate != result.links[0].rate) break;
    std::size_t values = static_cast<std::size_t>(r) / 2;
    result.decodedFrames += static_cast<std::int64_t>(values) / channels;
    if (keepSamples) {
      std::size_t at = result.samples.size();
      result.samples.resize(at + values);
      std::memcpy(result.samples.data() + at, buffer.data(), values * 2);
    }
  }
  ov_clear(&file);
  return result;
}

}  // namespace velt_play
