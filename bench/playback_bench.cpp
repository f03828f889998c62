// The PCM fill alone and the whole refill path of a half against a plain memcpy of the same bytes,
// and one update pass over 36 playing channels against the memcpy of what it refilled.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/channels.h"
#include "engine/globals.h"
#include "platform/soft/soft_control.h"
#include "samples/sample.h"
#include "samples/sources.h"

namespace {

constexpr std::int32_t kHalfBytes = 44100;  // half of a buffer at 44100 Hz
constexpr std::int32_t kPassChannels = 36;

void BM_MemcpyHalf(benchmark::State& state) {
  std::vector<std::uint8_t> source(3 * kHalfBytes, 1), destination(kHalfBytes);
  std::size_t offset = 0;
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data() + offset, kHalfBytes);
    offset = (offset + kHalfBytes) % (2 * kHalfBytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kHalfBytes);
}
BENCHMARK(BM_MemcpyHalf);

void BM_PcmRefillHalf(benchmark::State& state) {
  std::vector<std::uint8_t> data(3 * kHalfBytes, 1), destination(kHalfBytes);
  Sample sample{};
  sample.kind = SAMPLE_PCM;
  sample.channels = 1;
  sample.data = data.data();
  sample.dataBytes = static_cast<std::int32_t>(data.size());
  auto channel = std::make_unique<Channel>();
  *channel = Channel{};
  channel->sample = &sample;
  channel->loop = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FillPcm(kHalfBytes, channel.get(), destination.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kHalfBytes);
}
BENCHMARK(BM_PcmRefillHalf);

// The whole refill path of one due half: RefillChannel reading the cursors, locking the buffer,
// the PCM fill, Unlock, on a playing channel of the engine. The cursor is moved between calls, untimed.
void BM_PcmRefillPathOfAHalf(benchmark::State& state) {
  soft::Reset();
  soft::SinkToNull();
  VELT_SetLogFunction(nullptr);
  if (!VELT_InitAudio(44100, 16, 0)) {
    state.SkipWithError("engine did not start");
    return;
  }
  Sample* sample = VELT_LoadSample("refill", LOAD_NULL);
  sample->kind = SAMPLE_PCM;
  sample->channels = 1;
  sample->bits = 16;
  sample->rate = 44100;
  sample->dataBytes = 3 * kHalfBytes;
  sample->data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(sample->dataBytes)));
  for (std::int32_t b = 0; b < sample->dataBytes; ++b) sample->data[b] = static_cast<std::uint8_t>(b * 7);
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  Channel* channel = nullptr;
  for (std::int32_t n = 0; n < channelCount; ++n) {
    if (channels[n].id == id) channel = &channels[n];
  }
  if (channel == nullptr) {
    state.SkipWithError("the play did not start");
    return;
  }
  std::int64_t halves = 0;
  double us = 0.0;
  for (auto _ : state) {
    // The cursor a quarter into the half that is not due, so the refill writes the due one.
    std::uint32_t cursor = static_cast<std::uint32_t>(channel->bufferBytes / 4 + (1 - channel->nextHalf) * channel->bufferBytes / 2);
    channel->buffer->SetCurrentPosition(cursor);
    channel->lastPlayCursor = cursor;
    std::int32_t due = channel->nextHalf;
    auto start = std::chrono::steady_clock::now();
    RefillChannel(channel);
    us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    halves += channel->nextHalf != due ? 1 : 0;
  }
  state.counters["halves"] = static_cast<double>(halves);
  state.counters["us_per_half"] = halves > 0 ? us / static_cast<double>(halves) : 0.0;
  VELT_ShutdownAudio();
  VELT_SetLogFunction(PrintLog);
}
BENCHMARK(BM_PcmRefillPathOfAHalf)->Iterations(3000);

// The plain memcpy of a half, timed as the refill path is, one call at a time.
void BM_MemcpyHalfTimedAlone(benchmark::State& state) {
  std::vector<std::uint8_t> source(3 * kHalfBytes, 1), destination(2 * kHalfBytes);
  std::size_t offset = 0;
  int half = 0;
  std::int64_t halves = 0;
  double us = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::memcpy(destination.data() + half * kHalfBytes, source.data() + offset, kHalfBytes);
    benchmark::ClobberMemory();
    us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    offset = (offset + kHalfBytes) % (2 * kHalfBytes);
    half = 1 - half;
    ++halves;
  }
  state.counters["us_per_half"] = halves > 0 ? us / static_cast<double>(halves) : 0.0;
}
BENCHMARK(BM_MemcpyHalfTimedAlone)->Iterations(3000);

