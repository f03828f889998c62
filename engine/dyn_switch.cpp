#include <cstdint>

#include "engine/channels.h"
#include "engine/globals.h"
#include "samples/sample.h"

namespace {

constexpr std::uint32_t TRANS_CUT = 4;
constexpr std::uint32_t TRANS_CROSSFADE = 8;
constexpr std::uint32_t TRANS_LONG_CROSSFADE = 32;
constexpr std::uint32_t TRANS_SYNC = 128;

constexpr float kFadeInStartVolume = 0.001f;
constexpr float kShortCrossfadeSeconds = 1.0f;
constexpr float kLongCrossfadeSeconds = 5.0f;

// The caller's id goes to the new channel; the new play's id names the old one, which fades out.
void CrossFade(Channel* old, std::int32_t newId, float seconds) {
  Channel* fresh = FindChannel(newId);
  if (fresh == nullptr) return;
  std::int32_t oldId = old->id;
  old->id = newId;
  fresh->id = oldId;
  VELT_FadeChannel(oldId, 1.0f, seconds);
  VELT_FadeChannel(newId, 0.0f, seconds);
}

}  // namespace

std::int32_t PlaySampleSynced(Sample* sample, float volume, float pan, std::uint32_t playFlags, Channel* syncFrom) {
  return StartPlay(sample, volume, pan, 1.0f, playFlags, syncFrom);
}

void VELT_DynSwitchSample(std::int32_t id, Sample* sample, std::int32_t startSegment, std::uint32_t trans) {
  // Held throughout, so a fill never puts back a dynamic sample this switch has just replaced,
  // and two host threads switching never race on lastSwitchChannel.
  HostCallLock guard;
  if (!engineInitialised) return;
  if (id != lastSwitchChannel) {
    VELT_Log("VELT CHANNEL changed %d -> %d !\n", lastSwitchChannel, id);
    VELT_Log("new SAMPLE %X start seg %d trans %d !\n",
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(sample)), startSegment, static_cast<int>(trans));
    if (sample != nullptr) VELT_Log("dynSAMPLE %s\n", sample->name != nullptr ? sample->name : "");
    lastSwitchChannel = id;
  }
  Channel* channel = FindChannel(id);
  if (sample == nullptr && logLevel >= 1) VELT_Log("VELT_DynSwitchSample: no dynamic sample defined!\n");
  if (channel == nullptr) return;
  if (ChannelSample(channel) == nullptr) {
    channel->sample = sample;
    if (logLevel >= 1) {
      VELT_Log("VELT set new dynamic segment sample: where did the last one disappear (chan %d)?\n", id);
    }
  }
  Sample* playing = ChannelSample(channel);
  if (playing == nullptr || playing->kind != SAMPLE_DYNAMIC || sample == nullptr ||
      sample->memberCount == 0) {
    return;
  }
  std::int32_t oldId = channel->id;
  if (trans & TRANS_CUT) {
    nextStartSegment = startSegment;
    std::int32_t newId = VELT_PlaySample(sample, channel->volume, channel->pan, 1.0f, 0);
    nextStartSegment = 0;
    if (newId == 0) return;  // no free record: the old channel plays on
    VELT_StopChannel(oldId);
    if (Channel* fresh = FindChannel(newId)) fresh->id = oldId;
  } else if (trans & TRANS_LONG_CROSSFADE) {
    std::int32_t newId = VELT_PlaySample(sample, kFadeInStartVolume, channel->pan, 1.0f, 0);
    if (newId != 0) CrossFade(channel, newId, kLongCrossfadeSeconds);
  } else if ((trans & TRANS_CROSSFADE) && (trans & TRANS_SYNC)) {
    std::int32_t newId = PlaySampleSynced(sample, kFadeInStartVolume, channel->pan, 0, channel);
    if (newId != 0) CrossFade(channel, newId, kLongCrossfadeSeconds);
  } else if (trans & TRANS_CROSSFADE) {
    std::int32_t newId = VELT_PlaySample(sample, kFadeInStartVolume, channel->pan, 1.0f, 0);
    if (newId != 0) CrossFade(channel, newId, kShortCrossfadeSeconds);
  } else {
    // Deferred: the member now playing plays to its end, then the new sample's next member follows.
    // The new members go into this channel's buffer at its frequency, so they must share its format.
    Sample* old = playing;
    if (sample->channels != channel->bufferChannels || sample->rate != old->rate || sample->bits != old->bits) {
      VELT_Log("VELT_DynSwitchSample: sample format of '%s' differs from the playing sample.\n",
               sample->name != nullptr ? sample->name : "");
      return;
    }
    // The play now counts for the new sample, which its finish will count down.
    if (channel->started) {
      old->playing -= 1;
      sample->playing += 1;
    }
    ReplaceChannelList(channel, sample);
  }
}
