// A 16-bit stereo WAV file written as the mixer produces it, so memory stays flat however long
// the render. The header is patched now and then while writing and when the stream closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace velt_play {

class WavStream {
 public:
  WavStream() = default;
  ~WavStream() { Close(); }
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;

  // False (with errno's reason in *error) when the file cannot be created.
  bool Open(const std::string& path, std::uint32_t rate, std::string* error);
  void Write(const std::int16_t* frames, std::size_t frameCount);
  // Patches the header; false when a write failed (disk full, say).
  bool Close();
  bool isOpen() const { return file_ != nullptr; }
  std::uint64_t frames() const { return frames_; }

 private:
  void WriteHeader(std::uint64_t dataBytes);
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the file's stdio buffer, kept past fclose
  std::uint32_t rate_ = 44100;
  std::uint64_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace velt_play
