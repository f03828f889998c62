// The update thread: about every 52 ms one pass moves the faders and refills the channels.
#pragma once

#include <cstdint>

constexpr std::uint32_t kUpdatePeriodMs = 52;

// Starts the thread; false when the platform could not start it.
bool StartUpdateThread();
// Gain of a channel volume in 0..1: silence below 0.15, then linear in decibels up to 1.
float VolumeCurve(float volume);
// DirectSound volume in hundredths of a decibel for a channel volume, after the master volume;
// the caller holds EngineLock, under which the master volume changes.
std::int32_t BufferVolumeFor(float volume);
