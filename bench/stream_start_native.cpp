// The native side of the DLL's comparisons under Wine: writes the test files, and times with the
// native x86-64 libvorbisfile what a stream start decodes (opening the decoder, the first half,
// closing) and what a stream's steady refills decode (the rest of the file after the first half).
// scripts/bench runs it in rounds alternating with bench/wine/stream_start_dll.cpp and
// bench/wine/steady_decode_dll.cpp.
// Usage: velt_stream_start_native --write FILE [SECONDS [CHANNELS]]   (music-like, stereo unless 1, at 44100 Hz, q5; 60 s)
//        velt_stream_start_native FILE [STARTS [OUTPUT_RATE]]
//            prints "native_start_us MEDIAN P10 P90"; a half is as many bytes as the output rate
//        velt_stream_start_native --steady FILE [STREAMS [PITCH]]
//            prints "native_steady_ns_per_byte NS CPU_MS BYTES": thread CPU time per byte decoded
//            after each stream's first half, in half-sized refills paced as STREAMS streams
//            (default 8) play at 44100 Hz times PITCH (default 2), as the DLL's update thread does
#include <vorbis/vorbisfile.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ogg_encoder.h"

namespace {

constexpr int kRate = 44100;
constexpr int kDefaultSeconds = 60;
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

const ov_callbacks kCallbacks = {Read, Seek, nullptr, Tell};

// The DLL's side reads its update thread's CPU time, so this side reads its own thread's.
double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Decodes one half, as a refill does; returns the bytes decoded (fewer at the end of the file).
std::int32_t DecodeHalf(OggVorbis_File* vf, char* half, std::int32_t halfBytes) {
  std::int32_t written = 0;
  int link = 0;
  while (written < halfBytes) {
    long r = ov_read(vf, half + written, halfBytes - written, 0, 2, 1, &link);
    if (r <= 0) break;
    written += static_cast<std::int32_t>(r);
  }
  return written;
}

// The plug-in's pattern: STREAMS decoders, each start's first half decoded untimed, then pass after
// pass one half of every stream, paced as the streams play, so this side sees the machine's load
// over the same span and its caches go as cold between passes.
int Steady(const std::vector<std::uint8_t>& bytes, const char* name, int streams, double pitch) {
  const std::int32_t halfBytes = kRate;
  std::vector<Memory> memory(streams, Memory{&bytes, 0});
  std::vector<OggVorbis_File> vf(streams);
  std::vector<char> half(halfBytes);
  for (int n = 0; n < streams; ++n) {
    if (ov_open_callbacks(&memory[n], &vf[n], nullptr, 0, kCallbacks) < 0) {
      std::fprintf(stderr, "velt_stream_start_native: %s is not an Ogg Vorbis file\n", name);
      return 1;
    }
    DecodeHalf(&vf[n], half.data(), halfBytes);
  }
  const auto period = std::chrono::duration<double>(halfBytes / (kRate * 4.0) / pitch);
  std::int64_t decodedBytes = 0;
  double cpuNs = 0.0;
  auto next = std::chrono::steady_clock::now();
  for (bool more = true; more;) {
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    std::this_thread::sleep_until(next);
    more = false;
    double start = ThreadCpuNs();
    for (int n = 0; n < streams; ++n) {
      std::int32_t written = DecodeHalf(&vf[n], half.data(), halfBytes);
      decodedBytes += written;
      more = more || written == halfBytes;
    }
    cpuNs += ThreadCpuNs() - start;
  }
  for (OggVorbis_File& file : vf) ov_clear(&file);
  if (decodedBytes <= 0) {
    std::fprintf(stderr, "velt_stream_start_native: %s holds no more than one half\n", name);
    return 1;
  }
  std::printf("native_steady_ns_per_byte %.4f %.1f %lld\n", cpuNs / static_cast<double>(decodedBytes), cpuNs / 1e6,
              static_cast<long long>(decodedBytes));
  return 0;
}

std::vector<std::uint8_t> ReadFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char* const kUsage =
    "usage: velt_stream_start_native --write FILE [SECONDS [CHANNELS]] | FILE [STARTS [OUTPUT_RATE]]\n"
    "       velt_stream_start_native --steady FILE [STREAMS [PITCH]]\n";

int Usage() {
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "--write") == 0) {
    const int seconds = argc >= 4 ? std::atoi(argv[3]) : kDefaultSeconds;
    const int channels = argc == 5 ? std::atoi(argv[4]) : 2;
    if (seconds < 1 || channels < 1 || channels > 2) return Usage();
    std::vector<std::uint8_t> file =
        velt_test::EncodeOggVorbis(velt_test::Music(seconds * kRate, channels, kRate), channels, kRate, kQuality);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
      std::fprintf(stderr, "velt_stream_start_native: cannot write %s\n", argv[2]);
      return 1;
    }
    std::printf("wrote %s: %zu bytes, %.0f kb/s\n", argv[2], file.size(), file.size() * 8.0 / seconds / 1000.0);
    return 0;
  }
  if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "--steady") == 0) {
    std::vector<std::uint8_t> bytes = ReadFile(argv[2]);
    if (bytes.empty()) {
      std::fprintf(stderr, "velt_stream_start_native: cannot read %s\n", argv[2]);
      return 1;
    }
    const int streams = argc >= 4 ? std::atoi(argv[3]) : 8;
    const double pitch = argc >= 5 ? std::atof(argv[4]) : 2.0;
    if (streams < 1 || streams > 64 || !(pitch >= 1.0 && pitch <= 3.0)) return Usage();
    return Steady(bytes, argv[2], streams, pitch);
  }
  if (argc < 2 || argc > 4) return Usage();
  std::vector<std::uint8_t> bytes = ReadFile(argv[1]);
  if (bytes.empty()) {
    std::fprintf(stderr, "velt_stream_start_native: cannot read %s\n", argv[1]);
    return 1;
  }
  int starts = argc >= 3 ? std::atoi(argv[2]) : 200;
  const std::int32_t halfBytes = argc >= 4 ? std::atoi(argv[3]) : kRate;  // half of a channel buffer
  if (starts < 1 || halfBytes < 8000) return Usage();
  std::vector<char> half(halfBytes);
  std::vector<double> us;
  for (int n = 0; n < starts; ++n) {
    auto start = std::chrono::steady_clock::now();
    Memory memory{&bytes, 0};
    OggVorbis_File vf;
    if (ov_open_callbacks(&memory, &vf, nullptr, 0, kCallbacks) < 0) {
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
