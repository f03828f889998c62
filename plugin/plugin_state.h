// The plug-in's process-wide state: the host's pointers kept by Init, and the engine's table.
#pragma once

#include "engine/velt.h"
#include "plugin/host_records.h"

extern HostEngine* hostEngine;
extern HostServices* hostServices;  // the first word of hostEngine; file access and the host's log
extern HostConfig* hostConfig;
extern VELT_FunctionTable* engineTable;  // every engine call of the plug-in goes through it

// Writes the eleven playback callbacks into the host's record.
void InstallPlaybackCallbacks(HostFunctions* functions);
