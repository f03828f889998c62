// Mixing one secondary buffer's samples into the 16-bit stereo output, and the cursor it moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace soft {
namespace detail {

// A buffer's bytes, zeroed, in pages of their own that are touched only once written or played
// (an engine creates every channel's buffer at start and plays few of them).
class VoiceBytes {
 public:
  VoiceBytes() = default;
  VoiceBytes(const VoiceBytes&) = delete;
  VoiceBytes& operator=(const VoiceBytes&) = delete;
  ~VoiceBytes() { Release(); }

  // False when the memory cannot be had; the old bytes are gone either way.
  bool Allocate(std::size_t bytes);
  std::uint8_t* data() { return bytes_; }
  const std::uint8_t* data() const { return bytes_; }
  std::size_t size() const { return size_; }
  std::uint8_t operator[](std::size_t at) const { return bytes_[at]; }

 private:
  void Release();

  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
};

struct Voice {
  VoiceBytes data;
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
  // Refill tracking of a looping buffer split in two halves at its middle byte, as a streaming
  // writer splits it: a half is fresh once written, stale again once the cursor leaves it.
  bool halfFresh[2] = {false, false};
  bool streaming = false;              // written while playing since it last started
  std::uint32_t pendingUnderruns = 0;  // stale halves entered before the first write while playing
  // The gains of the volume and pan last mixed at, so they are worked out (two powers) only when those change.
  bool gainsKnown = false;
  std::int32_t gainsVolume = 0;
  std::int32_t gainsPan = 0;
  double leftGain = 0.0;
  double rightGain = 0.0;

  std::uint32_t FrameCount() const { return static_cast<std::uint32_t>(data.size()) / blockAlign; }
  std::uint32_t PlayCursorBytes() const { return frame * blockAlign; }
  std::uint32_t HalfBytes() const { return static_cast<std::uint32_t>(data.size()) / 2; }
};

// Gain of an attenuation in hundredths of a decibel: 0 is unity, DSBVOLUME_MIN or below is silence.
double GainOf(std::int32_t hundredthsDb);

// Adds frameCount output frames of the voice into accumulator (interleaved left/right) and moves
// its position; a non-looping voice that reaches its end stops with its position back at 0.
void MixVoice(Voice& voice, std::int32_t* accumulator, std::size_t frameCount, std::uint32_t outputRate);

// Source frames MixVoice moves the voice's position for frameCount output frames, before wrapping.
std::uint64_t AdvanceFrames(const Voice& voice, std::size_t frameCount, std::uint32_t outputRate);

// Notes a looping voice's cursor moving forward distanceFrames from fromFrame: every half it enters
// that is not fresh was played again. Returns those halves when the voice streams; before its first
// write while playing they wait in pendingUnderruns, so a buffer written once and looped counts none.
std::uint32_t TrackHalves(Voice& voice, std::uint32_t fromFrame, std::uint64_t distanceFrames);

// Notes a write of bytes at offsetBytes (an Unlock): the halves it covers become fresh. Returns the pending underruns that the first write while playing confirms.
std::uint32_t NoteWritten(Voice& voice, std::uint32_t offsetBytes, std::uint32_t bytes);

// Forgets the refill tracking, as when the voice stops.
void ForgetHalves(Voice& voice);

}  // namespace detail
}  // namespace soft
