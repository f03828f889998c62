#include "player/session/wav_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace velt_play {
namespace {

constexpr std::uint32_t kFrameBytes = 4;
// A WAV file counts its bytes in 32 bits: past this the header holds the largest count it can.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;
// The header is brought up to date this often, so a render cut short still leaves a WAV file.
constexpr std::uint64_t kHeaderEveryFrames = 1u << 19;
// Few writes instead of one per 4 KiB (the system call was the cost), from a buffer small enough
// to stay in the cache and on the heap: a fresh megabyte faulted in each of its pages once a render.
constexpr std::size_t kFileBufferBytes = 1u << 16;

bool LittleEndianMachine() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

void Put16(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}
void Put32(unsigned char* at, std::uint32_t value) {
  Put16(at, value & 0xFFFFu);
  Put16(at + 2, value >> 16);
}

}  // namespace

bool WavStream::Open(const std::string& path, std::uint32_t rate, std::string* error) {
  Abandon();
  std::string why;
  if (!output_.Create(path, &why)) {
    if (error != nullptr) *error = why;
    return false;
  }
  file_ = output_.Stream();
  if (file_ == nullptr) {
    if (error != nullptr) *error = std::strerror(errno);
    output_.Discard();
    return false;
  }
  if (buffer_ == nullptr) buffer_.reset(new (std::nothrow) char[kFileBufferBytes]);
  if (buffer_ != nullptr) std::setvbuf(file_, buffer_.get(), _IOFBF, kFileBufferBytes);
  rate_ = rate;
  frames_ = 0;
  failed_ = false;
  error_.clear();
  WriteHeader(0);
  return true;
}

void WavStream::Write(const std::int16_t* frames, std::size_t frameCount) {
  if (file_ == nullptr || frameCount == 0 || failed_) return;
  if (frames_ + frameCount > kMaxFrames) {
    failed_ = true;
    error_ = "cannot write '" + output_.finalPath() + "': the render passed the 4 GiB a WAV file holds";
    return;
  }
  std::size_t values = frameCount * 2;
  std::size_t done = 0;
  if (LittleEndianMachine()) {
    if (std::fwrite(frames, 2, values, file_) != values) failed_ = true;
    done = values;
  }
  // Little-endian whatever the machine, as the format stores its samples.
  unsigned char bytes[4096];
  while (done < values) {
    std::size_t count = std::min<std::size_t>(values - done, sizeof bytes / 2);
    for (std::size_t i = 0; i < count; ++i) Put16(&bytes[i * 2], static_cast<std::uint16_t>(frames[done + i]));
    if (std::fwrite(bytes, 2, count, file_) != count) failed_ = true;
    done += count;
  }
  std::uint64_t before = frames_;
  frames_ += frameCount;
  if (before / kHeaderEveryFrames != frames_ / kHeaderEveryFrames) {
    std::uint64_t dataBytes = frames_ * kFrameBytes;
    if (std::fseek(file_, 0, SEEK_SET) != 0) failed_ = true;
    WriteHeader(dataBytes > kMaxDataBytes ? kMaxDataBytes : dataBytes);
    if (std::fseek(file_, 0, SEEK_END) != 0) failed_ = true;
  }
}

bool WavStream::Close() {
  if (file_ == nullptr) return !failed_;
  std::uint64_t dataBytes = frames_ * kFrameBytes;
  if (std::fseek(file_, 0, SEEK_SET) != 0) failed_ = true;
  WriteHeader(dataBytes > kMaxDataBytes ? kMaxDataBytes : dataBytes);
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0) failed_ = true;
  int reason = errno;
  file_ = nullptr;
  if (failed_) {
    if (error_.empty()) error_ = "cannot write '" + output_.finalPath() + "': " + std::strerror(reason);
    output_.Discard();
    return false;
  }
  std::string why;
  if (!output_.Commit(&why)) {
    failed_ = true;
    error_ = why;
    return false;
  }
  return true;
}

void WavStream::Abandon() {
  file_ = nullptr;
  output_.Discard();
}

void WavStream::WriteHeader(std::uint64_t dataBytes) {
  unsigned char header[44];
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, static_cast<std::uint32_t>(36 + dataBytes));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);
  Put16(header + 20, 1);  // PCM
  Put16(header + 22, 2);
  Put32(header + 24, rate_);
  Put32(header + 28, rate_ * kFrameBytes);
  Put16(header + 32, kFrameBytes);
  Put16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, static_cast<std::uint32_t>(dataBytes));
  if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) failed_ = true;
}

}  // namespace velt_play