void BM_MemcpyOfAPass(benchmark::State& state) {
  // What a pass refills: 28 mono halves and 8 stereo halves, all of kHalfBytes.
  std::vector<std::vector<std::uint8_t>> sources(kPassChannels, std::vector<std::uint8_t>(2 * kHalfBytes, 1));
  std::vector<std::vector<std::uint8_t>> buffers(kPassChannels, std::vector<std::uint8_t>(2 * kHalfBytes));
  int half = 0;
  double us = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kPassChannels; ++n) {
      std::memcpy(buffers[n].data() + half * kHalfBytes, sources[n].data() + half * kHalfBytes, kHalfBytes);
    }
    half = 1 - half;
    benchmark::ClobberMemory();
    us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(state.iterations() * kPassChannels * kHalfBytes);
  state.counters["us_per_half"] = state.iterations() > 0 ? us / static_cast<double>(state.iterations() * kPassChannels) : 0.0;
}
BENCHMARK(BM_MemcpyOfAPass);

void BM_UpdatePass36Channels(benchmark::State& state) {
  soft::Reset();
  soft::SinkToNull();
  VELT_SetLogFunction(nullptr);
  if (!VELT_InitAudio(44100, kPassChannels, 0)) {
    state.SkipWithError("engine did not start");
    return;
  }
  std::vector<Sample*> samples;
  for (int n = 0; n < kPassChannels; ++n) {
    Sample* sample = VELT_LoadSample(("bench" + std::to_string(n)).c_str(), LOAD_NULL);
    sample->kind = SAMPLE_PCM;
    sample->channels = n < kPassChannels - 8 ? 1 : 2;
    sample->bits = 16;
    sample->rate = 44100;
    sample->dataBytes = 5 * kHalfBytes;
    sample->data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(sample->dataBytes)));
    // Written data, so the refill copies from real pages, not from untouched zero pages.
    for (std::int32_t b = 0; b < sample->dataBytes; ++b) sample->data[b] = static_cast<std::uint8_t>(b * 7 + n);
    VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  }
  soft::AdvanceMs(200);
  std::int64_t refilledBytes = 0, halves = 0;
  double us = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    soft::AdvanceMs(1);
    if (lastUpdateTime == platform::timeGetTime()) soft::AdvanceMs(1);  // the update thread's own pass just ran
    // Every play cursor a quarter into its buffer with half 1 due, so the pass refills every channel.
    for (int n = 0; n < kPassChannels; ++n) {
      Channel& channel = channels[n];
      std::uint32_t quarter = static_cast<std::uint32_t>(channel.bufferBytes / 4);
      channel.buffer->SetCurrentPosition(quarter);
      channel.lastPlayCursor = quarter;
      channel.nextHalf = 1;
    }
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    VELT_Update();
    us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    // A refill flips the half that is due next; count what was really refilled.
    for (int n = 0; n < kPassChannels; ++n) halves += channels[n].nextHalf == 0 ? 1 : 0;
    state.ResumeTiming();
  }
  refilledBytes = halves * kHalfBytes;
  state.SetBytesProcessed(refilledBytes);
  state.counters["halves"] = static_cast<double>(halves);
  state.counters["us_per_half"] = halves > 0 ? us / static_cast<double>(halves) : 0.0;
  VELT_ShutdownAudio();
  VELT_SetLogFunction(PrintLog);
}
BENCHMARK(BM_UpdatePass36Channels)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  using velt_bench::Goal;
  velt_bench::RatioReporter reporter({
      {"PCM fill of a half (FillPcm alone): memcpy / engine", "BM_PcmRefillHalf", "BM_MemcpyHalf", Goal::kAtLeast, 0.9,
       true},
      {"PCM refill path of a half (cursors, Lock, fill, Unlock) / memcpy", "BM_PcmRefillPathOfAHalf",
       "BM_MemcpyHalfTimedAlone", Goal::kReported, 0.0, false, "us_per_half"},
      {"36-channel PCM pass / memcpy, per half", "BM_UpdatePass36Channels", "BM_MemcpyOfAPass", Goal::kReported, 0.0,
       false, "us_per_half"},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
