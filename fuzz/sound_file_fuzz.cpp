// Any bytes as a sound file of each kind the store reads, decoded or streamed, or as a play list
// naming such files; each is then played for a few refill passes and freed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/globals.h"
#include "fuzz_support.h"
#include "platform/soft/soft_control.h"
#include "plugin/play_list.h"
#include "plugin/plugin_state.h"
#include "samples/sample.h"
#include "tests/support/ogg_encoder.h"

namespace {
struct Kind {
  const char* name;
  std::uint32_t flags;
  bool playList;
};
const Kind kKinds[] = {
    {"input.wav", 0, false}, {"input.ogg", 4, false}, {"input.ogg", LOAD_STREAMED, false}, {"input.mpl", 0, true}};

// Members a fuzzed play list may name, encoded once and added afresh for every input.
std::vector<std::uint8_t>& MemberA() {
  static std::vector<std::uint8_t> bytes =
      velt_test::EncodeOggVorbis(velt_test::Tone(3000, 1, 44100, 440.0), 1, 44100);
  return bytes;
}
std::vector<std::uint8_t>& MemberB() {
  static std::vector<std::uint8_t> bytes =
      velt_test::EncodeOggVorbis(velt_test::Tone(3000, 2, 22050, 440.0), 2, 22050);
  return bytes;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return velt_fuzz::StartEngine(44100) ? 0 : 1; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Kind& kind = kKinds[data[0] % 4];
  velt_fuzz::FreshHost();
  velt_host::AddMemoryFile("a.ogg", MemberA());
  velt_host::AddMemoryFile("b.ogg", MemberB());
  velt_host::AddMemoryFile(kind.name, std::vector<std::uint8_t>(data + 1, data + size));
  Sample* sample;
  if (kind.playList) {
    HostSound sound{};
    ReadPlayList(&sound, kind.name);
    sample = sound.sample;
  } else {
    sample = VELT_LoadSample(kind.name, kind.flags);
  }
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, size % 2);
  if (id != 0) soft::AdvanceMs(110);  // two refill passes
  VELT_StopChannel(-1);
  // Members first, so the next input starts from an empty store.
  for (Sample& each : sampleStore) {
    if (each.name != nullptr && each.kind != SAMPLE_DYNAMIC) VELT_FreeSample(&each);
  }
  for (Sample& each : sampleStore) {
    if (each.name != nullptr) VELT_FreeSample(&each);
  }
  return 0;
}
