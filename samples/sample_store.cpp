#include <cstdlib>
#include <cstring>

#include "engine/globals.h"
#include "samples/sample.h"

Sample sampleStore[kSampleStoreSize];
Sample fallbackSample;

namespace {
Sample* FindSample(const char* name) {
  for (Sample& sample : sampleStore) {
    if (sample.name != nullptr && std::strcmp(sample.name, name) == 0) return &sample;
  }
  return nullptr;
}
}  // namespace

Sample* VELT_LoadSample(const char* name, std::uint32_t loadFlags) {
  if (name == nullptr) name = "";
  if (Sample* existing = FindSample(name)) return existing;
  Sample* record = nullptr;
  for (Sample& sample : sampleStore) {
    if (sample.name == nullptr) {
      record = &sample;
      break;
    }
  }
  if (record == nullptr) {
    VELT_Log("VELT Out of free samples.\n");
    return &fallbackSample;
  }
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  record->name = CopyName(name);
  record->flags = loadFlags;
  if (loadFlags & LOAD_NULL) VELT_Log(" NULL created ok\n");
  return record;
}

void VELT_FreeSample(Sample* sample) {
  if (sample == nullptr || sample == &fallbackSample || sample->name == nullptr) return;
  platform::LockGuard guard(EngineLock);
  if (sample->kind == SAMPLE_PCM || sample->kind == SAMPLE_OGG) std::free(sample->data);
  std::free(sample->name);
  std::memset(static_cast<void*>(sample), 0, sizeof *sample);
}

void FreeAllSamples() {
  for (Sample& sample : sampleStore) {
    if (sample.name == nullptr) continue;
    std::free(sample.name);
    sample.name = nullptr;
    if (sample.kind == SAMPLE_PCM || sample.kind == SAMPLE_OGG) {
      std::free(sample.data);
      sample.data = nullptr;
    }
  }
}
