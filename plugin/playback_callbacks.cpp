/*
 * Carries the host's playback calls to the engine through engineTable, varying pitch and volume at
 * random on the way and bounding fade targets. InstallPlaybackCallbacks puts the function pointers
 * into the host's record, and the host then calls them directly. Without an engine table a
 * callback does nothing or returns 0, false or null. Sounds come in as the host's records and
 * channels as the engine's ids, so GetChannelSound has to search the host's table to get from one
 * to the other.
 */
#include <cmath>
#include <cstdlib>

#include "plugin/plugin_state.h"
#include "samples/sample.h"

// Windows headers define a PlaySound macro; these names live in their own namespace.
namespace callbacks {
namespace {

constexpr double kRandomScale = 1.0 / 32767.0;
constexpr float kLowestFadeTarget = 0.001f;

// A pseudo-random integer from 0 to 32767 inclusive, whatever the C library's RAND_MAX.
std::int32_t DrawRandom() { return static_cast<std::int32_t>(std::rand() % 32768); }

// Maps the draw to -0.5..0.5, so variation is the full width of the spread around base, and factor
// scales the spread too. With variation 0.2, base 1 and factor 0.5, a draw of 0 gives 0.45 and one
// of 32767 gives 0.55.
float Vary(std::int32_t random, float variation, float base, float factor) {
  double value = ((random * kRandomScale - 0.5) * variation + base) * factor;
  return static_cast<float>(value);
}

// Every callback may be installed and called before Init, while there is no engine table yet.
void SetMasterVolume(float volume) {
  if (engineTable != nullptr) engineTable->SetMasterVolume(volume);
}

std::int32_t PlaySound(HostSound* sound, float volume, float pan, float pitch) {
  if (engineTable == nullptr || sound == nullptr || sound->sample == nullptr) return 0;
  Sample* sample = sound->sample;
  // A negative limit turns the check off. With a limit of 0 the sound is refused as soon as
  // playing is 1.
  if (sound->instanceLimit >= 0 && sample->playing > sound->instanceLimit) return 0;
  // The pitch is always drawn before the volume.
  float playedPitch = Vary(DrawRandom(), sound->pitchVariation, sound->pitch, pitch);
  // Two draws are used for a play even when both variations are 0, so the random sequence advances
  // equally for all sounds.
  float playedVolume = Vary(DrawRandom(), sound->volumeVariation, sound->volume, volume);
  return engineTable->PlaySample(sample, playedVolume, pan, playedPitch, 0);
}

void StopChannel(std::int32_t id) {
  if (engineTable != nullptr) engineTable->StopChannel(id);
}

void SetChannelPan(std::int32_t id, float pan) {
  if (engineTable != nullptr) engineTable->SetPan(id, pan);
}
void SetChannelVolume(std::int32_t id, float volume) {
  if (engineTable != nullptr) engineTable->SetVolume(id, volume);
}
// Flags reach the engine as their low 8 bits, as the host passes them in a byte.
void SetChannelPause(std::int32_t id, std::int32_t flag) {
  if (engineTable != nullptr) engineTable->SetPause(id, flag & 0xFF);
}
void SetChannelLoop(std::int32_t id, std::int32_t flag) {
  if (engineTable != nullptr) engineTable->SetLoop(id, flag & 0xFF);
}
void SetChannelPitch(std::int32_t id, float ratio) {
  if (engineTable != nullptr) engineTable->SetPitch(id, ratio);
}

bool IsChannelPlaying(std::int32_t id) {
  if (engineTable == nullptr) return false;
  return engineTable->GetChannelState(id) != 0;
}

// The engine knows only samples, so the host's record is found by comparing sample pointers. If
// two slots hold the same sample, the lower index is returned, whichever of them was played.
HostSound* GetChannelSound(std::int32_t id) {
  if (engineTable == nullptr) return nullptr;
  Sample* sample = engineTable->GetChannelSample(id);
  if (sample == nullptr) return nullptr;
  if (hostEngine != nullptr) {
    std::int32_t count = hostEngine->soundCount;
    // The count comes from the host; the bound keeps the search inside the sounds array.
    if (count > kHostSoundSlots) count = kHostSoundSlots;
    for (std::int32_t index = 0; index < count; ++index) {
      if (hostEngine->sounds[index].sample == sample) return &hostEngine->sounds[index];
    }
  }
  if (hostServices != nullptr && hostServices->LogLevel != nullptr) {
    hostServices->LogLevel(1, "WARNING: GetChannelSound should have returned '%s'\n",
                           sample->name != nullptr ? sample->name : "");
  }
  return nullptr;
}

void FadeChannel(std::int32_t id, float target, float seconds) {
  if (engineTable == nullptr) return;
  // NaN is tested by name because it fails both comparisons and would otherwise reach the engine.
  // An exact 0 stays 0, while a small positive target such as 0.0005 is raised to 0.001.
  if (std::isnan(target) || target < 0.0f) {
    target = 0.0f;
  } else if (target < kLowestFadeTarget) {
    target = kLowestFadeTarget;
  }
  engineTable->FadeChannel(id, target, seconds);
}

}  // namespace
}  // namespace callbacks

// Writes through functions unchecked; InstallFunctions tests it for null before calling.
void InstallPlaybackCallbacks(HostFunctions* functions) {
  functions->SetMasterVolume = callbacks::SetMasterVolume;
  functions->PlaySound = callbacks::PlaySound;
  functions->StopChannel = callbacks::StopChannel;
  functions->SetChannelPan = callbacks::SetChannelPan;
  functions->SetChannelVolume = callbacks::SetChannelVolume;
  functions->SetChannelPause = callbacks::SetChannelPause;
  functions->SetChannelLoop = callbacks::SetChannelLoop;
  functions->SetChannelPitch = callbacks::SetChannelPitch;
  functions->IsChannelPlaying = callbacks::IsChannelPlaying;
  functions->GetChannelSound = callbacks::GetChannelSound;
  functions->FadeChannel = callbacks::FadeChannel;
}
