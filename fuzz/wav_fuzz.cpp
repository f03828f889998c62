// Any bytes, loaded as a sound file and played for two refill passes: the reader and the PCM
// source must neither crash nor touch memory outside what they own.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/globals.h"
#include "host/host_services.h"
#include "platform/soft/soft_control.h"
#include "plugin/plugin_state.h"
#include "samples/sample.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  soft::Reset();
  soft::SinkToNull();
  VELT_SetLogFunction(nullptr);
  velt_host::ResetServices();
  velt_host::UseMemoryFiles();
  hostServices = velt_host::Services();
  return VELT_InitAudio(44100, 16, 0) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velt_host::AddMemoryFile("input.wav", std::vector<std::uint8_t>(data, data + size));
  Sample* sample = VELT_LoadSample("input.wav", 0);
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, size % 2);
  if (id != 0) soft::AdvanceMs(110);
  VELT_FreeSample(sample);
  return 0;
}
