// The parse of a streamed Ogg Vorbis file that its load keeps, so that no play parses it again.
#pragma once

#include <atomic>
#include <cstdint>

#include <vorbis/vorbisfile.h>

struct OggParse {
  OggVorbis_File file;               // every link's headers, offsets and built codebooks; no decoding state
  std::atomic<std::int32_t> holders; // the sample, and each decoder open on it: a decoder's close still reads it
};

// Drops one holder; the last frees the parse.
void ReleaseOggParse(OggParse* parse);
