// Mixing one secondary buffer's samples into the 16-bit stereo output, and the cursor it moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace soft {
namespace detail {

struct Voice {
  std::vector<std::uint8_t> data;
  std::uint16_t channels = 1;
  std::uint16_t bitsPerSample = 16;
  std::uint16_t blockAlign = 2;
  std::uint32_t formatRate = 44100;
  std::uint32_t frequency = 44100;  // source frames per second, never 0
  std::int32_t volume = 0;          // hundredths of a decibel
  std::int32_t pan = 0;
  bool playing = false;
  bool looping = false;
  // The source position: frame + fractionOverRate / outputRate.
  std::uint32_t frame = 0;
  std::uint32_t fractionOverRate = 0;

  std::uint32_t FrameCount() const { return static_cast<std::uint32_t>(data.size()) / blockAlign; }
  std::uint32_t PlayCursorBytes() const { return frame * blockAlign; }
};

// Gain of an attenuation in hundredths of a decibel: 0 is unity, DSBVOLUME_MIN or below is silence.
double GainOf(std::int32_t hundredthsDb);

// Adds frameCount output frames of the voice into accumulator (interleaved left/right) and moves
// its position; a non-looping voice that reaches its end stops with its position back at 0.
void MixVoice(Voice& voice, std::int32_t* accumulator, std::size_t frameCount, std::uint32_t outputRate);

}  // namespace detail
}  // namespace soft
