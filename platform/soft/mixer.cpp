#include "platform/soft/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/dsound.h"

namespace soft {
namespace detail {

// calloc skips the clearing of memory fresh from the system, which already reads as zero, and
// clears only memory it hands out again: a render's buffers cost nothing to clear, and a host
// that starts and stops the engine per file (check) makes no system call per buffer.
bool VoiceBytes::Allocate(std::size_t bytes) {
  Release();
  void* zeroed = std::calloc(bytes != 0 ? bytes : 1, 1);
  if (zeroed == nullptr) return false;
  bytes_ = static_cast<std::uint8_t*>(zeroed);
  size_ = bytes;
  return true;
}

void VoiceBytes::Release() {
  std::free(bytes_);
  bytes_ = nullptr;
  size_ = 0;
}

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
  std::memcpy(&sample, voice.data.data() + offset + channel * 2u, sizeof sample);
  return sample;
}

// Half away from zero, as std::lround, without its library call.
std::int32_t Round(double value) {
  return value >= 0.0 ? static_cast<std::int32_t>(value + 0.5) : -static_cast<std::int32_t>(-value + 0.5);
}

// Half away from zero like Round, without a branch, so the loops below vectorise.
inline std::int32_t RoundBranchless(double value) { return static_cast<std::int32_t>(value + std::copysign(0.5, value)); }

// 16-bit samples read where they lie: a buffer's bytes are written as bytes, so reads may alias them.
typedef std::int16_t AliasedSample16 __attribute__((may_alias));

// Inlined into each build of the runs below, so that each has its loops in its own vectors.
#if defined(__GNUC__)
#define VELT_MIX_INLINE inline __attribute__((always_inline))
#else
#define VELT_MIX_INLINE inline
#endif

// Samples read as 16-bit values and the accumulator never overlap, which lets these loops vectorise.
template <int kChannels, bool kUnity>
VELT_MIX_INLINE void MixRun16Of(const std::uint8_t* bytes, std::int32_t* __restrict out, std::size_t frames, double leftGain,
                double rightGain) {
  const AliasedSample16* __restrict source = reinterpret_cast<const AliasedSample16*>(bytes);
  if (kChannels == 2 && kUnity) {
    // Stereo at full gain lines up with the output sample for sample: one flat loop.
    for (std::size_t i = 0; i < frames * 2; ++i) out[i] += source[i];
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    const std::int32_t left = source[i * kChannels];
    const std::int32_t right = source[i * kChannels + kChannels - 1];
    out[2 * i] += kUnity ? left : RoundBranchless(left * leftGain);
    out[2 * i + 1] += kUnity ? right : RoundBranchless(right * rightGain);
  }
}

// A mono run with both sides at one gain: each sample scaled once.
VELT_MIX_INLINE void MixRun16Mono(const std::uint8_t* bytes, std::int32_t* __restrict out, std::size_t frames, double gain) {
  const AliasedSample16* __restrict source = reinterpret_cast<const AliasedSample16*>(bytes);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::int32_t scaled = RoundBranchless(static_cast<std::int32_t>(source[i]) * gain);
    out[2 * i] += scaled;
    out[2 * i + 1] += scaled;
  }
}

// A run of 16-bit frames at one source frame per output frame, the common case of a render.
VELT_MIX_INLINE void MixRun16Body(const std::uint8_t* source, std::uint16_t channels, std::int32_t* out,
                                  std::size_t frames, bool unity, double leftGain, double rightGain) {
  if (channels == 2) {
    unity ? MixRun16Of<2, true>(source, out, frames, leftGain, rightGain)
          : MixRun16Of<2, false>(source, out, frames, leftGain, rightGain);
  } else if (!unity && leftGain == rightGain) {
    MixRun16Mono(source, out, frames, leftGain);
  } else {
    unity ? MixRun16Of<1, true>(source, out, frames, leftGain, rightGain)
          : MixRun16Of<1, false>(source, out, frames, leftGain, rightGain);
  }
}

using MixRun16Function = void (*)(const std::uint8_t*, std::uint16_t, std::int32_t*, std::size_t, bool, double, double);

void MixRun16Plain(const std::uint8_t* source, std::uint16_t channels, std::int32_t* out, std::size_t frames, bool unity,
                   double leftGain, double rightGain) {
  MixRun16Body(source, channels, out, frames, unity, leftGain, rightGain);
}

// Beside the decoding, a render's time goes mostly to these runs: also built for the wider vectors
// of the machines that have them, with the same operations lane for lane (no fused multiply-add:
// the file is built with -ffp-contract=off), so every machine mixes the same bytes.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define VELT_MIX_WIDE 1
__attribute__((target("arch=x86-64-v4"))) void MixRun16Wide512(const std::uint8_t* source, std::uint16_t channels,
                                                               std::int32_t* out, std::size_t frames, bool unity,
                                                               double leftGain, double rightGain) {
  MixRun16Body(source, channels, out, frames, unity, leftGain, rightGain);
}
__attribute__((target("arch=x86-64-v3"))) void MixRun16Wide256(const std::uint8_t* source, std::uint16_t channels,
                                                               std::int32_t* out, std::size_t frames, bool unity,
                                                               double leftGain, double rightGain) {
  MixRun16Body(source, channels, out, frames, unity, leftGain, rightGain);
}
#endif

