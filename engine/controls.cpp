#include <cmath>

#include "engine/channels.h"
#include "engine/conversions.h"
#include "engine/device.h"
#include "engine/globals.h"
#include "engine/update_thread.h"
#include "samples/sample.h"

namespace {

float ClampUnit(float value) {
  if (value > 1.0f) return 1.0f;
  if (!(value >= 0.0f)) return 0.0f;
  return value;
}

bool InUse(const Channel& channel) { return channel.id != 0 && ChannelSample(&channel) != nullptr; }

// Plays a channel's stopped buffer again, restored first in case it was lost meanwhile: a stopped
// buffer is never refilled, so no refill would restore it. A buffer that still will not play would
// hold its record for good, so its play ends. The caller holds EngineLock; false when it ended.
bool ResumeBuffer(Channel& channel) {
  channel.buffer->Restore();
  ds::HRESULT played = channel.buffer->Play(0, 0, ds::DSBPLAY_LOOPING);
  if (played >= 0) return true;
  ReportDirectSoundError("Play", played);
  FinishChannel(&channel);
  return false;
}

// Calls apply(id) for every channel in use, in record order; the caller holds EngineLock.
template <typename Apply>
void ForEachChannelInUse(Apply apply) {
  for (std::int32_t index = 0; index < channelCount; ++index) {
    if (InUse(channels[index])) apply(channels[index].id);
  }
}

}  // namespace

void VELT_SetVolume(std::int32_t id, float volume) {
  // A volume that is no number would be sent as full volume and no later fade could leave it.
  if (!std::isfinite(volume)) return;
  HostCallLock guard;
  if (!engineInitialised) return;
  if (id == -1) {
    ForEachChannelInUse([volume](std::int32_t each) { VELT_SetVolume(each, volume); });
    return;
  }
  Channel* channel = FindChannel(id);
  if (channel == nullptr) return;
  channel->volume = volume;
  if (channel->buffer != nullptr) channel->buffer->SetVolume(BufferVolumeFor(volume));
}

void VELT_SetPan(std::int32_t id, float pan) {
  // A pan that is no number would be stored and read back as NaN.
  if (std::isnan(pan)) return;
  HostCallLock guard;
  if (!engineInitialised) return;
  if (id == -1) {
    ForEachChannelInUse([pan](std::int32_t each) { VELT_SetPan(each, pan); });
    return;
  }
  Channel* channel = FindChannel(id);
  if (channel == nullptr) return;
  channel->pan = ClampPan(pan);
  if (channel->buffer != nullptr) channel->buffer->SetPan(TruncateToInt32(channel->pan * 10000.0f));
}

void VELT_SetPitch(std::int32_t id, float ratio) {
  // A ratio that is no number would play at the lowest frequency and be read back as NaN.
  if (std::isnan(ratio)) return;
  HostCallLock guard;
  if (!engineInitialised) return;
  if (id == -1) {
    ForEachChannelInUse([ratio](std::int32_t each) { VELT_SetPitch(each, ratio); });
    return;
  }
  Channel* channel = FindChannel(id);
  const Sample* sample = channel != nullptr ? ChannelSample(channel) : nullptr;
  if (sample == nullptr) return;
  channel->pitch = ratio;
  if (channel->buffer != nullptr) channel->buffer->SetFrequency(ClampedFrequency(sample->rate, ratio));
}

void VELT_SetPause(std::int32_t id, std::int32_t pause) {
  if (id == 0) return;
  HostCallLock guard;
  if (!engineInitialised) return;
  if (id == -1) {
    ForEachChannelInUse([pause](std::int32_t each) { VELT_SetPause(each, pause); });
    return;
  }
  Channel* channel = FindChannel(id);
  if (channel == nullptr) return;
  std::int32_t paused = pause != 0 ? 1 : 0;
  if (paused == channel->paused) return;
  channel->paused = paused;
  if (channel->buffer == nullptr) return;
  if (paused) {
    channel->buffer->Stop();
  } else {
    ResumeBuffer(*channel);
  }
}

