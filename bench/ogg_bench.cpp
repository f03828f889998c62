// Ogg Vorbis costs of the engine against plain vorbisfile doing the same work, in one run.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/globals.h"
#include "host/host_services.h"
#include "platform/soft/soft_control.h"
#include "plugin/plugin_state.h"
#include "samples/sample.h"
#include "tests/support/ogg_encoder.h"

namespace {

constexpr int kStreams = 36;
constexpr std::int32_t kHalfBytes = 44100;

struct Memory {
  const std::vector<std::uint8_t>* bytes;
  std::size_t position;
};
std::size_t Read(void* destination, std::size_t size, std::size_t count, void* source) {
  Memory* m = static_cast<Memory*>(source);
  std::size_t n = std::min(size * count, m->bytes->size() - std::min(m->position, m->bytes->size()));
  std::memcpy(destination, m->bytes->data() + m->position, n);
  m->position += n;
  return n;
}
int Seek(void* source, ogg_int64_t offset, int origin) {
  Memory* m = static_cast<Memory*>(source);
  std::int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<std::int64_t>(m->position) : static_cast<std::int64_t>(m->bytes->size());
  m->position = static_cast<std::size_t>(base + offset);
  return 0;
}
long Tell(void* source) { return static_cast<long>(static_cast<Memory*>(source)->position); }
const ov_callbacks kCallbacks = {Read, Seek, nullptr, Tell};

const std::vector<std::uint8_t>& StereoFile() {
  static const std::vector<std::uint8_t> file =
      velt_test::EncodeOggVorbis(velt_test::Tone(10 * 44100, 2, 44100, 440.0), 2, 44100);
  return file;
}
const std::vector<std::uint8_t>& MonoFile() {
  static const std::vector<std::uint8_t> file =
      velt_test::EncodeOggVorbis(velt_test::Tone(10 * 44100, 1, 44100, 330.0), 1, 44100);
  return file;
}

// Decodes up to `bytes` into `out`, rewinding at the end as a looping stream does.
void DecodePiece(OggVorbis_File* file, char* out, std::int32_t bytes) {
  std::int32_t written = 0;
  int link = 0;
  while (written < bytes) {
    long r = ov_read(file, out + written, bytes - written, 0, 2, 1, &link);
    if (r > 0) written += static_cast<std::int32_t>(r);
    else if (r == 0) ov_pcm_seek(file, 0);
  }
}

class Engine {
 public:
  Engine() {
    soft::Reset();
    soft::SinkToNull();
    VELT_SetLogFunction(nullptr);
    velt_host::ResetServices();
    velt_host::UseMemoryFiles();
    velt_host::AddMemoryFile("stereo.ogg", StereoFile());
    velt_host::AddMemoryFile("mono.ogg", MonoFile());
    hostServices = velt_host::Services();
    started_ = VELT_InitAudio(44100, kStreams, 0);
  }
  ~Engine() {
    VELT_ShutdownAudio();
    hostServices = nullptr;
    VELT_SetLogFunction(PrintLog);
  }
  bool started() const { return started_; }

 private:
  bool started_;
};

void BM_PlainDecode(benchmark::State& state) {
  const std::vector<std::uint8_t>& file = StereoFile();
  for (auto _ : state) {
    Memory memory{&file, 0};
    OggVorbis_File vf;
    ov_open_callbacks(&memory, &vf, nullptr, 0, kCallbacks);
    std::vector<char> pcm(static_cast<std::size_t>(ov_pcm_total(&vf, -1) * 4));
    std::size_t written = 0;
    int link = 0;
    for (long r; written < pcm.size() && (r = ov_read(&vf, pcm.data() + written, static_cast<int>(pcm.size() - written), 0, 2, 1, &link)) > 0;) {
      written += static_cast<std::size_t>(r);
    }
    ov_clear(&vf);
    benchmark::DoNotOptimize(pcm.data());
  }
}
BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMillisecond);

