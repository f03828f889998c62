// A 16-bit stereo WAV file written as the mixer produces it, so memory stays flat however long
// the render. It is written to a temporary file beside the final name, its header patched now and
// then and at the close, and renamed into place only when every byte was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "player/session/output_file.h"

namespace velt_play {

class WavStream {
 public:
  WavStream() = default;
  ~WavStream() { Abandon(); }  // an unfinished render never appears under its name
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;

  // False (with the reason in *error) when the temporary file cannot be created.
  bool Open(const std::string& path, std::uint32_t rate, std::string* error);
  void Write(const std::int16_t* frames, std::size_t frameCount);
  // Patches the header and renames the file into place; false when a write failed (disk full, a
  // size limit, more than a WAV file holds), and then nothing is left under either name.
  bool Close();
  // Removes the temporary file: nothing is written under the final name.
  void Abandon();
  bool isOpen() const { return file_ != nullptr; }
  std::uint64_t frames() const { return frames_; }
  const std::string& error() const { return error_; }  // why Close failed
  const std::string& temporaryPath() const { return output_.temporaryPath(); }

  // The most frames a WAV file's 32-bit size fields hold.
  static constexpr std::uint64_t kMaxFrames = (0xFFFFFFFFull - 36) / 4;

 private:
  void WriteHeader(std::uint64_t dataBytes);
  OutputFile output_;
  std::FILE* file_ = nullptr;  // output_'s stream
  std::string error_;
  std::unique_ptr<char[]> buffer_;  // the file's stdio buffer, kept past fclose
  std::uint32_t rate_ = 44100;
  std::uint64_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace velt_play
