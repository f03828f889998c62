/*
 * Gives the host one table of pointers to the engine's entry points. A constexpr function builds
 * the table by value, that value initialises a single static object, and the getter returns the
 * object's address, so each caller shares the same table.
 */
#include "engine/globals.h"

namespace {

// Filled in declared slot order, once, before any code runs: the table is never written while a
// host thread reads it.
constexpr VELT_FunctionTable FilledFunctionTable() {
  // Value-initialised, so a slot left unassigned below would be null instead of indeterminate.
  VELT_FunctionTable table{};
  table.version = 1;
  table.InitAudio = VELT_InitAudio;
  table.ShutdownAudio = VELT_ShutdownAudio;
  table.SetLogFunction = VELT_SetLogFunction;
  table.SetMasterVolume = VELT_SetMasterVolume;
  table.GetMasterVolume = VELT_GetMasterVolume;
  table.LoadSample = VELT_LoadSample;
  table.FreeSample = VELT_FreeSample;
  table.PlaySample = VELT_PlaySample;
  table.SetPitch = VELT_SetPitch;
  table.SetVolume = VELT_SetVolume;
  table.SetPan = VELT_SetPan;
  table.SetLoop = VELT_SetLoop;
  table.SetPause = VELT_SetPause;
  table.GetPitch = VELT_GetPitch;
  table.GetVolume = VELT_GetVolume;
  table.GetPan = VELT_GetPan;
  table.GetLoop = VELT_GetLoop;
  table.GetPause = VELT_GetPause;
  table.GetChannelSample = VELT_GetChannelSample;
  table.GetChannelState = VELT_GetChannelState;
  table.DynSwitchSample = VELT_DynSwitchSample;
  table.StopChannel = VELT_StopChannel;
  table.FadeChannel = VELT_FadeChannel;
  table.Update = VELT_Update;
  table.SetActive = VELT_SetActive;
  return table;
}

VELT_FunctionTable functionTable = FilledFunctionTable();

}  // namespace

// Takes no lock and needs no running engine, so a host can fetch the table first and start the
// engine through it.
VELT_FunctionTable* VELT_GetFunctionTable() { return &functionTable; }