void BM_DecodeAtLoad(benchmark::State& state) {
  Engine engine;
  for (auto _ : state) {
    Sample* sample = VELT_LoadSample("stereo.ogg", 4);
    benchmark::DoNotOptimize(sample->data);
    VELT_FreeSample(sample);
  }
}
BENCHMARK(BM_DecodeAtLoad)->Unit(benchmark::kMillisecond);

void BM_PlainDecodersTakingTurns(benchmark::State& state) {
  std::vector<Memory> memories;
  std::vector<OggVorbis_File> files(kStreams);
  memories.reserve(kStreams);
  for (int n = 0; n < kStreams; ++n) {
    memories.push_back(Memory{n < kStreams - 8 ? &MonoFile() : &StereoFile(), 0});
    ov_open_callbacks(&memories[n], &files[n], nullptr, 0, kCallbacks);
  }
  std::vector<char> half(kHalfBytes);
  for (auto _ : state) {
    for (int n = 0; n < kStreams; ++n) DecodePiece(&files[n], half.data(), kHalfBytes);
    benchmark::ClobberMemory();
  }
  for (OggVorbis_File& file : files) ov_clear(&file);
}
BENCHMARK(BM_PlainDecodersTakingTurns)->Unit(benchmark::kMillisecond);

void StartStreams(std::vector<std::int32_t>* ids) {
  Sample* mono = VELT_LoadSample("mono.ogg", LOAD_STREAMED);
  Sample* stereo = VELT_LoadSample("stereo.ogg", LOAD_STREAMED);
  for (int n = 0; n < kStreams; ++n) {
    // One sample plays eight times at most: the mono streams use copies under other names.
    Sample* sample = n < kStreams - 8 ? mono : stereo;
    if (n < kStreams - 8 && n % 8 == 7) {
      std::string name = "mono" + std::to_string(n) + ".ogg";
      velt_host::AddMemoryFile(name, MonoFile());
      mono = VELT_LoadSample(name.c_str(), LOAD_STREAMED);
    }
    ids->push_back(VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1));
  }
}

void MakeEveryHalfDue() {
  for (int n = 0; n < kStreams; ++n) {
    Channel& channel = channels[n];
    std::uint32_t play = 0, write = 0;
    channel.buffer->GetCurrentPosition(&play, &write);
    channel.nextHalf = 1 - (static_cast<std::int32_t>(play) >= channel.bufferBytes / 2 ? 1 : 0);
  }
}

void BM_UpdatePass36OggStreams(benchmark::State& state) {
  Engine engine;
  std::vector<std::int32_t> ids;
  StartStreams(&ids);
  soft::AdvanceMs(200);
  for (auto _ : state) {
    state.PauseTiming();
    MakeEveryHalfDue();
    soft::AdvanceMs(1);
    state.ResumeTiming();
    VELT_Update();
  }
}
BENCHMARK(BM_UpdatePass36OggStreams)->Unit(benchmark::kMillisecond)->Iterations(60);

double Percentile99(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[static_cast<std::size_t>(0.99 * static_cast<double>(values.size() - 1))];
}

// The p99 of one half's decode, reported as this benchmark's time.
void BM_P99DecodeOfAHalf(benchmark::State& state) {
  const std::vector<std::uint8_t>& file = StereoFile();
  Memory memory{&file, 0};
  OggVorbis_File vf;
  ov_open_callbacks(&memory, &vf, nullptr, 0, kCallbacks);
  std::vector<char> half(kHalfBytes);
  std::vector<double> ns;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    DecodePiece(&vf, half.data(), kHalfBytes);
    ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  ov_clear(&vf);
  state.SetIterationTime(0);
  state.counters["p99_us"] = Percentile99(ns) / 1000.0;
}
BENCHMARK(BM_P99DecodeOfAHalf)->Iterations(400);

