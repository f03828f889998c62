#include "platform/soft/mixer.h"

#include <cmath>
#include <cstring>

#include "platform/dsound.h"

namespace soft {
namespace detail {

double GainOf(std::int32_t hundredthsDb) {
  if (hundredthsDb <= ds::DSBVOLUME_MIN) return 0.0;
  if (hundredthsDb >= 0) return 1.0;
  return std::pow(10.0, static_cast<double>(hundredthsDb) / 2000.0);
}

namespace {

std::int32_t SampleAt(const Voice& voice, std::uint32_t frame, std::uint32_t channel) {
  const std::size_t offset = static_cast<std::size_t>(frame) * voice.blockAlign;
  if (voice.bitsPerSample == 8) {
    return (static_cast<std::int32_t>(voice.data[offset + channel]) - 128) * 256;
  }
  std::int16_t sample;
  std::memcpy(&sample, &voice.data[offset + channel * 2u], sizeof sample);
  return sample;
}

std::int32_t Interpolated(const Voice& voice, std::uint32_t frame, std::uint32_t next, std::uint32_t channel,
                          double weight, double gain) {
  const std::int32_t a = SampleAt(voice, frame, channel);
  if (weight == 0.0) return static_cast<std::int32_t>(std::lround(a * gain));
  const std::int32_t b = SampleAt(voice, next, channel);
  return static_cast<std::int32_t>(std::lround((a + (b - a) * weight) * gain));
}

}  // namespace

void MixVoice(Voice& voice, std::int32_t* accumulator, std::size_t frameCount, std::uint32_t outputRate) {
  if (!voice.playing) return;
  const std::uint32_t frames = voice.FrameCount();
  if (frames == 0) {
    voice.playing = false;
    return;
  }
  const double master = GainOf(voice.volume);
  const double leftGain = master * (voice.pan > 0 ? GainOf(-voice.pan) : 1.0);
  const double rightGain = master * (voice.pan < 0 ? GainOf(voice.pan) : 1.0);
  const std::uint32_t rightChannel = voice.channels == 2 ? 1 : 0;
  for (std::size_t i = 0; i < frameCount; ++i) {
    std::uint32_t next = voice.frame + 1;
    if (next >= frames) next = voice.looping ? 0 : voice.frame;  // a one-shot's last frame has no successor
    const double weight = static_cast<double>(voice.fractionOverRate) / outputRate;
    accumulator[2 * i] += Interpolated(voice, voice.frame, next, 0, weight, leftGain);
    accumulator[2 * i + 1] += Interpolated(voice, voice.frame, next, rightChannel, weight, rightGain);

    voice.fractionOverRate += voice.frequency;
    voice.frame += voice.fractionOverRate / outputRate;
    voice.fractionOverRate %= outputRate;
    if (voice.frame >= frames) {
      if (voice.looping) {
        voice.frame %= frames;
      } else {
        voice.playing = false;
        voice.frame = 0;
        voice.fractionOverRate = 0;
        return;
      }
    }
  }
}

}  // namespace detail
}  // namespace soft
