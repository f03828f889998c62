/*
 * Hands the host the plug-in's SoundImp under an unmangled C name.
 */
#include "plugin/host_records.h"

SoundImp* GetSoundImpInstance();

extern "C" VELT_EXPORT SoundImp* HALDO_SoundImp_GetInterface() { return GetSoundImpInstance(); }