// How long a host call waits while the update thread refills 36 streams under the lock. The call
// is made twice: VELT_GetVolume waits for the engine lock only; VELT_SetVolume also for the
// buffer, whose software stand-in holds its mixer lock while it renders a step of the clock.
void HostCallWait(benchmark::State& state, bool setVolume) {
  Engine engine;
  std::vector<std::int32_t> ids;
  StartStreams(&ids);
  std::vector<double> ns;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread clock([&] {
      for (int step = 0; step < 40; ++step) {
        MakeEveryHalfDue();
        soft::AdvanceMs(52);
      }
      done = true;
    });
    while (!done) {
      auto start = std::chrono::steady_clock::now();
      if (setVolume) {
        VELT_SetVolume(ids[0], 0.9f);
      } else {
        benchmark::DoNotOptimize(VELT_GetVolume(ids[0]));
      }
      ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
      std::this_thread::yield();
    }
    clock.join();
  }
  state.counters["p99_us"] = Percentile99(ns) / 1000.0;
  state.counters["max_us"] = ns.empty() ? 0.0 : *std::max_element(ns.begin(), ns.end()) / 1000.0;
}
void BM_P99GetVolumeWaitDuring36Streams(benchmark::State& state) { HostCallWait(state, false); }
void BM_P99SetVolumeWaitDuring36Streams(benchmark::State& state) { HostCallWait(state, true); }
BENCHMARK(BM_P99GetVolumeWaitDuring36Streams)->Iterations(1);
BENCHMARK(BM_P99SetVolumeWaitDuring36Streams)->Iterations(1);

std::size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_MemoryOfOneOpenDecoder(benchmark::State& state) {
  const std::vector<std::uint8_t>& file = StereoFile();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Memory memory{&file, 0};
    OggVorbis_File vf;
    std::size_t before = HeapInUse();
    ov_open_callbacks(&memory, &vf, nullptr, 0, kCallbacks);
    std::vector<char> half(kHalfBytes);
    DecodePiece(&vf, half.data(), kHalfBytes);
    bytes = HeapInUse() - before - half.capacity();
    ov_clear(&vf);
  }
  state.counters["KiB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_MemoryOfOneOpenDecoder)->Iterations(3);

void BM_MemoryOfOneStreamedChannel(benchmark::State& state) {
  Engine engine;
  Sample* sample = VELT_LoadSample("stereo.ogg", LOAD_STREAMED);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::size_t before = HeapInUse();
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
    bytes = HeapInUse() - before;
    VELT_StopChannel(id);
  }
  state.counters["KiB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_MemoryOfOneStreamedChannel)->Iterations(3);

void BM_OpenAndDecodeOneHalf(benchmark::State& state) {
  const std::vector<std::uint8_t>& file = StereoFile();
  std::vector<char> half(kHalfBytes);
  for (auto _ : state) {
    Memory memory{&file, 0};
    OggVorbis_File vf;
    ov_open_callbacks(&memory, &vf, nullptr, 0, kCallbacks);
    DecodePiece(&vf, half.data(), kHalfBytes);
    state.PauseTiming();
    ov_clear(&vf);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenAndDecodeOneHalf)->Unit(benchmark::kMicrosecond);

void BM_StartOfAStreamedPlay(benchmark::State& state) {
  Engine engine;
  Sample* sample = VELT_LoadSample("stereo.ogg", LOAD_STREAMED);
  for (auto _ : state) {
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
    state.PauseTiming();
    VELT_StopChannel(id);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartOfAStreamedPlay)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velt_bench::RatioReporter reporter({
      {"BM_DecodeAtLoad", "BM_PlainDecode", ">= 0.95", true, nullptr},
      {"BM_UpdatePass36OggStreams", "BM_PlainDecodersTakingTurns", "<= 1.05", false, nullptr},
      {"BM_P99SetVolumeWaitDuring36Streams", "BM_P99DecodeOfAHalf", "<= 1.2", false, "p99_us"},
      {"BM_MemoryOfOneStreamedChannel", "BM_MemoryOfOneOpenDecoder", "<= 1.15", false, "KiB"},
      {"BM_StartOfAStreamedPlay", "BM_OpenAndDecodeOneHalf", "reported", false, nullptr},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
