// The PCM refill against a plain memcpy of the same bytes, and one update pass over 36 playing
// channels against the memcpy of what it refilled.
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

void BM_MemcpyOfAPass(benchmark::State& state) {
  // What a pass refills: 28 mono halves and 8 stereo halves, all of kHalfBytes.
  std::vector<std::vector<std::uint8_t>> sources(kPassChannels, std::vector<std::uint8_t>(2 * kHalfBytes, 1));
  std::vector<std::vector<std::uint8_t>> buffers(kPassChannels, std::vector<std::uint8_t>(2 * kHalfBytes));
  int half = 0;
  for (auto _ : state) {
    for (int n = 0; n < kPassChannels; ++n) {
      std::memcpy(buffers[n].data() + half * kHalfBytes, sources[n].data() + half * kHalfBytes, kHalfBytes);
    }
    half = 1 - half;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPassChannels * kHalfBytes);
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
    sample->data = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(sample->dataBytes), 1));
    VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  }
  soft::AdvanceMs(200);
  std::int64_t refilledBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Make the half behind each play cursor due, so the pass refills every channel.
    for (int n = 0; n < kPassChannels; ++n) {
      Channel& channel = channels[n];
      std::uint32_t play = 0, write = 0;
      channel.buffer->GetCurrentPosition(&play, &write);
      std::int32_t playHalf = static_cast<std::int32_t>(play) >= channel.bufferBytes / 2 ? 1 : 0;
      channel.nextHalf = 1 - playHalf;
    }
    soft::AdvanceMs(1);
    state.ResumeTiming();
    VELT_Update();
    refilledBytes += static_cast<std::int64_t>(kPassChannels) * kHalfBytes;
  }
  state.SetBytesProcessed(refilledBytes);
  VELT_ShutdownAudio();
  VELT_SetLogFunction(PrintLog);
}
BENCHMARK(BM_UpdatePass36Channels)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velt_bench::RatioReporter reporter({
      {"BM_PcmRefillHalf", "BM_MemcpyHalf", ">= 0.9", true, nullptr},
      {"BM_UpdatePass36Channels", "BM_MemcpyOfAPass", "reported: a pass in memcpys of its bytes", false, nullptr},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
