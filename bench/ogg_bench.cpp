// Ogg Vorbis costs of the engine against plain vorbisfile doing the same work, in one run.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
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

// Music-like content at quality 5, what games ship; a pure tone at low quality decodes much faster.
constexpr float kQuality = 0.5f;
const std::vector<std::uint8_t>& StereoFile() {
  static const std::vector<std::uint8_t> file =
      velt_test::EncodeOggVorbis(velt_test::Music(10 * 44100, 2, 44100, 1), 2, 44100, kQuality);
  return file;
}
const std::vector<std::uint8_t>& MonoFile() {
  static const std::vector<std::uint8_t> file =
      velt_test::EncodeOggVorbis(velt_test::Music(10 * 44100, 1, 44100, 2), 1, 44100, kQuality);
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

// Page faults of the calling thread so far.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

double ElapsedUs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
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

// The median of the rounds' ratios: each round's two sides ran back to back under the same load,
// which a median of each side apart (rounds minutes apart on a shared machine) does not cancel.
double MedianRatio(const std::vector<double>& measured, const std::vector<double>& baseline) {
  std::vector<double> ratios;
  for (std::size_t n = 0; n < measured.size() && n < baseline.size(); ++n) {
    if (baseline[n] > 0.0) ratios.push_back(measured[n] / baseline[n]);
  }
  return Quantile(ratios, 0.5);
}

// The whole stereo file decoded with plain vorbisfile into PCM allocated as the engine's load
// allocates it (calloc of the length), so both sides pay the same page faults and zeroing.
void PlainDecodeOfTheWholeFile() {
  const std::vector<std::uint8_t>& file = StereoFile();
  Memory memory{&file, 0};
  OggVorbis_File vf;
  ov_open_callbacks(&memory, &vf, nullptr, 0, kCallbacks);
  std::size_t bytes = static_cast<std::size_t>(ov_pcm_total(&vf, -1) * 4);
  char* pcm = static_cast<char*>(std::calloc(bytes, 1));
  std::size_t written = 0;
  int link = 0;
  for (long r; written < bytes && (r = ov_read(&vf, pcm + written, static_cast<int>(bytes - written), 0, 2, 1, &link)) > 0;) {
    written += static_cast<std::size_t>(r);
  }
  ov_clear(&vf);
  benchmark::DoNotOptimize(pcm);
  std::free(pcm);
}

// VELT_LoadSample of the stereo Ogg decoded at load (and its free) against plain vorbisfile
// decoding the whole file, in turns, the side that goes first alternating from round to round.
void BM_DecodeAtLoadAgainstPlain(benchmark::State& state) {
  Engine engine;
  // One untimed round of each first: the heap grows to hold the PCM once, not in the first round.
  VELT_FreeSample(VELT_LoadSample("stereo.ogg", 4));
  PlainDecodeOfTheWholeFile();
  std::vector<double> engineUs, plainUs;
  long engineFaults = 0, plainFaults = 0;
  for (auto _ : state) {
    bool engineFirst = engineUs.size() % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      bool engineTurn = (side == 0) == engineFirst;
      long faults = MinorFaults();
      auto start = std::chrono::steady_clock::now();
      if (engineTurn) {
        Sample* sample = VELT_LoadSample("stereo.ogg", 4);
        benchmark::DoNotOptimize(sample->data);
        VELT_FreeSample(sample);
        engineUs.push_back(ElapsedUs(start));
      } else {
        PlainDecodeOfTheWholeFile();
        plainUs.push_back(ElapsedUs(start));
      }
      (engineTurn ? engineFaults : plainFaults) += MinorFaults() - faults;
    }
  }
  state.counters["speed_ratio"] = MedianRatio(plainUs, engineUs);
  state.counters["engine_ms"] = Quantile(engineUs, 0.5) / 1000.0;
  state.counters["plain_ms"] = Quantile(plainUs, 0.5) / 1000.0;
  // Both sides should take their pages from the same warm heap: shown per round.
  state.counters["engine_faults"] = engineUs.empty() ? 0.0 : static_cast<double>(engineFaults) / engineUs.size();
  state.counters["plain_faults"] = plainUs.empty() ? 0.0 : static_cast<double>(plainFaults) / plainUs.size();
}
BENCHMARK(BM_DecodeAtLoadAgainstPlain)->Unit(benchmark::kMillisecond)->Iterations(20);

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

