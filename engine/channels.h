// The channel table: handing out channels, starting plays, feeding buffers and finishing plays.
#pragma once

#include <cstdint>

struct Channel;
struct Sample;

// The record in use with this id; null for ids below 1 and for ids that name no channel.
Channel* FindChannel(std::int32_t id);
// Fills the half of the channel's buffer that the play cursor has left; takes EngineLock.
void RefillChannel(Channel* channel);
// Ends the channel's play and frees the record.
void FinishChannel(Channel* channel);
// The sample's length in bytes as the refill counts it: -1 for a dynamic sample.
std::int32_t SampleByteLength(const Sample* sample);
