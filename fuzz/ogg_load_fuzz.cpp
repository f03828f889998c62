// Any bytes as an Ogg Vorbis file, opened and decoded to PCM by the loader alone.
#include <cstdlib>

#include "fuzz_support.h"
#include "samples/readers.h"
#include "samples/sample.h"

namespace {
constexpr std::uint32_t kDecodeWhateverTheLength = 4;  // neither 0 nor streamed: always decoded at load
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return velt_fuzz::QuietLog(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sample sample{};
  sample.flags = kDecodeWhateverTheLength;
  bool ok = velt_fuzz::ReadInput("input.ogg", data, size, &sample, LoadOggVorbis);
  if (ok) {
    VELT_FUZZ_CHECK(sample.kind == SAMPLE_PCM);
    VELT_FUZZ_CHECK(sample.bits == 16);
    VELT_FUZZ_CHECK(sample.dataBytes >= 0);
    VELT_FUZZ_CHECK(sample.data != nullptr);
    velt_fuzz::Touch(sample.data, sample.dataBytes);
  } else {
    VELT_FUZZ_CHECK(sample.data == nullptr);  // a refusal frees what it read
  }
  FreeSampleData(&sample);
  return 0;
}
