// Entry points whose behaviour is not built yet: each does what the engine does when it is not
// initialised, so the function table is complete.
#include "engine/channels.h"
#include "engine/globals.h"
#include "samples/sample.h"

Channel* FindChannel(std::int32_t) { return nullptr; }
void RefillChannel(Channel*) {}
void FinishChannel(Channel*) {}
std::int32_t SampleByteLength(const Sample*) { return 0; }

void VELT_SetMasterVolume(float) {}
float VELT_GetMasterVolume() { return masterVolume; }
std::int32_t VELT_PlaySample(Sample*, float, float, float, std::uint32_t) { return 0; }
void VELT_SetPitch(std::int32_t, float) {}
void VELT_SetVolume(std::int32_t, float) {}
void VELT_SetPan(std::int32_t, float) {}
void VELT_SetLoop(std::int32_t, std::int32_t) {}
void VELT_SetPause(std::int32_t, std::int32_t) {}
float VELT_GetPitch(std::int32_t) { return engineInitialised ? 0.0f : 1.0f; }
float VELT_GetVolume(std::int32_t) { return 0.0f; }
float VELT_GetPan(std::int32_t) { return 0.0f; }
std::int32_t VELT_GetLoop(std::int32_t) { return engineInitialised ? -1 : 0; }
std::int32_t VELT_GetPause(std::int32_t) { return engineInitialised ? -1 : 0; }
Sample* VELT_GetChannelSample(std::int32_t) { return nullptr; }
std::int32_t VELT_GetChannelState(std::int32_t) { return 0; }
void VELT_DynSwitchSample(std::int32_t, Sample*, std::int32_t, std::uint32_t) {}
void VELT_StopChannel(std::int32_t) {}
void VELT_SetActive(std::uint8_t) {}