// Picked by a call, not by the loader (an ifunc): a resolver run before the sanitizers start crashes them.
MixRun16Function PickMixRun16() {
#if defined(VELT_MIX_WIDE)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("x86-64-v4")) return MixRun16Wide512;
  if (__builtin_cpu_supports("x86-64-v3")) return MixRun16Wide256;
#endif
  return MixRun16Plain;
}

void MixRun16(const std::uint8_t* source, std::uint16_t channels, std::int32_t* out, std::size_t frames, bool unity,
              double leftGain, double rightGain) {
  static const MixRun16Function run = PickMixRun16();
  run(source, channels, out, frames, unity, leftGain, rightGain);
}

template <int kBits>
std::int32_t SampleOf(const std::uint8_t* data, std::size_t offset) {
  if (kBits == 8) return (static_cast<std::int32_t>(data[offset]) - 128) * 256;
  std::int16_t sample;
  std::memcpy(&sample, data + offset, sizeof sample);
  return sample;
}

template <int kBits>
std::int32_t InterpolatedOf(const std::uint8_t* data, std::size_t at, std::size_t nextAt, double weight, double gain) {
  const std::int32_t a = SampleOf<kBits>(data, at);
  const std::int32_t b = SampleOf<kBits>(data, nextAt);
  // At a weight of 0 the sum is a exactly, so that case needs no branch of its own.
  return RoundBranchless((a + (b - a) * weight) * gain);
}

// Past the end a looping voice wraps; a one-shot stops back at 0. True while it still plays.
bool Wrap(Voice& voice, std::uint32_t frames) {
  if (voice.frame < frames) return true;
  if (voice.looping) {
    voice.frame %= frames;
    return true;
  }
  voice.playing = false;
  voice.frame = 0;
  voice.fractionOverRate = 0;
  ForgetHalves(voice);
  return false;
}

// Frames at another rate than the output's, interpolated between neighbours. The position is kept in
// locals (the accumulator's ints could alias the voice's) and moves by the whole and the remainder
// of frequency / outputRate, as adding the frequency and dividing would.
template <int kBits, int kChannels>
void MixResampled(Voice& voice, std::int32_t* accumulator, std::size_t frameCount, std::uint32_t outputRate,
                  double leftGain, double rightGain) {
  const std::uint32_t frames = voice.FrameCount();
  const std::uint8_t* data = voice.data.data();
  constexpr std::size_t kBlockAlign = kChannels * kBits / 8;
  constexpr std::size_t kRightOffset = kChannels == 2 ? kBits / 8 : 0;
  const std::uint32_t wholeStep = voice.frequency / outputRate;
  const std::uint32_t fractionStep = voice.frequency % outputRate;
  std::uint32_t frame = voice.frame;
  std::uint32_t fraction = voice.fractionOverRate;
  for (std::size_t i = 0; i < frameCount; ++i) {
    std::uint32_t next = frame + 1;
    if (next >= frames) next = voice.looping ? 0 : frame;  // a one-shot's last frame has no successor
    const double weight = static_cast<double>(fraction) / outputRate;
    const std::size_t at = static_cast<std::size_t>(frame) * kBlockAlign;
    const std::size_t nextAt = static_cast<std::size_t>(next) * kBlockAlign;
    accumulator[2 * i] += InterpolatedOf<kBits>(data, at, nextAt, weight, leftGain);
    accumulator[2 * i + 1] += InterpolatedOf<kBits>(data, at + kRightOffset, nextAt + kRightOffset, weight, rightGain);

    fraction += fractionStep;
    frame += wholeStep;
    if (fraction >= outputRate) {
      fraction -= outputRate;
      ++frame;
    }
    if (frame >= frames) {
      voice.frame = frame;
      voice.fractionOverRate = fraction;
      if (!Wrap(voice, frames)) return;
      frame = voice.frame;
    }
  }
  voice.frame = frame;
  voice.fractionOverRate = fraction;
}

}  // namespace

std::uint64_t AdvanceFrames(const Voice& voice, std::size_t frameCount, std::uint32_t outputRate) {
  return (voice.fractionOverRate + static_cast<std::uint64_t>(frameCount) * voice.frequency) / outputRate;
}

