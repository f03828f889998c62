// velt_live.dll's second export: the engine's function table, which velt-play.exe needs for what
// only the table offers (switching dynamic samples). The game's si_velt.dll keeps its single export.
#include "engine/velt.h"

extern "C" __declspec(dllexport) VELT_FunctionTable* VELT_LiveFunctionTable() { return VELT_GetFunctionTable(); }
