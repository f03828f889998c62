/*
 * Routes each block of interleaved stereo samples given to Write to one destination, set by the
 * last successful switch. Switching closes an open WAV file first, while samples gathered in
 * memory stay until TakeMemory. The WAV path rewrites its header after every block, so the header
 * follows the data as it grows. Nothing here locks, so callers must serialise their calls.
 */
#include "platform/soft/sink.h"

#include <cstring>

namespace soft {
namespace detail {
namespace {

constexpr std::uint32_t kWavHeaderBytes = 44;
constexpr std::uint32_t kFrameBytes = 4;

void PutU16(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void PutU32(unsigned char* at, std::uint32_t value) {
  PutU16(at, value & 0xFFFFu);
  PutU16(at + 2, value >> 16);
}

}  // namespace

void Sink::ToMemory() {
  CloseFile();
  kind_ = Kind::Memory;
}

bool Sink::ToWavFile(const char* path, std::uint32_t rate) {
  std::FILE* file = path != nullptr ? std::fopen(path, "wb") : nullptr;
  if (file == nullptr) return false;
  // Only after the new file opened, so a failure keeps the current destination.
  CloseFile();
  kind_ = Kind::WavFile;
  file_ = file;
  fileDataBytes_ = 0;
  fileRate_ = rate;
  // Writes the header with no data yet, which puts the first samples at byte 44.
  PatchWavHeader();
  return true;
}

void Sink::ToNull() {
  CloseFile();
  kind_ = Kind::Null;
}

void Sink::ToFunction(OutputFunction fn, void* context) {
  CloseFile();
  // A null function becomes Null, so Write can call function_ unchecked.
  kind_ = fn != nullptr ? Kind::Function : Kind::Null;
  function_ = fn;
  context_ = context;
}

void Sink::Write(const std::int16_t* frames, std::size_t frameCount, std::uint32_t rate) {
  switch (kind_) {
    case Kind::Memory:
      memory_.insert(memory_.end(), frames, frames + frameCount * 2);
      break;
    case Kind::WavFile: {
      // Samples are written little-endian, as the WAV format stores them.
      std::vector<unsigned char> bytes(frameCount * kFrameBytes);
      // The cast keeps the bit pattern: -2 becomes 0xFFFE, stored as FE FF.
      for (std::size_t i = 0; i < frameCount * 2; ++i) PutU16(&bytes[i * 2], static_cast<std::uint16_t>(frames[i]));
      std::fwrite(bytes.data(), 1, bytes.size(), file_);
      fileDataBytes_ += static_cast<std::uint32_t>(bytes.size());
      fileRate_ = rate;
      PatchWavHeader();
      break;
    }
    case Kind::Null:
      break;
    case Kind::Function:
      function_(frames, frameCount, rate, context_);
      break;
  }
}

std::vector<std::int16_t> Sink::TakeMemory() {
  std::vector<std::int16_t> taken;
  taken.swap(memory_);
  return taken;
}

void Sink::CloseFile() {
  if (file_ == nullptr) return;
  PatchWavHeader();
  std::fclose(file_);
  file_ = nullptr;
}

void Sink::PatchWavHeader() {
  unsigned char header[kWavHeaderBytes];
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 100 frames are 400 data bytes, giving 436.
  PutU32(header + 4, 36 + fileDataBytes_);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutU32(header + 16, 16);
  PutU16(header + 20, 1);  // PCM
  PutU16(header + 22, 2);
  PutU32(header + 24, fileRate_);
  PutU32(header + 28, fileRate_ * kFrameBytes);
  PutU16(header + 32, kFrameBytes);
  PutU16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  PutU32(header + 40, fileDataBytes_);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(header, 1, sizeof header, file_);
  // Back to the end, or the next block would overwrite samples.
  std::fseek(file_, 0, SEEK_END);
  std::fflush(file_);
}

}  // namespace detail
}  // namespace soft