// Puts every play cursor a quarter into its buffer with half 1 due, so the next pass refills every
// stream whatever the update thread did meanwhile, and makes sure that pass sees time elapse.
void MakeEveryHalfDue() {
  for (int n = 0; n < kStreams; ++n) {
    // One channel per hold, as the pass takes it: host calls timed meanwhile wait for one cursor move.
    platform::LockGuard guard(EngineLock);
    Channel& channel = channels[n];
    std::uint32_t quarter = static_cast<std::uint32_t>(channel.bufferBytes / 4);
    channel.buffer->SetCurrentPosition(quarter);
    channel.lastPlayCursor = quarter;
    channel.nextHalf = 1;
  }
}

std::int32_t DueHalves() {
  std::int32_t due = 0;
  for (int n = 0; n < kStreams; ++n) due += channels[n].nextHalf == 1 ? 1 : 0;
  return due;
}

// What a pass over 36 due streams decodes, 28 mono halves and 8 stereo halves one after another,
// by plain vorbisfile decoders on the same content.
class PlainDecodersTakingTurns {
 public:
  PlainDecodersTakingTurns() : files_(kStreams), half_(kHalfBytes) {
    memories_.reserve(kStreams);
    for (int n = 0; n < kStreams; ++n) {
      memories_.push_back(Memory{n < kStreams - 8 ? &MonoFile() : &StereoFile(), 0});
      ov_open_callbacks(&memories_[n], &files_[n], nullptr, 0, kCallbacks);
    }
  }
  ~PlainDecodersTakingTurns() {
    for (OggVorbis_File& file : files_) ov_clear(&file);
  }
  PlainDecodersTakingTurns(const PlainDecodersTakingTurns&) = delete;
  PlainDecodersTakingTurns& operator=(const PlainDecodersTakingTurns&) = delete;

  // Microseconds per half.
  double Pass() {
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kStreams; ++n) DecodePiece(&files_[n], half_.data(), kHalfBytes);
    benchmark::ClobberMemory();
    return ElapsedUs(start) / kStreams;
  }

 private:
  std::vector<Memory> memories_;
  std::vector<OggVorbis_File> files_;
  std::vector<char> half_;
};

// Microseconds per refilled half of one VELT_Update pass over the 36 streams, every half made due
// first; 0 when the pass refilled none.
double EnginePass() {
  soft::AdvanceMs(1);
  if (lastUpdateTime == platform::timeGetTime()) soft::AdvanceMs(1);  // the update thread's own pass just ran
  MakeEveryHalfDue();
  auto start = std::chrono::steady_clock::now();
  VELT_Update();
  double us = ElapsedUs(start);
  std::int32_t halves = kStreams - DueHalves();  // a refill flips the half that is due next
  return halves > 0 ? us / halves : 0.0;
}

// The engine's pass over 36 due streams against the plain decoders' pass, per half, in turns,
// the side that goes first alternating from round to round.
void BM_UpdatePass36OggStreamsAgainstPlain(benchmark::State& state) {
  Engine engine;
  std::vector<std::int32_t> ids;
  StartStreams(&ids);
  soft::AdvanceMs(200);
  PlainDecodersTakingTurns plain;
  std::vector<double> engineUs, plainUs;
  for (auto _ : state) {
    bool engineFirst = engineUs.size() % 2 == 0;
    if (!engineFirst) plainUs.push_back(plain.Pass());
    double us = EnginePass();
    if (us <= 0.0) {
      state.SkipWithError("a pass refilled no half");
      break;
    }
    engineUs.push_back(us);
    if (engineFirst) plainUs.push_back(plain.Pass());
  }
  state.counters["ratio"] = MedianRatio(engineUs, plainUs);
  state.counters["engine_us_per_half"] = Quantile(engineUs, 0.5);
  state.counters["plain_us_per_half"] = Quantile(plainUs, 0.5);
}
BENCHMARK(BM_UpdatePass36OggStreamsAgainstPlain)->Unit(benchmark::kMillisecond)->Iterations(60);