std::uint32_t TrackHalves(Voice& voice, std::uint32_t fromFrame, std::uint64_t distanceFrames) {
  const std::uint32_t frames = voice.FrameCount();
  const std::uint32_t middleFrame = (voice.HalfBytes() + voice.blockAlign - 1u) / voice.blockAlign;
  if (middleFrame == 0 || middleFrame >= frames || fromFrame >= frames) return 0;  // too small to have halves
  std::uint32_t underruns = 0;
  std::uint32_t at = fromFrame;
  std::uint64_t remaining = distanceFrames;
  for (;;) {
    const std::uint32_t left = at < middleFrame ? 0 : 1;
    const std::uint32_t boundary = left == 0 ? middleFrame : frames;
    if (remaining < boundary - at) break;
    remaining -= boundary - at;
    at = left == 0 ? middleFrame : 0;
    voice.halfFresh[left] = false;
    const std::uint32_t entered = 1 - left;
    if (!voice.halfFresh[entered]) {
      if (voice.streaming) {
        ++underruns;
      } else {
        ++voice.pendingUnderruns;
      }
    }
  }
  return underruns;
}

std::uint32_t NoteWritten(Voice& voice, std::uint32_t offsetBytes, std::uint32_t bytes) {
  if (bytes == 0) return 0;
  const std::uint32_t halfBytes = voice.HalfBytes();
  const bool covers[2] = {offsetBytes < halfBytes, offsetBytes + static_cast<std::uint64_t>(bytes) > halfBytes};
  // The cursor's own half may be marked too: leaving it makes it stale before it is entered again.
  for (std::uint32_t half = 0; half < 2; ++half) {
    if (covers[half]) voice.halfFresh[half] = true;
  }
  if (!voice.playing || voice.streaming) return 0;
  voice.streaming = true;
  const std::uint32_t confirmed = voice.pendingUnderruns;
  voice.pendingUnderruns = 0;
  return confirmed;
}

void ForgetHalves(Voice& voice) {
  voice.halfFresh[0] = false;
  voice.halfFresh[1] = false;
  voice.streaming = false;
  voice.pendingUnderruns = 0;
}

void MixVoice(Voice& voice, std::int32_t* accumulator, std::size_t frameCount, std::uint32_t outputRate) {
  if (!voice.playing) return;
  const std::uint32_t frames = voice.FrameCount();
  if (frames == 0) {
    voice.playing = false;
    return;
  }
  if (!voice.gainsKnown || voice.gainsVolume != voice.volume || voice.gainsPan != voice.pan) {
    const double master = GainOf(voice.volume);
    voice.leftGain = master * (voice.pan > 0 ? GainOf(-voice.pan) : 1.0);
    voice.rightGain = master * (voice.pan < 0 ? GainOf(voice.pan) : 1.0);
    voice.gainsKnown = true;
    voice.gainsVolume = voice.volume;
    voice.gainsPan = voice.pan;
  }
  const double leftGain = voice.leftGain;
  const double rightGain = voice.rightGain;
  const std::uint32_t rightChannel = voice.channels == 2 ? 1 : 0;

  if (leftGain == 0.0 && rightGain == 0.0) {
    // Silent: only the position moves, by the same arithmetic as frame by frame.
    const std::uint64_t advance = voice.fractionOverRate + static_cast<std::uint64_t>(frameCount) * voice.frequency;
    const std::uint64_t frame = voice.frame + advance / outputRate;
    voice.fractionOverRate = static_cast<std::uint32_t>(advance % outputRate);
    voice.frame = static_cast<std::uint32_t>(voice.looping ? frame % frames : std::min<std::uint64_t>(frame, frames));
    Wrap(voice, frames);
    return;
  }

  if (voice.frequency == outputRate && voice.fractionOverRate == 0) {
    // One source frame per output frame: nothing to interpolate.
    const bool unity = leftGain == 1.0 && rightGain == 1.0;
    std::size_t done = 0;
    while (done < frameCount) {
      const std::size_t run = std::min<std::size_t>(frameCount - done, frames - voice.frame);
      std::int32_t* out = accumulator + 2 * done;
      if (voice.bitsPerSample == 16) {
        MixRun16(voice.data.data() + static_cast<std::size_t>(voice.frame) * voice.blockAlign, voice.channels, out, run,
                 unity, leftGain, rightGain);
      } else {
        for (std::size_t i = 0; i < run; ++i) {
          const std::uint32_t frame = voice.frame + static_cast<std::uint32_t>(i);
          const std::int32_t left = SampleAt(voice, frame, 0);
          const std::int32_t right = SampleAt(voice, frame, rightChannel);
          out[2 * i] += unity ? left : Round(left * leftGain);
          out[2 * i + 1] += unity ? right : Round(right * rightGain);
        }
      }
      done += run;
      voice.frame += static_cast<std::uint32_t>(run);
      if (!Wrap(voice, frames)) return;
    }
    return;
  }

  if (voice.bitsPerSample == 16) {
    voice.channels == 2 ? MixResampled<16, 2>(voice, accumulator, frameCount, outputRate, leftGain, rightGain)
                        : MixResampled<16, 1>(voice, accumulator, frameCount, outputRate, leftGain, rightGain);
  } else {
    voice.channels == 2 ? MixResampled<8, 2>(voice, accumulator, frameCount, outputRate, leftGain, rightGain)
                        : MixResampled<8, 1>(voice, accumulator, frameCount, outputRate, leftGain, rightGain);
  }
}

}  // namespace detail
}  // namespace soft
