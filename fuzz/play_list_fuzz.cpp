// Any bytes as a play list and the files it names, read by the play-list reader. The input is the
// list's text, then for each member file "\n#file NAME\n" and the file's bytes.
#include <cstring>
#include <string>
#include <vector>

#include "engine/globals.h"
#include "fuzz_support.h"
#include "platform/soft/soft_control.h"
#include "plugin/play_list.h"
#include "samples/sample.h"

namespace {

const char kFileMark[] = "\n#file ";
constexpr std::size_t kFileMarkBytes = sizeof kFileMark - 1;

const std::uint8_t* FindMark(const std::uint8_t* from, const std::uint8_t* end) {
  for (const std::uint8_t* at = from; at + kFileMarkBytes <= end; ++at) {
    if (std::memcmp(at, kFileMark, kFileMarkBytes) == 0) return at;
  }
  return end;
}

// The list as "list.mpl" and every member part under its own name; a later part of the same name wins.
void AddFiles(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* end = data + size;
  const std::uint8_t* mark = FindMark(data, end);
  velt_host::AddMemoryFile("list.mpl", std::vector<std::uint8_t>(data, mark));
  while (mark < end) {
    const std::uint8_t* name = mark + kFileMarkBytes;
    const std::uint8_t* nameEnd = name;
    while (nameEnd < end && *nameEnd != '\n') ++nameEnd;
    const std::uint8_t* bytes = nameEnd < end ? nameEnd + 1 : end;
    mark = FindMark(bytes, end);
    velt_host::AddMemoryFile(std::string(name, nameEnd), std::vector<std::uint8_t>(bytes, mark));
  }
}


bool InStore(const Sample* sample) { return sample >= sampleStore && sample < sampleStore + kSampleStoreSize; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return velt_fuzz::StartEngine(22050) ? 0 : 1; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velt_fuzz::FreshHost();
  AddFiles(data, size);
  HostSound sound{};
  bool ok = ReadPlayList(&sound, "list.mpl");
  Sample* list = sound.sample;
  VELT_FUZZ_CHECK(ok);  // the list itself always opens here
  VELT_FUZZ_CHECK(InStore(list) && list->kind == SAMPLE_DYNAMIC);
  VELT_FUZZ_CHECK(list->memberCount >= 0 && list->memberCount <= kMaxDynMembers);
  for (std::int32_t slot = 0; slot < kMaxDynMembers; ++slot) {
    const Sample* member = list->members[slot];
    if (slot >= list->memberCount) {
      VELT_FUZZ_CHECK(member == nullptr);
      continue;
    }
    VELT_FUZZ_CHECK(InStore(member) && member->name != nullptr);
    VELT_FUZZ_CHECK(member->kind != SAMPLE_DYNAMIC);  // a list naming itself or another list
    // Every member plays at the list's one format.
    VELT_FUZZ_CHECK(member->channels == list->channels && member->rate == list->rate && member->bits == list->bits);
  }
  VELT_FUZZ_CHECK(velt_host::OpenHandleCount() == 0);
  // Nothing plays here, so the store is emptied as a shutdown empties it: one walk instead of one
  // per free, which would cost more than the reading.
  FreeAllSamples();
  return 0;
}
