/*
 * Plays a play list's members one after another, round and round, as one unbroken sound.
 * FillDynSample puts the current member into channel->sample during a fill, so that the PCM and
 * Ogg fillers work on an ordinary sample, and puts the list back at the end. A filler that
 * delivers less than it was asked for marks the member's end; NextMember then steps on and the
 * same buffer is filled further. Between fills the place in the list is kept in the channel's
 * segment and currentDynSample.
 */
#include <cstring>

#include "engine/globals.h"
#include "samples/ogg_stream.h"
#include "samples/sample.h"
#include "samples/sources.h"

namespace {

constexpr int kEmptyPassesBeforeGivingUp = 3;

// A fault a fill meets comes back on every pass, so each of these lines is written once per play.
constexpr std::uint8_t kLoggedNoMember = 1;
// Each value is a separate bit, since loggedFillFaults gathers them all in one byte.
constexpr std::uint8_t kLoggedNoDynSource = 2;
constexpr std::uint8_t kLoggedStrangeFormat = 4;
constexpr std::uint8_t kLoggedNothingRead = 8;
constexpr std::uint8_t kLoggedNullNext = 16;

void LogOncePerPlay(Channel* channel, std::uint8_t line, const char* text) {
  if (channel->loggedFillFaults & line) return;
  channel->loggedFillFaults = static_cast<std::uint8_t>(channel->loggedFillFaults | line);
  VELT_Log("%s", text);
}

// Resets the source state at a member's end and moves on to the next member.
void NextMember(Channel* channel, Sample* dyn) {
  channel->readPos = 0;
  channel->oggStarted = 0;
  // NextDynSample looks for the list in channel->sample, which holds the ended member until now.
  // Its result then takes the list's place.
  channel->sample = dyn;
  channel->sample = NextDynSample(channel);
  if (channel->sample != nullptr && channel->sample->kind == SAMPLE_OGG) BeginOggVorbisDecoding(channel);
}

}  // namespace

// Looks the member up by segment only while none is cached, and for that channel->sample must be
// the list. Null comes back when segment is out of range or its slot is empty.
Sample* CurrentDynSample(Channel* channel) {
  if (channel->currentDynSample == nullptr && channel->sample != nullptr) {
    std::int32_t segment = channel->segment;
    if (segment >= 0 && segment < kMaxDynMembers) channel->currentDynSample = channel->sample->members[segment];
  }
  return channel->currentDynSample;
}

Sample* NextDynSample(Channel* channel) {
  Sample* dyn = channel->sample;
  if (dyn->memberCount <= 0) {
    channel->segment = 0;
  } else {
    // Wraps to the start: with 3 members, segment 2 is followed by 0. A list of one member repeats
    // it.
    channel->segment = (channel->segment + 1) % dyn->memberCount;
  }
  Sample* next = channel->segment >= 0 && channel->segment < kMaxDynMembers ? dyn->members[channel->segment] : nullptr;
  if (next == nullptr) {
    LogOncePerPlay(channel, kLoggedNullNext, "VELT tried to replace current dynamic sample with NULL!\n");
    // The segment has moved on, but the old member stays current. As NextMember has reset the read
    // position, it starts again from its beginning.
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
    LogOncePerPlay(channel, kLoggedNoMember, "VELT null CurrentDynSample, the source!\n");
    std::memset(destination, 0, static_cast<std::size_t>(count));
    return 0;
  }
  if (dyn == nullptr) {
    LogOncePerPlay(channel, kLoggedNoDynSource, "VELT null dyn_source!\n");
    std::memset(destination, 0, static_cast<std::size_t>(count));
    return 0;
  }
  // From here to the end of the fill, loop is 0 and channel->sample is a member; outside it they
  // are 1 and the list. Any new way out of the loop must still reach the lines that restore both.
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
      // If 1000 bytes are wanted and the member gives 300, the next pass asks its successor for
      // 700 at offset 300. A member that fills the request exactly stays current until the next
      // fill.
      if (r != wanted) NextMember(channel, dyn);
    } else if (playing != nullptr && playing->kind == SAMPLE_OGG) {
      r = FillOggVorbis(wanted, channel, destination + written);
      if (r != wanted) {
        // Decoding is ended first, while channel->sample is still the Ogg member and oggStarted
        // has not been cleared by NextMember.
        EndOggVorbisDecoding(channel);
        NextMember(channel, dyn);
      }
    } else {
      // Not a sound (a member's record later loaded as a play list): passed over like an ended member.
      LogOncePerPlay(channel, kLoggedStrangeFormat, "Strange format!\n");
      r = 0;
      NextMember(channel, dyn);
    }
    written += r;
    if (r == 0) {
      // Keeps a list whose members yield nothing from looping forever. Three empty passes are
      // allowed and the fourth ends the fill; the count covers the whole fill and is not reset by
      // a pass that delivers data.
      if (empty == kEmptyPassesBeforeGivingUp) {
        LogOncePerPlay(channel, kLoggedNothingRead, "nothing read!\n");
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