void VELT_SetLoop(std::int32_t id, std::int32_t loop) {
  if (id == 0) return;
  // Under the lock: the refill reads and lowers bytesLeft on the update thread.
  HostCallLock guard;
  if (!engineInitialised) return;
  Channel* channel = FindChannel(id);
  if (channel == nullptr) return;
  std::int32_t value = loop != 0 ? 1 : 0;
  // The pass reads the flag while it decodes this record outside the lock: it applies it on publishing.
  const bool decoding = channel == fillChannel;
  if (value == ChannelLoop(channel)) return;
  if (decoding) {
    fillLoopPending = value;
  } else {
    channel->loop = value;
  }
  if (value) {
    channel->bytesLeft = -1;
    return;
  }
  std::int32_t lengthBytes = SampleByteLength(ChannelSample(channel));
  if (lengthBytes == 0) {
    channel->bytesLeft = 0;  // ends at the next check
  } else {
    channel->bytesLeft = static_cast<std::int32_t>(lengthBytes - channel->bytesPlayed % lengthBytes);
  }
}

float VELT_GetPitch(std::int32_t id) {
  HostCallLock guard;
  if (!engineInitialised) return 1.0f;
  Channel* channel = FindChannel(id);
  return channel != nullptr ? channel->pitch : 0.0f;
}

float VELT_GetVolume(std::int32_t id) {
  HostCallLock guard;
  if (!engineInitialised) return 0.0f;
  Channel* channel = FindChannel(id);
  return channel != nullptr ? channel->volume : 0.0f;
}

float VELT_GetPan(std::int32_t id) {
  HostCallLock guard;
  if (!engineInitialised) return 0.0f;
  Channel* channel = FindChannel(id);
  return channel != nullptr ? channel->pan : 0.0f;
}

std::int32_t VELT_GetLoop(std::int32_t id) {
  HostCallLock guard;
  if (!engineInitialised) return 0;
  Channel* channel = FindChannel(id);
  if (channel == nullptr) return -1;
  return ChannelLoop(channel);
}

std::int32_t VELT_GetPause(std::int32_t id) {
  HostCallLock guard;
  if (!engineInitialised) return 0;
  Channel* channel = FindChannel(id);
  return channel != nullptr ? channel->paused : -1;
}

std::int32_t VELT_GetChannelState(std::int32_t id) {
  HostCallLock guard;
  if (!engineInitialised) return 0;
  Channel* channel = FindChannel(id);
  if (channel == nullptr) return 0;
  return channel->paused != 0 ? 2 : 1;
}

float VELT_GetMasterVolume() {
  HostCallLock guard;
  return masterVolume;
}

void VELT_SetMasterVolume(float volume) {
  HostCallLock guard;
  if (!engineInitialised) return;
  masterVolume = ClampUnit(volume);
  for (std::int32_t index = 0; index < channelCount; ++index) {
    const Channel& channel = channels[index];
    if (channel.id != 0 && channel.buffer != nullptr) VELT_SetVolume(channel.id, channel.volume);
  }
}

void VELT_SetActive(std::uint8_t active) {
  bool resume = active != 0;
  {
    HostCallLock guard;
    if (!engineInitialised || resume == engineActive) return;
    engineActive = resume;
  }
  for (std::int32_t index = 0; index < kChannelTableSize; ++index) {
    // One channel per hold, as the update pass does; a shutdown in between ends the sweep.
    HostCallLock guard;
    if (!engineInitialised || index >= channelCount) return;
    Channel& channel = channels[index];
    if (channel.buffer == nullptr) continue;
    if (!resume) {
      channel.buffer->Stop();
      continue;
    }
    if (channel.id == 0 || channel.paused != 0) continue;
    if (!ResumeBuffer(channel)) continue;
    RefillChannel(&channel);
  }
}