// One half's decode, mono and stereo halves in turn (the same samples either way), as its p99.
void BM_DecodeOfAHalf(benchmark::State& state) {
  Memory monoMemory{&MonoFile(), 0}, stereoMemory{&StereoFile(), 0};
  OggVorbis_File mono, stereo;
  ov_open_callbacks(&monoMemory, &mono, nullptr, 0, kCallbacks);
  ov_open_callbacks(&stereoMemory, &stereo, nullptr, 0, kCallbacks);
  std::vector<char> half(kHalfBytes);
  std::vector<double> us;
  bool useMono = true;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    DecodePiece(useMono ? &mono : &stereo, half.data(), kHalfBytes);
    us.push_back(ElapsedUs(start));
    useMono = !useMono;
  }
  ov_clear(&mono);
  ov_clear(&stereo);
  state.counters["p50_us"] = Quantile(us, 0.5);
  state.counters["p99_us"] = Quantile(us, 0.99);
}
BENCHMARK(BM_DecodeOfAHalf)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// How long host calls wait while the update thread refills 36 due streams under the lock, pass
// after pass. Between two calls the host thread works: it decodes a half of the same content with
// plain vorbisfile, timed, which spaces the calls so they meet the refills at every phase and gives
// the half's decode time under the same load as the baseline. They alternate between VELT_SetVolume (which also waits
// for the buffer, whose software stand-in holds its mixer lock while it renders a step of the
// clock) and VELT_GetChannelState. The passes are timed too, alone and while the calls come, to
// show what the hand-offs cost the update pass.
constexpr int kHostCalls = 10000;
constexpr int kPassesAlone = 20;
void BM_HostCallWaitDuring36Streams(benchmark::State& state) {
  Engine engine;
  std::vector<std::int32_t> ids;
  StartStreams(&ids);
  Memory monoMemory{&MonoFile(), 0}, stereoMemory{&StereoFile(), 0};
  OggVorbis_File mono, stereo;
  ov_open_callbacks(&monoMemory, &mono, nullptr, 0, kCallbacks);
  ov_open_callbacks(&stereoMemory, &stereo, nullptr, 0, kCallbacks);
  std::vector<char> half(kHalfBytes);
  std::vector<double> us, volumeUs, stateUs, decodeUs, passAloneMs, passWithCallsMs;
  for (auto _ : state) {
    us.clear();
    volumeUs.clear();
    stateUs.clear();
    decodeUs.clear();
    passAloneMs.clear();
    passWithCallsMs.clear();
    std::atomic<bool> calling{false}, enough{false}, done{false};
    std::thread clock([&] {
      while (!enough) {
        bool withCalls = calling;
        MakeEveryHalfDue();
        auto start = std::chrono::steady_clock::now();
        soft::AdvanceMs(52);  // returns once the update thread's pass is over
        (withCalls ? passWithCallsMs : passAloneMs).push_back(ElapsedUs(start) / 1000.0);
        if (passAloneMs.size() >= static_cast<std::size_t>(kPassesAlone)) calling = true;
      }
      done = true;
    });
    while (!calling) std::this_thread::yield();
    for (int n = 0; !done; ++n) {
      auto start = std::chrono::steady_clock::now();
      if (n % 2 == 0) {
        VELT_SetVolume(ids[n % kStreams], 0.9f);
      } else {
        benchmark::DoNotOptimize(VELT_GetChannelState(ids[n % kStreams]));
      }
      us.push_back(ElapsedUs(start));
      (n % 2 == 0 ? volumeUs : stateUs).push_back(us.back());
      if (us.size() >= static_cast<std::size_t>(kHostCalls)) enough = true;
      auto work = std::chrono::steady_clock::now();
      DecodePiece(n % 4 < 2 ? &mono : &stereo, half.data(), kHalfBytes);
      decodeUs.push_back(ElapsedUs(work));
    }
    clock.join();
  }
  ov_clear(&mono);
  ov_clear(&stereo);
  state.counters["decode_p99_us"] = Quantile(decodeUs, 0.99);
  state.counters["calls"] = static_cast<double>(us.size());
  state.counters["p99_us"] = Quantile(us, 0.99);
  state.counters["p999_us"] = Quantile(us, 0.999);
  state.counters["max_us"] = us.empty() ? 0.0 : *std::max_element(us.begin(), us.end());
  // Apart: SetVolume waits for the buffer too, GetChannelState for the engine lock alone.
  state.counters["volume_p999_us"] = Quantile(volumeUs, 0.999);
  state.counters["volume_max_us"] = volumeUs.empty() ? 0.0 : *std::max_element(volumeUs.begin(), volumeUs.end());
  state.counters["state_p999_us"] = Quantile(stateUs, 0.999);
  state.counters["state_max_us"] = stateUs.empty() ? 0.0 : *std::max_element(stateUs.begin(), stateUs.end());
  state.counters["pass_alone_ms"] = Quantile(passAloneMs, 0.5);
  state.counters["pass_with_calls_ms"] = Quantile(passWithCallsMs, 0.5);
}
BENCHMARK(BM_HostCallWaitDuring36Streams)->Unit(benchmark::kMillisecond)->Iterations(1);

