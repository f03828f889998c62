#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "engine/globals.h"
#include "plugin/plugin_state.h"
#include "samples/memory_file.h"
#include "samples/ogg_parse.h"
#include "samples/readers.h"
#include "samples/sample.h"

namespace {

constexpr std::int32_t kStreamAboveBytes = 256000;  // decoded PCM above this stays compressed with flags 0
constexpr int kPassedOverErrors = 33;               // failed reads in a row passed over; the next ends decoding

ov_callbacks MemoryFileCallbacks() {
  ov_callbacks callbacks;
  callbacks.read_func = MemoryFileRead;
  callbacks.seek_func = MemoryFileSeek;
  callbacks.close_func = MemoryFileClose;
  callbacks.tell_func = MemoryFileTell;
  return callbacks;
}

bool Refuse(std::uint8_t* bytes, const char* line) {
  VELT_Log("%s", line);
  std::free(bytes);
  return false;
}

// Decodes the whole stream into sample->data; a chained link of another format ends the decoding.
void DecodeToPcm(OggVorbis_File* file, Sample* sample) {
  std::int32_t written = 0;
  int errors = 0;
  while (written < sample->dataBytes) {
    int link = 0;
    long r = ov_read(file, reinterpret_cast<char*>(sample->data) + written, sample->dataBytes - written, 0, 2, 1, &link);
    if (r == 0) break;
    if (r < 0) {
      VELT_Log("\nError Decoding Ogg Vorbis stream\n");
      if (errors > kPassedOverErrors - 1) break;
      ++errors;
      continue;
    }
    vorbis_info* info = ov_info(file, link);
    if (info == nullptr || info->channels != sample->channels || info->rate != sample->rate) {
      std::memset(sample->data + written, 0, static_cast<std::size_t>(r));  // not this sample's format
      break;
    }
    written += static_cast<std::int32_t>(r);
    errors = 0;
  }
}

// Frees a parse that no longer has holders; its data source was the load's, gone since, so
// nothing is closed.
void FreeOggParse(OggParse* parse) {
  parse->file.datasource = nullptr;
  ov_clear(&parse->file);
  parse->~OggParse();
  std::free(parse);
}

// Keeps what the open learned (every link's headers, offsets and serial numbers) for the plays of
// the sample, with each link's codebooks built here once, and drops the open's decoding state.
// Null when a link's codebooks do not build: a play of such a file then opens on its own, so that
// half-built books are never shared. Takes the open file over.
OggParse* KeepParse(OggVorbis_File* file) {
  void* block = std::malloc(sizeof(OggParse));
  if (block == nullptr) {
    ov_clear(file);
    return nullptr;
  }
  OggParse* parse = new (block) OggParse;
  parse->file = *file;
  parse->holders.store(1, std::memory_order_relaxed);
  OggVorbis_File& kept = parse->file;
  vorbis_block_clear(&kept.vb);
  vorbis_dsp_clear(&kept.vd);
  ogg_stream_clear(&kept.os);
  ogg_sync_clear(&kept.oy);
  kept.datasource = nullptr;
  kept.ready_state = OPENED;
  bool built = kept.seekable != 0 && kept.links > 0 && kept.vi != nullptr && kept.dataoffsets != nullptr &&
               kept.serialnos != nullptr;
  for (int link = 0; built && link < kept.links; ++link) {
    vorbis_dsp_state probe;
    std::memset(&probe, 0, sizeof probe);
    built = vorbis_synthesis_init(&probe, kept.vi + link) == 0;
    vorbis_dsp_clear(&probe);
  }
  if (!built) {
    FreeOggParse(parse);
    return nullptr;
  }
  return parse;
}

}  // namespace

