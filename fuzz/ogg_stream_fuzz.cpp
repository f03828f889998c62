// Any bytes as an Ogg Vorbis file kept compressed, then decoded half by half as a channel plays
// it: once to its end, then looping, rewound at its end three times and more.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/globals.h"
#include "fuzz_support.h"
#include "samples/ogg_stream.h"
#include "samples/readers.h"
#include "samples/sample.h"

namespace {
constexpr std::int32_t kHalfBytes = 11025;  // half a buffer at 11025 Hz: odd, as the engine's halves may be
constexpr int kMaxFills = 512;              // about 5.6 MB: more than any input of a few KB decodes to
constexpr int kRewinds = 3;  // each rewind starts decoding over from the first audio page
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return velt_fuzz::QuietLog(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sample sample{};
  sample.flags = LOAD_STREAMED;
  bool ok = velt_fuzz::ReadInput("input.ogg", data, size, &sample, LoadOggVorbis);
  if (!ok) return 0;
  VELT_FUZZ_CHECK(sample.kind == SAMPLE_OGG);
  VELT_FUZZ_CHECK(sample.dataBytes == static_cast<std::int32_t>(size));

  static std::vector<std::uint8_t> half(kHalfBytes);
  static Channel channel;
  std::memset(static_cast<void*>(&channel), 0, sizeof channel);
  channel.sample = &sample;
  channel.loop = 0;
  BeginOggVorbisDecoding(&channel);
  int fillsToTheEnd = 0;
  while (fillsToTheEnd < kMaxFills) {
    std::int32_t written = FillOggVorbis(kHalfBytes, &channel, half.data());
    VELT_FUZZ_CHECK(written >= 0 && written <= kHalfBytes);
    ++fillsToTheEnd;
    if (written < kHalfBytes) break;
  }
  // As long again as the play to the end, kRewinds times over, and a fill more, bounded.
  channel.loop = 1;
  const int loopingFills = std::min(kMaxFills, (fillsToTheEnd + 1) * kRewinds + 1);
  for (int fill = 0; fill < loopingFills; ++fill) {
    std::int32_t written = FillOggVorbis(kHalfBytes, &channel, half.data());
    VELT_FUZZ_CHECK(written >= 0 && written <= kHalfBytes);
  }
  EndOggVorbisDecoding(&channel);
  FreeSampleData(&sample);
  return 0;
}
