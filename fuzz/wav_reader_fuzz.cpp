// Any bytes as a WAV file, read by the WAV reader alone.
#include <cstdlib>

#include "fuzz_support.h"
#include "samples/readers.h"
#include "samples/sample.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return velt_fuzz::QuietLog(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sample sample{};
  bool ok = velt_fuzz::ReadInput("input.wav", data, size, &sample, ReadWav);
  if (ok) {
    // What loads plays on a 16-bit buffer of one or two channels, from bytes the file held.
    VELT_FUZZ_CHECK(sample.kind == SAMPLE_PCM);
    VELT_FUZZ_CHECK(sample.bits == 16);
    VELT_FUZZ_CHECK(sample.channels >= 1);
    VELT_FUZZ_CHECK(sample.dataBytes >= 0 && static_cast<std::size_t>(sample.dataBytes) <= size);
    VELT_FUZZ_CHECK(sample.data != nullptr);
    velt_fuzz::Touch(sample.data, sample.dataBytes);
  }
  std::free(sample.data);
  return 0;
}
