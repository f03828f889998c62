// The host's records as the game hands them to the plug-in: a zeroed engine record on the heap
// (about 125 KB) pointing at the service table, the configuration and the playback record.
#pragma once

#include <cstdint>
#include <memory>

#include "plugin/host_records.h"

namespace velt_host {

struct SoundSettings {
  float volume = 1.0f;
  float volumeVariation = 0.0f;
  float pitch = 1.0f;
  float pitchVariation = 0.0f;
  std::int32_t instanceLimit = -1;  // negative: no limit
};

class HostRecords {
 public:
  HostRecords(HostServices* services, std::int32_t outputRate, std::int32_t channelCount,
              bool useSetActive);
  HostRecords(const HostRecords&) = delete;
  HostRecords& operator=(const HostRecords&) = delete;

  HostEngine* engine() { return engine_.get(); }
  HostConfig* config() { return config_.get(); }
  HostFunctions* functions() { return functions_.get(); }

  // The next free record in engine->sounds, or null when all slots are used.
  HostSound* AddSound(const SoundSettings& settings = SoundSettings());

 private:
  std::unique_ptr<HostEngine> engine_;
  std::unique_ptr<HostConfig> config_;
  std::unique_ptr<HostFunctions> functions_;
};

}  // namespace velt_host