// The machine's own hand-off noise: a plain mutex handed between two threads in turns, one holding
// it for a half's decode as a refill does, the other timing how long it waits for its turn.
void BM_PlainMutexHandOff(benchmark::State& state) {
  Memory memory{&StereoFile(), 0};
  OggVorbis_File vf;
  ov_open_callbacks(&memory, &vf, nullptr, 0, kCallbacks);
  std::vector<char> half(kHalfBytes);
  std::vector<double> us;
  for (auto _ : state) {
    us.clear();
    std::mutex mutex;
    std::condition_variable turnChanged;
    bool refillTurn = true, stop = false;
    std::thread refiller([&] {
      std::unique_lock<std::mutex> lock(mutex);
      while (!stop) {
        turnChanged.wait(lock, [&] { return refillTurn || stop; });
        if (stop) break;
        DecodePiece(&vf, half.data(), kHalfBytes);
        refillTurn = false;
        turnChanged.notify_all();
      }
    });
    while (us.size() < static_cast<std::size_t>(kHostCalls)) {
      auto start = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> lock(mutex);
      turnChanged.wait(lock, [&] { return !refillTurn; });
      us.push_back(ElapsedUs(start));
      refillTurn = true;
      turnChanged.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    turnChanged.notify_all();
    refiller.join();
  }
  ov_clear(&vf);
  state.counters["calls"] = static_cast<double>(us.size());
  state.counters["p99_us"] = Quantile(us, 0.99);
  state.counters["p999_us"] = Quantile(us, 0.999);
  state.counters["max_us"] = us.empty() ? 0.0 : *std::max_element(us.begin(), us.end());
}
BENCHMARK(BM_PlainMutexHandOff)->Unit(benchmark::kMillisecond)->Iterations(1);

// What a lock that publishes a refill costs a host call at best: a plain mutex that a refill thread
// holds for a memcpy of a half, 36 halves a pass back to back, while the host thread takes it
// between its halves' decodes as the engine's host calls do.
void BM_PlainMutexHeldForAMemcpyOfAHalf(benchmark::State& state) {
  Memory memory{&StereoFile(), 0};
  OggVorbis_File vf;
  ov_open_callbacks(&memory, &vf, nullptr, 0, kCallbacks);
  std::vector<char> half(kHalfBytes), source(2 * kHalfBytes, 1);
  std::vector<std::vector<char>> buffers(kStreams, std::vector<char>(2 * kHalfBytes));
  std::vector<double> us;
  for (auto _ : state) {
    us.clear();
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::thread refiller([&] {
      for (int n = 0; !stop; n = (n + 1) % kStreams) {
        std::lock_guard<std::mutex> lock(mutex);
        std::memcpy(buffers[n].data() + (n % 2) * kHalfBytes, source.data(), kHalfBytes);
      }
    });
    for (int n = 0; us.size() < static_cast<std::size_t>(kHostCalls); ++n) {
      auto start = std::chrono::steady_clock::now();
      { std::lock_guard<std::mutex> lock(mutex); }
      us.push_back(ElapsedUs(start));
      DecodePiece(&vf, half.data(), kHalfBytes);
    }
    stop = true;
    refiller.join();
  }
  ov_clear(&vf);
  state.counters["calls"] = static_cast<double>(us.size());
  state.counters["p99_us"] = Quantile(us, 0.99);
  state.counters["p999_us"] = Quantile(us, 0.999);
  state.counters["max_us"] = us.empty() ? 0.0 : *std::max_element(us.begin(), us.end());
}
BENCHMARK(BM_PlainMutexHeldForAMemcpyOfAHalf)->Unit(benchmark::kMillisecond)->Iterations(1);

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

// The cost of a stream start on the host's thread: starting a decoder on the headers the load
// parsed and decoding the first half under the lock, against plain vorbisfile opening (parsing the
// headers, building the codebooks) and decoding the same, in turns.
void BM_StreamStartAgainstPlain(benchmark::State& state) {
  Engine engine;
  Sample* sample = VELT_LoadSample("stereo.ogg", LOAD_STREAMED);
  const std::vector<std::uint8_t>& file = StereoFile();
  std::vector<char> half(kHalfBytes);
  std::vector<double> engineUs, plainUs;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
    engineUs.push_back(ElapsedUs(start));
    start = std::chrono::steady_clock::now();
    Memory memory{&file, 0};
    OggVorbis_File vf;
    ov_open_callbacks(&memory, &vf, nullptr, 0, kCallbacks);
    DecodePiece(&vf, half.data(), kHalfBytes);
    plainUs.push_back(ElapsedUs(start));
    state.PauseTiming();
    ov_clear(&vf);
    VELT_StopChannel(id);
    state.ResumeTiming();
  }
  state.counters["p50_us"] = Quantile(engineUs, 0.5);
  state.counters["plain_p50_us"] = Quantile(plainUs, 0.5);
}
BENCHMARK(BM_StreamStartAgainstPlain)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  using velt_bench::Goal;
  velt_bench::RatioReporter reporter({
      {"decode at load: plain / engine", "BM_DecodeAtLoadAgainstPlain", "", Goal::kAtLeast, 0.95, false,
       "speed_ratio"},
      {"36-stream pass: engine / plain, per half", "BM_UpdatePass36OggStreamsAgainstPlain", "", Goal::kAtMost, 1.05,
       false, "ratio"},
      {"host call wait p99, us (36 streams refilling)", "BM_HostCallWaitDuring36Streams", "", Goal::kAtMost, 20.0,
       false, "p99_us"},
      {"host call wait p99.9, us", "BM_HostCallWaitDuring36Streams", "", Goal::kAtMost, 50.0, false, "p999_us"},
      {"host call wait max, us", "BM_HostCallWaitDuring36Streams", "", Goal::kAtMost, 250.0, false, "max_us"},
      {"beside: GetChannelState (the engine lock alone) wait p99.9, us", "BM_HostCallWaitDuring36Streams", "",
       Goal::kReported, 0.0, false, "state_p999_us"},
      {"beside: GetChannelState wait max, us", "BM_HostCallWaitDuring36Streams", "", Goal::kReported, 0.0, false,
       "state_max_us"},
      {"beside: SetVolume (the lock, then the buffer) wait p99.9, us", "BM_HostCallWaitDuring36Streams", "",
       Goal::kReported, 0.0, false, "volume_p999_us"},
      {"beside: SetVolume wait max, us", "BM_HostCallWaitDuring36Streams", "", Goal::kReported, 0.0, false,
       "volume_max_us"},
      {"beside: one half's decode p99, us (same load)", "BM_HostCallWaitDuring36Streams", "", Goal::kReported, 0.0,
       false, "decode_p99_us"},
      {"beside: plain mutex held for a memcpy of a half, wait p99, us", "BM_PlainMutexHeldForAMemcpyOfAHalf", "",
       Goal::kReported, 0.0, false, "p99_us"},
      {"beside: plain mutex held for a memcpy of a half, wait max, us", "BM_PlainMutexHeldForAMemcpyOfAHalf", "",
       Goal::kReported, 0.0, false, "max_us"},
      {"host call wait p99 / half decode p99", "BM_HostCallWaitDuring36Streams", "BM_HostCallWaitDuring36Streams",
       Goal::kReported, 0.0, false, "p99_us", "decode_p99_us"},
      {"host call wait max / plain mutex hand-off max", "BM_HostCallWaitDuring36Streams", "BM_PlainMutexHandOff",
       Goal::kReported, 0.0, false, "max_us"},
      {"36-stream pass: with host calls / alone", "BM_HostCallWaitDuring36Streams", "BM_HostCallWaitDuring36Streams",
       Goal::kReported, 0.0, false, "pass_with_calls_ms", "pass_alone_ms"},
      {"stream start / half decode (median)", "BM_StreamStartAgainstPlain", "BM_DecodeOfAHalf", Goal::kReported,
       0.0, false, "p50_us"},
      {"stream start: engine / plain open+half", "BM_StreamStartAgainstPlain", "BM_StreamStartAgainstPlain",
       Goal::kAtMost, 0.6, false, "p50_us", "plain_p50_us"},
      {"memory of a stream: channel / decoder", "BM_MemoryOfOneStreamedChannel", "BM_MemoryOfOneOpenDecoder",
       Goal::kAtMost, 1.15, false, "KiB"},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
