// Where the mixer's 16-bit stereo output goes: memory, a WAV file, a function, or nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/soft/soft_control.h"

namespace soft {
namespace detail {

class Sink {
 public:
  Sink() = default;
  ~Sink() { CloseFile(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void ToMemory();
  bool ToWavFile(const char* path, std::uint32_t rate);
  void ToNull();
  void ToFunction(OutputFunction fn, void* context);

  void Write(const std::int16_t* frames, std::size_t frameCount, std::uint32_t rate);
  std::vector<std::int16_t> TakeMemory();

 private:
  enum class Kind { Memory, WavFile, Null, Function };
  void CloseFile();
  void PatchWavHeader();

  Kind kind_ = Kind::Memory;
  std::vector<std::int16_t> memory_;
  std::FILE* file_ = nullptr;
  std::uint32_t fileDataBytes_ = 0;
  std::uint32_t fileRate_ = 44100;
  OutputFunction function_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace detail
}  // namespace soft
