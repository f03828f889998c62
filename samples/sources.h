// The sources a channel's buffer is filled from, one per sample kind. Each writes exactly
// `count` bytes (its data, then silence once the data runs out and the channel does not loop)
// and returns the bytes of source data written, or -1 on failure.
#pragma once

#include <cstdint>

struct Channel;

std::int32_t FillPcm(std::int32_t count, Channel* channel, std::uint8_t* destination);
