// The native side of the DLL's stream-start comparison: writes the test file, and times what a
// stream start decodes (opening the decoder, the first half, closing) with the native x86-64
// libvorbisfile. scripts/bench runs it in rounds alternating with bench/wine/stream_start_dll.cpp.
// Usage: velt_stream_start_native --write FILE       (60 s of music-like stereo at 44100 Hz, q5)
//        velt_stream_start_native FILE [STARTS [OUTPUT_RATE]]
//            prints "native_start_us MEDIAN P10 P90"; a half is as many bytes as the output rate
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ogg_encoder.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr float kQuality = 0.5f;

struct Memory {
  const std::vector<std::uint8_t>* bytes;
  std::size_t position;
};
std::size_t Read(void* destination, std::size_t size, std::size_t count, void* source) {
  Memory* m = static_cast<Memory*>(source);
  std::size_t left = m->bytes->size() - std::min(m->position, m->bytes->size());
  std::size_t n = std::min(size * count, left);
  std::memcpy(destination, m->bytes->data() + m->position, n);
  m->position += n;
  return n;
}
int Seek(void* source, ogg_int64_t offset, int origin) {
  Memory* m = static_cast<Memory*>(source);
  std::int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<std::int64_t>(m->position)
                                                    : static_cast<std::int64_t>(m->bytes->size());
  m->position = static_cast<std::size_t>(base + offset);
  return 0;
}
long Tell(void* source) { return static_cast<long>(static_cast<Memory*>(source)->position); }

int Usage() {
  std::fprintf(stderr, "usage: velt_stream_start_native --write FILE | FILE [STARTS [OUTPUT_RATE]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: velt_stream_start_native --write FILE | FILE [STARTS [OUTPUT_RATE]]\n");
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    std::vector<std::uint8_t> file =
        velt_test::EncodeOggVorbis(velt_test::Music(kSeconds * kRate, 2, kRate), 2, kRate, kQuality);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
      std::fprintf(stderr, "velt_stream_start_native: cannot write %s\n", argv[2]);
      return 1;
    }
    std::printf("wrote %s: %zu bytes, %.0f kb/s\n", argv[2], file.size(), file.size() * 8.0 / kSeconds / 1000.0);
    return 0;
  }
  if (argc < 2 || argc > 4) return Usage();
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    std::fprintf(stderr, "velt_stream_start_native: cannot read %s\n", argv[1]);
    return 1;
  }
  int starts = argc >= 3 ? std::atoi(argv[2]) : 200;
  const std::int32_t halfBytes = argc >= 4 ? std::atoi(argv[3]) : kRate;  // half of a channel buffer
  if (starts < 1 || halfBytes < 8000) return Usage();
  const ov_callbacks callbacks = {Read, Seek, nullptr, Tell};
  std::vector<char> half(halfBytes);
  std::vector<double> us;
  for (int n = 0; n < starts; ++n) {
    auto start = std::chrono::steady_clock::now();
    Memory memory{&bytes, 0};
    OggVorbis_File vf;
    if (ov_open_callbacks(&memory, &vf, nullptr, 0, callbacks) < 0) {
      std::fprintf(stderr, "velt_stream_start_native: %s is not an Ogg Vorbis file\n", argv[1]);
      return 1;
    }
    std::int32_t written = 0;
    int link = 0;
    while (written < halfBytes) {
      long r = ov_read(&vf, half.data() + written, halfBytes - written, 0, 2, 1, &link);
      if (r <= 0) break;
      written += static_cast<std::int32_t>(r);
    }
    ov_clear(&vf);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
  std::printf("native_start_us %.1f %.1f %.1f\n", at(0.5), at(0.1), at(0.9));
  return 0;
}
