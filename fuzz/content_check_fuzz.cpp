// velt-play check on any bytes as a WAV, an Ogg or a play list (naming two good members and itself):
// it must give a report, never crash or read past what it was given.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/content/check.h"
#include "tests/engine/wav_builder.h"
#include "tests/support/ogg_encoder.h"

namespace {

std::string folder;

void Write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/velt-check-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  folder = pattern;
  velt_test::WavHeader h;
  h.channels = 2;
  std::vector<std::uint8_t> wav = velt_test::MakeWavBytes(h, velt_test::ToBytes(velt_test::Tone(4410, 2, 44100, 440.0)));
  Write(folder + "/a.wav", wav.data(), wav.size());
  std::vector<std::uint8_t> ogg = velt_test::EncodeOggVorbis(velt_test::Tone(4410, 2, 44100, 440.0), 2, 44100);
  Write(folder + "/b.ogg", ogg.data(), ogg.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"input.wav", "input.ogg", "input.mpl"};
  const std::string path = folder + "/" + kNames[data[0] % 3];
  Write(path, data + 1, size - 1);
  velt_play::CheckOptions options;
  options.root = folder;
  std::vector<std::string> missing;
  std::vector<velt_play::FileReport> reports = velt_play::CheckPaths({path}, options, &missing);
  if (reports.empty()) __builtin_trap();
  if (velt_play::FormatTable(reports).empty() || velt_play::FormatJson(reports).empty()) __builtin_trap();
  std::filesystem::remove(path);
  return 0;
}
