/*
 * Owns the host records for as long as the object lives and hands out sound slots from the engine
 * record's fixed array. Slots are taken in order and not given back here, so soundCount is both
 * the number in use and the index of the next free one.
 */
#include "host/host_engine.h"

namespace velt_host {

// make_unique value-initialises, which zeroes these aggregates, host-private bytes included.
HostRecords::HostRecords(HostServices* services, std::int32_t outputRate, std::int32_t channelCount,
                         bool useSetActive)
    : engine_(std::make_unique<HostEngine>()),
      config_(std::make_unique<HostConfig>()),
      functions_(std::make_unique<HostFunctions>()) {
  engine_->services = services;
  config_->outputRate = outputRate;
  config_->channelCount = channelCount;
  config_->useSetActive = useSetActive ? 1 : 0;
}

HostSound* HostRecords::AddSound(const SoundSettings& settings) {
  // Callers can write to the record through engine(), so a negative count is refused as well as a
  // full array.
  if (engine_->soundCount < 0 || engine_->soundCount >= kHostSoundSlots) return nullptr;
  HostSound* sound = &engine_->sounds[engine_->soundCount++];
  *sound = HostSound{};
  sound->volume = settings.volume;
  sound->volumeVariation = settings.volumeVariation;
  sound->pitch = settings.pitch;
  sound->pitchVariation = settings.pitchVariation;
  sound->instanceLimit = settings.instanceLimit;
  return sound;
}

}  // namespace velt_host
