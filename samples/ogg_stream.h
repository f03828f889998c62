// In-memory Ogg Vorbis decoding while a channel plays, and the members of dynamic samples.
#pragma once

#include <cstdint>

struct Channel;
struct Sample;

bool BeginOggVorbisDecoding(Channel* channel);
void EndOggVorbisDecoding(Channel* channel);
std::int32_t FillOggVorbis(std::int32_t count, Channel* channel, std::uint8_t* destination);
std::int32_t FillDynSample(std::int32_t count, Channel* channel, std::uint8_t* destination);

// The member of a channel's dynamic sample now playing, taken from its segment on first use.
Sample* CurrentDynSample(Channel* channel);
// Moves the channel's segment on to the next member and returns it.
Sample* NextDynSample(Channel* channel);
