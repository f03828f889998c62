// Levels of 16-bit PCM: EBU R 128 integrated loudness (libebur128) and plain RMS in dBFS.
#pragma once

#include <cstdint>
#include <vector>

namespace velt_play {

// Integrated loudness in LUFS of interleaved 16-bit audio; NaN when it has no 400 ms block to
// measure (shorter than that) or is all silence below the absolute gate.
double IntegratedLoudness(const std::int16_t* samples, std::size_t frames, int channels, int rate);

// RMS over all channels of frames [from, from + count), in dBFS (a full-scale square is 0);
// floorDb for silence.
double RmsDbfs(const std::int16_t* samples, std::size_t from, std::size_t count, int channels, double floorDb = -120.0);

}  // namespace velt_play
