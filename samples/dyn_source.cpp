#include <cstring>

#include "engine/globals.h"
#include "samples/ogg_stream.h"
#include "samples/sample.h"
#include "samples/sources.h"

namespace {

constexpr int kEmptyPassesBeforeGivingUp = 3;

// Resets the source state at a member's end and moves on to the next member.
void NextMember(Channel* channel, Sample* dyn) {
  channel->readPos = 0;
  channel->oggStarted = 0;
  channel->sample = dyn;
  channel->sample = NextDynSample(channel);
  if (channel->sample != nullptr && channel->sample->kind == SAMPLE_OGG) BeginOggVorbisDecoding(channel);
}

}  // namespace

Sample* CurrentDynSample(Channel* channel) {
  if (channel->currentDynSample == nullptr && channel->sample != nullptr) {
    std::int32_t segment = channel->segment;
    if (segment >= 0 && segment < kMaxDynMembers) channel->currentDynSample = channel->sample->members[segment];
  }
  return channel->currentDynSample;
}

Sample* NextDynSample(Channel* channel) {
  Sample* dyn = channel->sample;
  const std::int32_t memberCount = dyn->memberCount;  // read once: a zero may not reach the division
  if (memberCount <= 0) {
    channel->segment = 0;
  } else {
    channel->segment = (channel->segment + 1) % memberCount;
  }
  Sample* next = channel->segment >= 0 && channel->segment < kMaxDynMembers ? dyn->members[channel->segment] : nullptr;
  if (next == nullptr) {
    VELT_Log("VELT tried to replace current dynamic sample with NULL!\n");
    return channel->currentDynSample;
  }
  channel->currentDynSample = next;
  return next;
}

std::int32_t FillDynSample(std::int32_t count, Channel* channel, std::uint8_t* destination) {
  if (count < 1) return 0;
  Sample* member = CurrentDynSample(channel);
  Sample* dyn = channel->sample;
  // What a fill does not write is silence, never what the buffer held before.
  if (member == nullptr) {
    VELT_Log("VELT null CurrentDynSample, the source!\n");
    std::memset(destination, 0, static_cast<std::size_t>(count));
    return 0;
  }
  if (dyn == nullptr) {
    VELT_Log("VELT null dyn_source!\n");
    std::memset(destination, 0, static_cast<std::size_t>(count));
    return 0;
  }
  channel->loop = 0;
  channel->sample = member;
  std::int32_t written = 0;
  int empty = 0;
  while (written < count) {
    Sample* playing = channel->sample;
    std::int32_t wanted = count - written;
    std::int32_t r;
    if (playing != nullptr && playing->kind == SAMPLE_PCM) {
      r = FillPcm(wanted, channel, destination + written);
      if (r != wanted) NextMember(channel, dyn);
    } else if (playing != nullptr && playing->kind == SAMPLE_OGG) {
      r = FillOggVorbis(wanted, channel, destination + written);
      if (r != wanted) {
        EndOggVorbisDecoding(channel);
        NextMember(channel, dyn);
      }
    } else {
      VELT_Log("Strange format!\n");
      r = 0;
    }
    written += r;
    if (r == 0) {
      if (empty == kEmptyPassesBeforeGivingUp) {
        VELT_Log("nothing read!\n");
        break;
      }
      ++empty;
    }
  }
  if (written < count) std::memset(destination + written, 0, static_cast<std::size_t>(count - written));
  channel->loop = 1;
  channel->sample = dyn;
  return written;
}
