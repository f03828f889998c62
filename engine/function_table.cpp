#include "engine/globals.h"

namespace {
VELT_FunctionTable functionTable;
}  // namespace

VELT_FunctionTable* VELT_GetFunctionTable() {
  // Filled in declared slot order; every call writes the same values.
  functionTable.version = 1;
  functionTable.InitAudio = VELT_InitAudio;
  functionTable.ShutdownAudio = VELT_ShutdownAudio;
  functionTable.SetLogFunction = VELT_SetLogFunction;
  functionTable.SetMasterVolume = VELT_SetMasterVolume;
  functionTable.GetMasterVolume = VELT_GetMasterVolume;
  functionTable.LoadSample = VELT_LoadSample;
  functionTable.FreeSample = VELT_FreeSample;
  functionTable.PlaySample = VELT_PlaySample;
  functionTable.SetPitch = VELT_SetPitch;
  functionTable.SetVolume = VELT_SetVolume;
  functionTable.SetPan = VELT_SetPan;
  functionTable.SetLoop = VELT_SetLoop;
  functionTable.SetPause = VELT_SetPause;
  functionTable.GetPitch = VELT_GetPitch;
  functionTable.GetVolume = VELT_GetVolume;
  functionTable.GetPan = VELT_GetPan;
  functionTable.GetLoop = VELT_GetLoop;
  functionTable.GetPause = VELT_GetPause;
  functionTable.GetChannelSample = VELT_GetChannelSample;
  functionTable.GetChannelState = VELT_GetChannelState;
  functionTable.DynSwitchSample = VELT_DynSwitchSample;
  functionTable.StopChannel = VELT_StopChannel;
  functionTable.FadeChannel = VELT_FadeChannel;
  functionTable.Update = VELT_Update;
  functionTable.SetActive = VELT_SetActive;
  return &functionTable;
}
