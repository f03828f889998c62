// Bytes read as a sequence of the calls a game makes on the plug-in: load and free sounds, play
// them, control, fade and stop channels, switch play lists, pause all output, let time pass. The
// engine fuzz target runs it with the virtual clock and checks the channel table after every
// call; the Wine soak runs it with seeded random bytes in real time on the DLL.
// Header only and free of platform and engine internals: the Windows soak compiles it too.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "plugin/host_records.h"
#include "engine/velt.h"

namespace velt_test {

// The files the calls load; the caller provides them under these names.
struct HostCallFiles {
  static constexpr int kCount = 7;
  static const char* Name(int index) {
    static const char* const kNames[kCount] = {
        "tone.wav",   // mono PCM
        "pair.wav",   // stereo PCM
        "short.ogg",  // Ogg Vorbis short enough to be decoded at load
        "long.ogg",   // Ogg Vorbis long enough to stay compressed and stream
        "mono.mpl",   // play list of mono PCM members
        "music.mpl",  // play list of stereo Ogg members, streamed
        "music2.mpl", // another of the same format, to switch to
    };
    return kNames[index];
  }
};

// Reads the input front to back; past its end every value is 0.
class CallBytes {
 public:
  CallBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t Below(std::uint32_t bound) { return bound == 0 ? 0 : Byte() % bound; }
  // A value a host may pass: mostly ordinary, sometimes one of the edges a careless caller gives.
  float Value(float low, float high) {
    static const float kEdges[] = {0.0f,  -0.0f, -1.0f, 1.0f, 2.0f, 1e9f, -1e9f,
                                   std::numeric_limits<float>::denorm_min(),
                                   std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN()};
    std::uint8_t pick = Byte();
    if (pick >= 240) return kEdges[pick % (sizeof kEdges / sizeof kEdges[0])];
    return low + (high - low) * static_cast<float>(Byte()) / 255.0f;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class HostCallPlayer {
 public:
  struct Options {
    // Calls on every channel (-1), master volume and SetActive; off where a channel must be kept apart.
    bool touchAll = true;
    // Values outside the ordinary ranges (NaN, infinities, huge and negative ones).
    bool edgeValues = true;
    // Every play and pan to the right, so the left side carries only what the caller plays there.
    bool rightOnly = false;
    std::uint32_t maxPassMs = 600;
  };

  // passTime lets the given milliseconds of the clock go by. Without the engine's table (a host
  // that reaches the DLL through its export only) there are no switches and no extra passes.
  HostCallPlayer(SoundImp* imp, HostEngine* engine, HostFunctions* functions, VELT_FunctionTable* table,
                 Options options, std::function<void(std::uint32_t)> passTime)
      : imp_(imp), engine_(engine), functions_(functions), table_(table), options_(options),
        passTime_(std::move(passTime)) {}

  // The host's sound records the calls use, one per file, loaded once before the first call.
  void LoadAll() {
    engine_->soundCount = HostCallFiles::kCount;
    for (int index = 0; index < HostCallFiles::kCount; ++index) {
      HostSound& sound = engine_->sounds[index];
      sound = HostSound{};
      sound.volume = 0.8f;
      sound.pitch = 1.0f;
      sound.instanceLimit = -1;
      imp_->LoadSound(&sound, HostCallFiles::Name(index));
    }
  }

  // Makes one call chosen by the bytes; false once they are used up.
  bool Step(CallBytes& in) {
    if (in.empty()) return false;
    std::uint8_t call = in.Byte() % 18;
    switch (call) {
      case 0:
      case 1: Play(in); break;
      case 2: functions_->StopChannel(Id(in)); break;
      case 3: functions_->FadeChannel(Id(in), Number(in, 0.0f, 1.0f), Number(in, 0.0f, 3.0f)); break;
      case 4: functions_->SetChannelPitch(Id(in), Number(in, 0.5f, 2.0f)); break;
      case 5: functions_->SetChannelPan(Id(in), options_.rightOnly ? 1.0f : Number(in, -1.0f, 1.0f)); break;
      case 6: functions_->SetChannelVolume(Id(in), Number(in, 0.0f, 1.0f)); break;
      case 7: functions_->SetChannelLoop(Id(in), in.Below(2)); break;
      case 8: functions_->SetChannelPause(Id(in), in.Below(2)); break;
      case 9:
        if (options_.touchAll) imp_->SetActive(in.Below(2) != 0);
        break;
      case 10: imp_->FreeSound(Sound(in)); break;
      case 11: {
        HostSound* sound = Sound(in);
        imp_->LoadSound(sound, HostCallFiles::Name(static_cast<int>(sound - engine_->sounds)));
        break;
      }
      case 12:
        if (table_ != nullptr) Switch(in);
        break;
      case 13:
      case 14: passTime_(1 + in.Below(options_.maxPassMs / 4) * 4); break;
      case 15:
        if (options_.touchAll) functions_->SetMasterVolume(Number(in, 0.0f, 1.0f));
        break;
      case 16: {
        std::int32_t id = Id(in);
        (void)functions_->IsChannelPlaying(id);
        (void)functions_->GetChannelSound(id);
        break;
      }
      default:
        if (table_ != nullptr) table_->Update();
        break;
    }
    return true;
  }

  const std::vector<std::int32_t>& ids() const { return ids_; }

 private:
  static constexpr std::size_t kKeptIds = 24;
  static constexpr std::uint32_t kTransitions[] = {0, 4, 8, 32, 8 | 128, 128, 4 | 8, 8 | 32, 4 | 128};

  float Number(CallBytes& in, float low, float high) {
    float value = in.Value(low, high);
    if (!options_.edgeValues && !(value >= low && value <= high)) value = low;
    return value;
  }

  HostSound* Sound(CallBytes& in) { return &engine_->sounds[in.Below(HostCallFiles::kCount)]; }

  // One of the ids plays gave out (a stale one too), or now and then every channel.
  std::int32_t Id(CallBytes& in) {
    std::uint8_t pick = in.Byte();
    if (options_.touchAll && pick == 255) return -1;
    // A stale id may name nothing, or (where every channel may be touched) any channel at all.
    if (ids_.empty()) return options_.touchAll ? pick : 0;
    return ids_[pick % ids_.size()];
  }

  void Keep(std::int32_t id) {
    if (id == 0) return;
    if (ids_.size() == kKeptIds) ids_.erase(ids_.begin());
    ids_.push_back(id);
  }

  void Play(CallBytes& in) {
    HostSound* sound = Sound(in);
    float volume = Number(in, 0.2f, 1.0f);
    float pan = options_.rightOnly ? 1.0f : Number(in, -1.0f, 1.0f);
    float pitch = Number(in, 0.5f, 2.0f);
    std::int32_t id = functions_->PlaySound(sound, volume, pan, pitch);
    Keep(id);
    if (id != 0 && in.Below(2) == 0) functions_->SetChannelLoop(id, 1);
  }

  void Switch(CallBytes& in) {
    std::int32_t id = Id(in);
    Sample* target = engine_->sounds[4 + in.Below(3)].sample;
    std::int32_t startSegment = static_cast<std::int32_t>(in.Below(4));
    std::uint32_t trans = kTransitions[in.Below(sizeof kTransitions / sizeof kTransitions[0])];
    table_->DynSwitchSample(id, target, startSegment, trans);
  }

  SoundImp* imp_;
  HostEngine* engine_;
  HostFunctions* functions_;
  VELT_FunctionTable* table_;
  Options options_;
  std::function<void(std::uint32_t)> passTime_;
  std::vector<std::int32_t> ids_;
};

}  // namespace velt_test
