// Compressed and dynamic sources are not built yet: they report failure, which plays silence.
#include "engine/globals.h"
#include "samples/ogg_stream.h"

bool BeginOggVorbisDecoding(Channel* channel) {
  channel->readPos = 0;
  channel->oggStarted = 1;
  return false;
}

void EndOggVorbisDecoding(Channel* channel) { channel->oggStarted = 0; }

std::int32_t FillOggVorbis(std::int32_t, Channel*, std::uint8_t*) { return -1; }
std::int32_t FillDynSample(std::int32_t, Channel*, std::uint8_t*) { return -1; }