void ReleaseOggParse(OggParse* parse) {
  if (parse != nullptr && parse->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeOggParse(parse);
}

void FreeSampleData(Sample* sample) {
  std::free(sample->data);
  sample->data = nullptr;
  ReleaseOggParse(sample->oggParse);
  sample->oggParse = nullptr;
}

std::size_t CopyFromMemory(void* destination, std::size_t size, std::size_t count, const std::uint8_t* data,
                           std::int32_t dataBytes, std::int32_t* position) {
  if (data == nullptr || *position >= dataBytes || *position < 0) return 0;
  std::size_t available = static_cast<std::size_t>(dataBytes - *position);
  std::size_t n = size != 0 && count > available / size ? available : size * count;
  if (n > available) n = available;
  std::memcpy(destination, data + *position, n);
  *position += static_cast<std::int32_t>(n);
  return n;
}

void SeekInMemory(ogg_int64_t offset, int origin, std::int32_t dataBytes, std::int32_t* position) {
  // Unsigned arithmetic keeps a wild offset defined.
  std::uint32_t low = static_cast<std::uint32_t>(offset);
  switch (origin) {
    case 0: *position = static_cast<std::int32_t>(low); break;
    case 1: *position = static_cast<std::int32_t>(static_cast<std::uint32_t>(*position) + low); break;
    case 2: *position = static_cast<std::int32_t>(static_cast<std::uint32_t>(dataBytes) + low); break;
    default: break;
  }
}

std::size_t MemoryFileRead(void* destination, std::size_t size, std::size_t count, void* source) {
  MemoryFile* file = static_cast<MemoryFile*>(source);
  return CopyFromMemory(destination, size, count, file->data, file->size, &file->position);
}

int MemoryFileSeek(void* source, ogg_int64_t offset, int origin) {
  MemoryFile* file = static_cast<MemoryFile*>(source);
  SeekInMemory(offset, origin, file->size, &file->position);
  return 0;
}

int MemoryFileClose(void*) { return 0; }

long MemoryFileTell(void* source) { return static_cast<MemoryFile*>(source)->position; }

bool LoadOggVorbis(Sample* sample, void* handle, std::int32_t fileBytes) {
  std::uint8_t* bytes = static_cast<std::uint8_t*>(std::malloc(fileBytes > 0 ? static_cast<std::size_t>(fileBytes) : 1));
  if (bytes == nullptr) return Refuse(nullptr, "Input does not appear to be an Ogg bitstream.\n");
  std::memset(bytes, 0, fileBytes > 0 ? static_cast<std::size_t>(fileBytes) : 1);
  if (fileBytes > 0) hostServices->FileRead(bytes, fileBytes, handle);

  MemoryFile memory{bytes, fileBytes > 0 ? fileBytes : 0, 0};
  OggVorbis_File file;
  if (ov_open_callbacks(&memory, &file, nullptr, 0, MemoryFileCallbacks()) < 0) {
    return Refuse(bytes, "Input does not appear to be an Ogg bitstream.\n");
  }
  vorbis_info* info = ov_info(&file, -1);
  ogg_int64_t frames = ov_pcm_total(&file, -1);
  // A frame count past what 32-bit byte counts can hold is refused before frames * 16 can overflow.
  constexpr ogg_int64_t kMostFrames = std::numeric_limits<std::int32_t>::max() / 2;
  std::int64_t pcmBytes = info != nullptr && frames >= 0 && frames <= kMostFrames ? frames * 16 / 8 * info->channels : -1;
  if (info == nullptr || pcmBytes < 0 || pcmBytes > std::numeric_limits<std::int32_t>::max()) {
    ov_clear(&file);
    // A length a signed 32-bit byte count cannot hold cannot be played or ended.
    return Refuse(bytes, " Ogg stream too long to play");
  }
  sample->channels = info->channels;
  sample->rate = static_cast<std::int32_t>(info->rate);
  sample->bits = 16;
  VELT_Log(" %d/%d/%d Ogg (%.2fs)", sample->rate, sample->bits, sample->channels, ov_time_total(&file, -1));

  bool streamed = (sample->flags & LOAD_STREAMED) != 0 || (pcmBytes > kStreamAboveBytes && sample->flags == 0);
  if (streamed) {
    VELT_Log(" streamed");
    sample->kind = SAMPLE_OGG;
    sample->pcmBytes = static_cast<std::int32_t>(pcmBytes);
    sample->dataBytes = memory.size;
    sample->data = bytes;  // the bytes as read are the sample's own: no second copy
    sample->oggParse = KeepParse(&file);
    return true;
  }
  VELT_Log(" decoded to PCM");
  sample->kind = SAMPLE_PCM;
  sample->dataBytes = static_cast<std::int32_t>(pcmBytes);
  // Zeroed: a stream that decodes shorter than it reported leaves silence, not old heap bytes.
  sample->data = static_cast<std::uint8_t*>(std::calloc(pcmBytes > 0 ? static_cast<std::size_t>(pcmBytes) : 1, 1));
  if (sample->data == nullptr) {
    ov_clear(&file);
    sample->kind = SAMPLE_NULL;
    return Refuse(bytes, " out of memory");
  }
  DecodeToPcm(&file, sample);
  ov_clear(&file);
  std::free(bytes);
  return true;
}
