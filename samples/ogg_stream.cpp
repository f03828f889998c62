#include <cstring>

#include "engine/globals.h"
#include "samples/memory_file.h"
#include "samples/ogg_parse.h"
#include "samples/ogg_stream.h"
#include "samples/sample.h"

namespace {

constexpr int kPassedOverErrors = 33;  // negative reads in a row passed over; the next ends the fill

// The decoder reads the channel's sample's compressed bytes through these, with the channel as source.
std::size_t OggMemRead(void* destination, std::size_t size, std::size_t count, void* source) {
  Channel* channel = static_cast<Channel*>(source);
  const Sample* sample = channel->sample;
  if (sample == nullptr) return 0;
  return CopyFromMemory(destination, size, count, sample->data, sample->dataBytes, &channel->readPos);
}

int OggMemSeek(void* source, ogg_int64_t offset, int origin) {
  Channel* channel = static_cast<Channel*>(source);
  SeekInMemory(offset, origin, channel->sample != nullptr ? channel->sample->dataBytes : 0, &channel->readPos);
  return 0;
}

int OggMemClose(void*) { return 0; }

long OggMemTell(void* source) { return static_cast<Channel*>(source)->readPos; }

ov_callbacks ChannelCallbacks() {
  ov_callbacks callbacks;
  callbacks.read_func = OggMemRead;
  callbacks.seek_func = OggMemSeek;
  callbacks.close_func = OggMemClose;
  callbacks.tell_func = OggMemTell;
  return callbacks;
}

// Opens the channel's decoder at the first audio page, on the headers the load parsed and the
// codebooks it built, as the library stands between two links of a chain: nothing is parsed
// again. A sample without a kept parse is opened, and so parsed, by the library.
int OpenDecoder(Channel* channel) {
  OggParse* parse = channel->sample != nullptr ? channel->sample->oggParse : nullptr;
  if (parse == nullptr) {
    channel->readPos = 0;
    return ov_open_callbacks(channel, &channel->ogg, nullptr, 0, ChannelCallbacks());
  }
  parse->holders.fetch_add(1, std::memory_order_relaxed);
  channel->oggParse = parse;
  const OggVorbis_File& kept = parse->file;
  OggVorbis_File& ogg = channel->ogg;
  std::memset(&ogg, 0, sizeof ogg);
  ogg.datasource = channel;
  ogg.seekable = kept.seekable;
  ogg.end = kept.end;
  ogg.links = kept.links;
  ogg.offsets = kept.offsets;
  ogg.dataoffsets = kept.dataoffsets;
  ogg.serialnos = kept.serialnos;
  ogg.pcmlengths = kept.pcmlengths;
  ogg.vi = kept.vi;
  ogg.vc = kept.vc;
  ogg.pcm_offset = -1;
  ogg.callbacks = ChannelCallbacks();
  ogg_sync_init(&ogg.oy);
  ogg_stream_init(&ogg.os, -1);
  ogg.offset = kept.dataoffsets[0];
  channel->readPos = static_cast<std::int32_t>(kept.dataoffsets[0]);
  ogg.ready_state = OPENED;
  return 0;
}

// Frees the channel's decoding state and leaves the handle all zero; a kept parse is only let go.
void CloseDecoder(Channel* channel) {
  OggVorbis_File& ogg = channel->ogg;
  OggParse* parse = channel->oggParse;
  if (parse == nullptr) {
    ov_clear(&ogg);
    return;
  }
  vorbis_block_clear(&ogg.vb);
  vorbis_dsp_clear(&ogg.vd);
  ogg_stream_clear(&ogg.os);
  ogg_sync_clear(&ogg.oy);
  std::memset(&ogg, 0, sizeof ogg);
  channel->oggParse = nullptr;
  ReleaseOggParse(parse);
}

// A link of a chained file in another format than the sample's would play as noise.
bool SameFormat(Channel* channel, int link) {
  vorbis_info* info = ov_info(&channel->ogg, link);
  return info != nullptr && info->channels == channel->sample->channels && info->rate == channel->sample->rate;
}

// Starts the decoding over from the first audio page instead of seeking: the library's seek can
// take a damaged file into a fault of the Ogg layer. Runs inside the fill, under whatever the fill holds.
void RewindOggVorbis(Channel* channel) {
  CloseDecoder(channel);
  OpenDecoder(channel);
}

// EngineLock around opening and closing a decoder, but for the record the pass fills without it:
// the pass owns that decoder, and a host call may hold the lock meanwhile waiting for the fill.
class DecoderGuard {
 public:
  explicit DecoderGuard(const Channel* channel)
      : held_(channel != fillChannel || !fillDecoding.load(std::memory_order_relaxed)) {
    if (held_) EngineLock.Enter();
  }
  ~DecoderGuard() {
    if (held_) EngineLock.Leave();
  }
  DecoderGuard(const DecoderGuard&) = delete;
  DecoderGuard& operator=(const DecoderGuard&) = delete;

 private:
  bool held_;
};

}  // namespace

bool BeginOggVorbisDecoding(Channel* channel) {
  channel->readPos = 0;
  if (channel->oggStarted) VELT_Log("VELT: BeginOggVorbisDecoding, Warning, ogg decoding already started!\n");
  int result;
  {
    DecoderGuard guard(channel);
    // A decoder still open from before is closed first, so its memory is not lost.
    if (channel->oggStarted) CloseDecoder(channel);
    channel->oggStarted = 1;
    result = OpenDecoder(channel);
  }
  if (result < 0) {
    VELT_Log("cb: Input does not appear to be an Ogg bitstream.\n");
    return false;
  }
  return true;
}

void EndOggVorbisDecoding(Channel* channel) {
  if (!channel->oggStarted) VELT_Log("VELT: EndOggVorbisDecoding, Warning, ogg decoding not started!\n");
  DecoderGuard guard(channel);
  channel->oggStarted = 0;
  CloseDecoder(channel);
}

std::int32_t FillOggVorbis(std::int32_t count, Channel* channel, std::uint8_t* destination) {
  if (!channel->oggStarted) BeginOggVorbisDecoding(channel);
  if (count < 1) return 0;
  std::int32_t written = 0;
  int errors = 0;
  bool dataSinceRewind = true;
  for (;;) {
    int link = 0;
    long r = ov_read(&channel->ogg, reinterpret_cast<char*>(destination) + written, count - written, 0, 2, 1, &link);
    if (r > 0 && !SameFormat(channel, link)) r = 0;  // treated as the end of the stream
    if (r > 0) {
      errors = 0;
      written += static_cast<std::int32_t>(r);
      dataSinceRewind = true;
    } else if (r == 0) {
      // A stream with no audio would rewind without end: a rewind that brings nothing ends the fill.
      if (channel->loop != 1 || !dataSinceRewind) break;
      RewindOggVorbis(channel);
      dataSinceRewind = false;
    } else {
      if (errors > kPassedOverErrors - 1) break;
      ++errors;
    }
    if (written >= count) return written;
  }
  std::memset(destination + written, 0, static_cast<std::size_t>(count - written));
  return written;
}
