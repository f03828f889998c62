// What the fuzz targets share: a memory host made afresh for every input, so that no finding
// depends on the files an earlier input left, and a check that stops the run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/globals.h"
#include "host/host_services.h"
#include "platform/soft/soft_control.h"
#include "plugin/plugin_state.h"
#include "samples/sample.h"

namespace velt_fuzz {

// An invariant the code under test must keep: a broken one is a finding, reported like a crash.
#define VELT_FUZZ_CHECK(condition)                                                          \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

// Memory files only, none of them left from an earlier input.
inline void FreshHost() {
  velt_host::ResetServices();
  velt_host::UseMemoryFiles();
  hostServices = velt_host::Services();
}

// Adds the bytes as a memory file and opens it as the store would.
inline void* OpenInput(const char* name, const std::uint8_t* data, std::size_t size, std::int32_t* fileBytes) {
  velt_host::AddMemoryFile(name, std::vector<std::uint8_t>(data, data + size));
  return hostServices->FileOpen(name, "rb", fileBytes);
}

// Bad input is the usual case here: its log lines would only flood the run.
inline int QuietLog() {
  VELT_SetLogFunction(nullptr);
  return 0;
}

// A reader's fuzz target: on a fresh host, the bytes read by one reader as the file of that name,
// the file closed again whatever the reader made of it.
inline bool ReadInput(const char* name, const std::uint8_t* data, std::size_t size, Sample* sample,
                      bool (*read)(Sample*, void*, std::int32_t)) {
  FreshHost();
  std::int32_t fileBytes = 0;
  void* file = OpenInput(name, data, size, &fileBytes);
  bool ok = read(sample, file, fileBytes);
  hostServices->FileClose(file);
  return ok;
}

// The whole engine on the silent software DirectSound, for targets that load through the store.
inline bool StartEngine(std::int32_t outputRate) {
  soft::Reset();
  soft::SinkToNull();
  QuietLog();
  FreshHost();
  engineTable = VELT_GetFunctionTable();
  return VELT_InitAudio(outputRate, 8, 0);
}

// Reads every byte of a region, so AddressSanitizer checks that it is as long as claimed.
inline std::uint32_t Touch(const std::uint8_t* bytes, std::int32_t count) {
  std::uint32_t sum = 0;
  for (std::int32_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

}  // namespace velt_fuzz
