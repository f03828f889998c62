/*
 * Implements the host's SoundImp interface on top of the engine. Init keeps the host's pointers
 * and fetches engineTable, globals that the play-list reader and the playback callbacks use as
 * well, so LoadSound returns false until Init has run. LoadSound gets its sample either from
 * ReadPlayList or straight from the engine, then reads the record back to fill in the host's
 * length and duration. GetSoundImpInstance hands out the single object behind all this.
 */
#include <cstring>
#include <new>

#include "plugin/play_list.h"
#include "plugin/plugin_state.h"
#include "samples/sample.h"

HostEngine* hostEngine = nullptr;
HostServices* hostServices = nullptr;
HostConfig* hostConfig = nullptr;
VELT_FunctionTable* engineTable = nullptr;

namespace {

// Compared exactly: ".MPL" names an ordinary sound file.
bool EndsWithPlayListSuffix(const char* name) {
  // The length is tested first so that the pointer never moves before the start of a short name.
  // The bare name ".mpl" counts as a play list.
  std::size_t length = std::strlen(name);
  return length >= 4 && std::strcmp(name + length - 4, ".mpl") == 0;
}

class VeltSoundImp final : public SoundImp {
 public:
  bool IsAvailable() override { return true; }

  const char* GetName() override { return "Dornik Quornet"; }

  bool Init(HostEngine* engine, HostConfig* config) override {
    // Written only when they change: a host calling Init again with its records, on another thread
    // than one that loads or shuts down, rewrites nothing that thread reads.
    HostServices* services = engine != nullptr ? engine->services : nullptr;
    if (hostEngine != engine) hostEngine = engine;
    if (hostConfig != config) hostConfig = config;
    if (hostServices != services) hostServices = services;
    if (engineTable == nullptr) engineTable = VELT_GetFunctionTable();
    // The pointers and the table are already stored here, so a null config fails Init but leaves
    // the callbacks with a table to call.
    if (config == nullptr) return false;
    return engineTable->InitAudio(config->outputRate, config->channelCount, 0);
  }

  void Shutdown() override {
    if (hostServices != nullptr && hostServices->LogLevel != nullptr) {
      hostServices->LogLevel(3, "SoundImp VELT Shutdown.\n");
    }
    // engineTable stays set after the shutdown, so a later Init reuses it and only calls InitAudio
    // again.
    if (engineTable != nullptr) engineTable->ShutdownAudio();
  }

  bool LoadSound(HostSound* sound, const char* name) override {
    if (sound == nullptr || engineTable == nullptr) return false;
    if (name == nullptr) name = "";
    Sample* sample;
    if (EndsWithPlayListSuffix(name)) {
      // ReadPlayList sets sound->sample itself. When the list file cannot be opened, the sound
      // still holds the list's record after this failure.
      if (!ReadPlayList(sound, name)) return false;
      sample = sound->sample;
    } else {
      sample = engineTable->LoadSample(name, 0);
    }
    sound->sample = sample;
    if (sample == nullptr) return false;
    // Cleared before the record is read, so a failed read leaves zeros and not the values of an
    // earlier load.
    sound->duration = 0.0f;
    sound->byteLength = 0;
    // Read under the lock: another host thread may free the record, and a load take it, meanwhile.
    Sample seen{};
    std::uint32_t freeCount = 0;
    if (!ReadSampleAsNamed(sample, name, &seen, &freeCount)) return false;
    std::int32_t byteLength = 0;
    // For PCM the data is the decoded sound, but for Ogg dataBytes counts the compressed file, so
    // the decoded size is taken from pcmBytes. Any other kind, a play list included, reports
    // length and duration 0.
    if (seen.kind == SAMPLE_PCM) byteLength = seen.dataBytes;
    if (seen.kind == SAMPLE_OGG) byteLength = seen.pcmBytes;
    sound->byteLength = byteLength;
    if (seen.channels != 0 && seen.bits != 0 && seen.rate != 0) {
      // For example, 176400 bytes of 16-bit stereo at 44100 are 88200 values, and divided by the
      // rate and 2 channels that is 1 second.
      double seconds = static_cast<double>(byteLength) / static_cast<double>(seen.bits / 8) /
                       static_cast<double>(seen.rate) / static_cast<double>(seen.channels);
      sound->duration = static_cast<float>(seconds);
    }
    // A record without channels is reported as a failed load, yet sound->sample stays set so that
    // FreeSound can still release it.
    return seen.channels != 0;
  }

  void FreeSound(HostSound* sound) override {
    if (sound == nullptr || sound->sample == nullptr || engineTable == nullptr) return;
    engineTable->FreeSample(sound->sample);
    // Makes a second FreeSound on the same record do nothing.
    sound->sample = nullptr;
  }

  void SetActive(bool active) override {
    if (hostConfig != nullptr && hostConfig->useSetActive != 0 && engineTable != nullptr) {
      engineTable->SetActive(active ? 1 : 0);
    }
  }

  void Reserved7() override {}
  void Reserved8() override {}

  bool InstallFunctions(HostFunctions* functions) override {
    if (functions != nullptr) InstallPlaybackCallbacks(functions);
    return true;
  }

  std::int32_t Reserved10(std::int32_t, std::int32_t) override { return 0; }
};

VeltSoundImp* instance = nullptr;

}  // namespace

SoundImp* GetSoundImpInstance() {
  // If memory runs out the host gets null, and the next call tries again.
  if (instance == nullptr) instance = new (std::nothrow) VeltSoundImp();
  return instance;
}
