// Writes Ogg Vorbis and play-list seeds for the sound-file fuzz target: the first byte of each
// seed chooses how the rest is loaded.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/ogg_encoder.h"

namespace {
// The kind goes in front of the bytes, so a seed is one byte longer than its sound. The directory
// must already exist, since a file that cannot be opened is skipped without a message.
void Write(const std::string& path, std::uint8_t kind, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fputc(kind, file);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  std::vector<std::uint8_t> mono = velt_test::EncodeOggVorbis(velt_test::Tone(6000, 1, 44100, 500.0), 1, 44100);
  std::vector<std::uint8_t> stereo = velt_test::EncodeOggVorbis(velt_test::Tone(6000, 2, 44100, 300.0), 2, 44100, 0.4f, 2, 1);
  // The second link changes both channel count and rate, from mono at 44100 to stereo at 22050, so
  // a reader cannot keep the first link's format.
  std::vector<std::uint8_t> chained = velt_test::ChainOggVorbis({mono, velt_test::EncodeOggVorbis(velt_test::Tone(2000, 2, 22050, 700.0), 2, 22050, 0.4f, 3)});
  Write(dir + "/ogg-decoded", 1, mono);
  Write(dir + "/ogg-streamed", 2, stereo);
  Write(dir + "/ogg-chained", 2, chained);
  Write(dir + "/ogg-holes", 1, velt_test::DamageAudioPages(stereo, 1, 3));
  Write(dir + "/ogg-headers-only", 2, velt_test::HeadersOnly(1, 44100));
  // Mixes both line endings, an empty line, a leading tab and a name listed three times.
  std::string list = "a.ogg\r\nb.ogg\n\n\ta.ogg\na.ogg\n";
  Write(dir + "/play-list", 3, std::vector<std::uint8_t>(list.begin(), list.end()));
  return 0;
}
