// In-memory Ogg Vorbis decoding while a channel plays, and the members of dynamic samples.
#pragma once

#include <cstdint>

struct Channel;

bool BeginOggVorbisDecoding(Channel* channel);
void EndOggVorbisDecoding(Channel* channel);
std::int32_t FillOggVorbis(std::int32_t count, Channel* channel, std::uint8_t* destination);
std::int32_t FillDynSample(std::int32_t count, Channel* channel, std::uint8_t* destination);
