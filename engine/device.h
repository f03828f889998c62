// Opening and closing the DirectSound output device.
#pragma once

#include <cstdint>

#include "platform/dsound.h"

// A new secondary buffer of channelBufferBytes for 1 or 2 channels at the output rate; null on failure.
ds::Buffer* CreateChannelBuffer(std::int32_t channels);
// Writes "VELT DirectSound error: '<call>: <text>'" for a failed DirectSound call.
void ReportDirectSoundError(const char* callName, ds::HRESULT code);
