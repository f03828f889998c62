#include "engine/update_thread.h"

#include <cmath>
#include <limits>

#include "engine/channels.h"
#include "engine/globals.h"
#include "samples/sample.h"

namespace {

constexpr std::uint32_t kBusyWaitMs = 5;
constexpr float kCurveThreshold = 0.15f;
constexpr float kOneThird = 0.33333334f;
constexpr float kFaderThreshold = 0.001f;
constexpr float kFaderDeadBand = 0.01f;

// One turn of the update thread: a pass, then the pause before the next, until asked to end.
// threadRunning was set by its creator, so a shutdown waits also for a thread not yet scheduled.
std::uint32_t UpdateThreadTurn(void* /*param*/) {
  if (!threadQuit) {
    VELT_Update();
    if (!threadQuit) return kUpdatePeriodMs;
  }
  threadRunning = false;
  return platform::kPeriodicDone;
}

const char* SampleName(const Channel& channel) {
  return channel.sample != nullptr && channel.sample->name != nullptr ? channel.sample->name : "";
}

// Sets the buffer volume for v without storing it: a running fader owns the stored volume.
void ApplyFaderVolume(Channel& channel, float volume) {
  platform::LockGuard guard(EngineLock);
  if (channel.buffer != nullptr) channel.buffer->SetVolume(BufferVolumeFor(volume));
}

// Moves the channel's fader; true when the channel is to be refilled in this pass. The caller holds EngineLock.
bool UpdateChannel(Channel& channel, float elapsedSeconds) {
  float rate = channel.fadeRate;
  if (rate == 0.0f) return true;
  float volume = elapsedSeconds * rate + channel.volume;
  channel.volume = volume;
  float target = channel.fadeTarget;
  std::int32_t id = channel.id;
  if (rate > 0.0f && volume >= target) {
    if (target >= 1.0f) {
      VELT_Log("#%d '%s' hit upper target, removing fader\n", id, SampleName(channel));
      channel.fadeRate = 0.0f;
      VELT_SetVolume(id, volume);
      return false;
    }
  } else if (rate < 0.0f && volume <= target) {
    if (target <= 0.0f) {
      VELT_Log("#%d '%s' hit lower target, stopping\n", id, SampleName(channel));
      channel.fadeRate = 0.0f;
      VELT_StopChannel(id);
      return false;
    }
  } else {
    ApplyFaderVolume(channel, volume);
    return true;
  }
  channel.volume = target;
  channel.fadeRate = 0.0f;
  VELT_SetVolume(id, target);
  return false;
}

}  // namespace

bool StartUpdateThread() {
  threadRunning = true;
  if (platform::CreatePeriodicThread(UpdateThreadTurn, nullptr)) return true;
  threadRunning = false;
  return false;
}

float VolumeCurve(float volume) {
  if (volume >= kCurveThreshold) return (volume + 2.0f) * kOneThird;
  return 0.0f;
}

std::int32_t BufferVolumeFor(float volume) {
  float gain = volume * masterVolume;
  if (gain > 1.0f) gain = 1.0f;
  if (!(gain >= 0.0f)) gain = 0.0f;
  return static_cast<std::int32_t>((1.0f - VolumeCurve(gain)) * static_cast<float>(ds::DSBVOLUME_MIN));
}

void VELT_Update() {
  if (!engineInitialised) return;
  while (updateBusy.test_and_set(std::memory_order_acquire)) platform::Sleep(kBusyWaitMs);
  if (!updateTimingTaken) {
    updateTimingTaken = true;
    lastUpdateTime = platform::timeGetTime();
  }
  std::uint32_t nowMs = platform::timeGetTime();
  std::uint32_t elapsedMs = nowMs - lastUpdateTime;  // unsigned: right across the clock's wrap
  lastUpdateTime = nowMs;
  float elapsedSeconds = static_cast<float>(elapsedMs) * 0.001f;
  if (elapsedSeconds > 0.0f) {
    for (std::int32_t index = 0; index < kChannelTableSize; ++index) {
      Channel& channel = channels[index];
      bool refill = false;
      {
        // Per channel: the lock is fair, so a host call that waits gets it before the next channel.
        // A pass called by a host thread may meet a shutdown between two channels.
        platform::LockGuard guard(EngineLock);
        if (!engineInitialised || index >= channelCount) break;
        if (channel.buffer != nullptr && channel.id != 0 && channel.started) refill = UpdateChannel(channel, elapsedSeconds);
      }
      // Without the pass's hold on the lock, so a stream can decode with the lock released.
      if (refill) RefillChannelOutsideLock(&channel);
    }
  }
  updateBusy.clear(std::memory_order_release);
}

void VELT_FadeChannel(std::int32_t id, float target, float seconds) {
  // The pass reads the fader fields under the same lock.
  HostCallLock guard;
  // After a shutdown the records keep their ids: a fader set there would wait for the next start.
  if (!engineInitialised) return;
  Channel* channel = FindChannel(id);
  if (channel == nullptr || ChannelSample(channel) == nullptr) return;
  // A target that is no number would give a NaN rate: a fader that never ends.
  if (!std::isfinite(target)) return;
  float volume = channel->volume;
  if (volume < kFaderThreshold && target == 0.0f) {
    VELT_StopChannel(id);
    return;
  }
  // No time, and a duration that is no number or endless, act at once: such a rate would be NaN
  // or 0, a fader that never ends and a volume no later fade can repair.
  if (!(seconds >= kFaderThreshold) || seconds > std::numeric_limits<float>::max()) {
    if (target < kFaderThreshold) {
      VELT_StopChannel(id);
    } else {
      VELT_SetVolume(id, target);
    }
    return;
  }
  float distance = target - volume;
  if (target > kFaderThreshold && (distance < 0.0f ? -distance : distance) < kFaderDeadBand) return;
  if (target == volume) return;
  channel->fadeTarget = target;
  channel->fadeRate = (1.0f / distance) / seconds;
}
