#include "engine/channels.h"

#include <cmath>
#include <cstring>
#include <thread>

#include "engine/conversions.h"
#include "engine/device.h"
#include "engine/globals.h"
#include "samples/ogg_stream.h"
#include "samples/sample.h"
#include "samples/sources.h"

namespace {

constexpr std::uint32_t kMaxChannelId = 0x7FFFFFFF;
// A play whose cursor cannot be read this long can be neither fed nor ended by its length.
constexpr std::uint32_t kUnreadablePositionLimitMs = 1000;

std::int32_t IndexOf(const Channel* channel) { return static_cast<std::int32_t>(channel - channels); }

std::int32_t FillFromSource(std::int32_t count, Channel* channel, std::uint8_t* destination) {
  const Sample* sample = channel->sample;
  std::int32_t kind = sample != nullptr ? sample->kind : SAMPLE_NULL;
  std::int32_t result;
  switch (kind) {
    case SAMPLE_PCM: result = FillPcm(count, channel, destination); break;
    case SAMPLE_OGG: result = FillOggVorbis(count, channel, destination); break;
    case SAMPLE_DYNAMIC: result = FillDynSample(count, channel, destination); break;
    default: result = -1; break;  // nothing to play: silence
  }
  if (result < 0) {
    std::memset(destination, 0, static_cast<std::size_t>(count));
    return count;
  }
  return result;
}

// Plays a running play's buffer again at the end of a refill that found it lost (and restored it)
// or stopped: a lost buffer stops, and nothing else would start it again.
class PlayAgainAfterRefill {
 public:
  explicit PlayAgainAfterRefill(Channel* channel) : channel_(channel) {}
  ~PlayAgainAfterRefill() {
    Channel* c = channel_;
    if (!due_ || c->buffer == nullptr || c->id == 0 || !c->started || c->paused != 0 || !engineActive) return;
    const ds::HRESULT played = c->buffer->Play(0, 0, ds::DSBPLAY_LOOPING);
    if (played < 0 && !c->lockFailureLogged) ReportDirectSoundError("Play", played);
    if (played < 0) c->lockFailureLogged = 1;  // tried again at the next pass, logged once
  }
  PlayAgainAfterRefill(const PlayAgainAfterRefill&) = delete;
  PlayAgainAfterRefill& operator=(const PlayAgainAfterRefill&) = delete;
  void Due() { due_ = true; }

 private:
  Channel* channel_;
  bool due_ = false;
};

// Locks the whole buffer. A lost buffer is restored and locked once more, so the refill rewrites the
// half that is due before the buffer plays again, as DirectSound expects after a loss.
ds::HRESULT LockWholeBuffer(Channel* channel, PlayAgainAfterRefill* playAgain, void** region, std::uint32_t* regionBytes,
                            const char** failedCall) {
  const std::uint32_t bytes = static_cast<std::uint32_t>(channel->bufferBytes);
  *failedCall = "Lock";
  ds::HRESULT result = channel->buffer->Lock(0, bytes, region, regionBytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER);
  if (result != ds::DSERR_BUFFERLOST) return result;
  result = channel->buffer->Restore();
  if (result < 0) {
    *failedCall = "Restore";
    return result;
  }
  playAgain->Due();
  return channel->buffer->Lock(0, bytes, region, regionBytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER);
}

// A running play whose cursor stood still since the last check: a lost buffer has stopped (no half
// may be due to show it at Lock) and is restored here; false when it stays lost. The caller holds EngineLock.
bool RestoreIfStopped(Channel* channel, PlayAgainAfterRefill* playAgain) {
  if (channel->paused != 0 || !engineActive) return true;
  std::uint32_t status = 0;
  if (channel->buffer->GetStatus(&status) < 0 || (status & ds::DSBSTATUS_PLAYING) != 0) return true;
  if ((status & ds::DSBSTATUS_BUFFERLOST) != 0) {
    const ds::HRESULT restored = channel->buffer->Restore();
    if (restored < 0) {
      if (!channel->lockFailureLogged) ReportDirectSoundError("Restore", restored);
      channel->lockFailureLogged = 1;
      return false;
    }
  }
  playAgain->Due();
  return true;
}

// The first failed check in a row is logged; a second later the play is ended. The caller holds EngineLock.
void PositionUnreadable(Channel* channel, ds::HRESULT code) {
  const std::uint32_t nowMs = platform::timeGetTime();
  if (!channel->positionUnreadable) {
    channel->positionUnreadable = 1;
    channel->positionFailedAtMs = nowMs;
    ReportDirectSoundError("GetCurrentPosition", code);
    return;
  }
  if (nowMs - channel->positionFailedAtMs < kUnreadablePositionLimitMs) return;
  VELT_Log("VELT: channel #%d (id %d) position unreadable for a second, play ended.\n", IndexOf(channel), channel->id);
  FinishChannel(channel);
}

// The source offset a channel is heard at: its fill position less what its buffer holds ahead of
// the play cursor (the rest of the cursor's half, and the other half when that is filled already).
// The caller holds EngineLock.
std::int32_t HeardReadPos(const Channel* channel) {
  std::uint32_t playCursorBytes = channel->lastPlayCursor;
  if (channel->buffer != nullptr && channel->started) {
    std::uint32_t readCursorBytes = 0;
    if (channel->buffer->GetCurrentPosition(&readCursorBytes, nullptr) >= 0) playCursorBytes = readCursorBytes;
  }
  const std::int32_t halfBytes = channel->bufferBytes / 2;
  const std::int32_t cursorBytes = static_cast<std::int32_t>(playCursorBytes);
  const std::int32_t playHalf = cursorBytes >= halfBytes ? 1 : 0;
  std::int32_t aheadBytes = (playHalf == 0 ? halfBytes : channel->bufferBytes) - cursorBytes;
  if (channel->nextHalf == playHalf) aheadBytes += halfBytes;  // refilled next once the cursor leaves its half
  // The record being refilled outside the lock is heard from where its decode began.
  const bool decoding = channel == fillChannel;
  std::int32_t heardPos = (decoding ? fillView.readPos : channel->readPos) - aheadBytes;
  // The refill has gone on into a later member of a play list: heard is in the one before it.
  const Sample* list = ChannelSample(channel);
  if (list != nullptr && list->kind == SAMPLE_DYNAMIC && list->memberCount > 0) {
    std::int32_t segment = decoding ? (fillView.segmentReset ? 0 : fillView.segment) : channel->segment;
    for (std::int32_t step = 0; heardPos < 0 && step < list->memberCount; ++step) {
      segment = ((segment - 1) % list->memberCount + list->memberCount) % list->memberCount;
      const std::int32_t memberBytes = SampleByteLength(list->members[segment]);
      if (memberBytes <= 0) break;
      heardPos += memberBytes;
    }
  }
  return heardPos > 0 ? heardPos : 0;
}

}  // namespace

Channel* FindChannel(std::int32_t id) {
  if (id < 1) return nullptr;
  platform::LockGuard guard(EngineLock);
  for (std::int32_t index = 0; index < channelCount; ++index) {
    if (channels[index].id == id) return &channels[index];
  }
  return nullptr;
}

Channel* FindFreeChannel(std::int32_t channelsNeeded) {
  if (channelsNeeded != 1 && channelsNeeded != 2) return nullptr;
  // Under the lock, so two plays never take one record and a record being released is never taken.
  platform::LockGuard guard(EngineLock);
  // Every record in use is searched, so the stereo records at the end stay reachable with many channels.
  for (std::int32_t index = 0; index < channelCount; ++index) {
    Channel& channel = channels[index];
    // A record whose buffer could not be created has nothing to play on.
    if (channel.id != 0 || channel.buffer == nullptr || channel.bufferChannels != channelsNeeded) continue;
    if (&channel == fillChannel) continue;  // stopped during its refill: free once the pass has published
    // Ids stay positive: a negative one could not be found, and -1 means every channel.
    ++nextChannelId;
    if (nextChannelId == 0 || nextChannelId > kMaxChannelId) nextChannelId = 1;
    channel.id = static_cast<std::int32_t>(nextChannelId);
    channel.started = 0;
    channel.paused = 0;
    channel.fadeRate = 0.0f;
    channel.fadeTarget = 1.0f;
    channel.currentDynSample = nullptr;
    channel.segment = 0;
    channel.loggedFillFaults = 0;
    channel.lockFailureLogged = 0;
    channel.positionUnreadable = 0;
    return &channel;
  }
  return nullptr;
}

std::int32_t SampleByteLength(const Sample* sample) {
  if (sample == nullptr) return 0;
  switch (sample->kind) {
    case SAMPLE_PCM: return sample->dataBytes;
    case SAMPLE_OGG: return sample->pcmBytes;
    case SAMPLE_DYNAMIC: return -1;
    default: return 0;
  }
}

std::int32_t StartPlay(Sample* sample, float volume, float pan, float pitch, std::uint32_t playFlags,
                       const Channel* syncFrom) {
  platform::LockGuard guard(EngineLock);
  if (sample->kind != SAMPLE_DYNAMIC && sample->playing >= 8) {
    if (logLevel >= 2) {
      VELT_Log("VELT blocked playing '%s' (%d instances already playing).\n", sample->name, sample->playing);
    }
    return 0;
  }
  Channel* channel = FindFreeChannel(sample->channels);
  if (channel == nullptr) return 0;
  if (logLevel >= 2) {
    VELT_Log("VELT playing '%s' in channel #%d (id %d)..\n", sample->name, IndexOf(channel), channel->id);
  }
  channel->readPos = 0;
  channel->oggStarted = 0;
  channel->sample = sample;
  // A pitch or pan that is no number plays as the sample's own rate and the middle.
  if (std::isnan(pitch)) pitch = 1.0f;
  if (std::isnan(pan)) pan = 0.0f;
  channel->pitch = pitch;
  channel->pan = ClampPan(pan);
  // A volume that is no number plays at full volume, as the buffer heard it, but is kept as a
  // number so that a fade can still leave it.
  if (!std::isfinite(volume)) volume = 1.0f;
  channel->volume = volume;
  channel->loop = (playFlags & 1u) != 0 ? 1 : 0;
  channel->bytesLeft = channel->loop ? -1 : SampleByteLength(sample);
  if (syncFrom != nullptr) {
    // Whole frames of this sample: an offset inside a frame would swap its sides or play noise.
    std::int32_t frameBytes = sample->channels == 2 ? 4 : 2;
    std::int32_t heardPos = HeardReadPos(syncFrom);
    channel->readPos = heardPos - heardPos % frameBytes;
  } else if (sample->kind == SAMPLE_OGG) {
    BeginOggVorbisDecoding(channel);
  }
  channel->lastPlayCursor = 0;
  channel->nextHalf = 0;
  channel->started = 0;
  channel->bytesPlayed = syncFrom != nullptr ? syncFrom->bytesPlayed : 0;
  if (sample->kind == SAMPLE_DYNAMIC) channel->segment = nextStartSegment;
  RefillChannel(channel);
  // Started unfilled, the buffer would play what the record's last play left in it.
  if (channel->nextHalf == 0) RefillChannel(channel);
  if (channel->nextHalf == 0) {
    VELT_Log("VELT: '%s' not started, its buffer could not be filled.\n", sample->name != nullptr ? sample->name : "");
    FinishChannel(channel);
    return 0;
  }
  std::int32_t id = channel->id;
  VELT_SetVolume(id, volume);
  ds::Buffer* buffer = channel->buffer;
  buffer->SetCurrentPosition(0);
  buffer->SetFrequency(ClampedFrequency(sample->rate, pitch));
  buffer->SetPan(TruncateToInt32(channel->pan * 10000.0f));  // synced too, or the record's last pan stays
  ds::HRESULT played = buffer->Play(0, 0, ds::DSBPLAY_LOOPING);
  if (played < 0) {
    // A buffer that never started never moves its cursor: the play would hold the record for ever.
    ReportDirectSoundError("Play", played);
    FinishChannel(channel);
    return 0;
  }
  channel->started = 1;
  sample->playing += 1;
  playingChannels += 1;
  if (keepAliveBuffer != nullptr) keepAliveBuffer->Stop();
  return id;
}

std::int32_t VELT_PlaySample(Sample* sample, float volume, float pan, float pitch, std::uint32_t playFlags) {
  if (sample == nullptr) return 0;
  HostCallLock guard;
  if (!engineInitialised) return 0;
  return StartPlay(sample, volume, pan, pitch, playFlags, nullptr);
}

namespace {

// The refill check: the half that is due now, or -1 when there is none (the play may have ended
// here). The caller holds EngineLock.
std::int32_t DueHalf(Channel* channel, PlayAgainAfterRefill* playAgain) {
  if (channel->sample == nullptr || channel->id == 0 || channel->buffer == nullptr) return -1;
  std::int32_t half = channel->nextHalf;
  if (!channel->started) return half;
  std::int32_t halfBytes = channel->bufferBytes / 2;
  std::uint32_t playCursorBytes = 0;
  std::uint32_t writeCursorBytes = 0;
  ds::HRESULT read = channel->buffer->GetCurrentPosition(&playCursorBytes, &writeCursorBytes);
  if (read < 0) {
    PositionUnreadable(channel, read);
    return -1;
  }
  channel->positionUnreadable = 0;
  std::int32_t advanceBytes = static_cast<std::int32_t>(playCursorBytes) - static_cast<std::int32_t>(channel->lastPlayCursor);
  if (advanceBytes == 0 && !RestoreIfStopped(channel, playAgain)) return -1;
  if (advanceBytes < 0) advanceBytes += channel->bufferBytes;  // the cursor wrapped; at most once between checks
  channel->bytesPlayed += advanceBytes;
  if (channel->loop == 0) {
    channel->bytesLeft -= advanceBytes;
    if (channel->bytesLeft <= 0) {
      FinishChannel(channel);
      return -1;
    }
  }
  channel->lastPlayCursor = playCursorBytes;
  std::int32_t playHalf = static_cast<std::int32_t>(playCursorBytes) >= halfBytes ? 1 : 0;
  half = 1 - playHalf;
  if (half != channel->nextHalf) return -1;
  std::int32_t writeHalf = static_cast<std::int32_t>(writeCursorBytes) >= halfBytes ? 1 : 0;
  if (writeHalf == half) return -1;  // DirectSound may already be reading there: wait for a later pass
  return half;
}

// Locks the whole buffer for a refill of the due half; null when it cannot be locked (tried again at
// the next pass). The caller holds EngineLock.
std::uint8_t* LockForRefill(Channel* channel, PlayAgainAfterRefill* playAgain, void** region, std::uint32_t* regionBytes) {
  const char* failedCall = nullptr;
  ds::HRESULT locked = LockWholeBuffer(channel, playAgain, region, regionBytes, &failedCall);
  if (locked < 0) {
    // A failure that persists is logged once, not every pass.
    if (!channel->lockFailureLogged) ReportDirectSoundError(failedCall, locked);
    channel->lockFailureLogged = 1;
    return nullptr;
  }
  channel->lockFailureLogged = 0;
  return static_cast<std::uint8_t*>(*region);
}

// The half a refill writes, in the buffer locked for it.
struct DueRefill {
  std::int32_t half;
  std::int32_t halfBytes;
  void* region;
  std::uint32_t regionBytes;
  std::uint8_t* destination;
};

// What every refill does first: the check for a due half, then the lock of the whole buffer; false
// when no half is to be filled now. The caller holds EngineLock.
bool BeginRefill(Channel* channel, PlayAgainAfterRefill* playAgain, DueRefill* due) {
  if (channel == fillChannel) return false;  // its half comes when the pass publishes
  due->half = DueHalf(channel, playAgain);
  if (due->half < 0) return false;
  due->region = nullptr;
  due->regionBytes = 0;
  std::uint8_t* start = LockForRefill(channel, playAgain, &due->region, &due->regionBytes);
  if (start == nullptr) return false;
  due->halfBytes = channel->bufferBytes / 2;
  due->destination = start + (due->half == 0 ? 0 : due->halfBytes);
  return true;
}

// The filled half is the record's: the other one is due next. The caller holds EngineLock.
void EndRefill(Channel* channel, const DueRefill& due) {
  channel->nextHalf = 1 - due.half;
  channel->buffer->Unlock(due.region, due.regionBytes, nullptr, 0);
}

// An open in-memory Ogg decoder and a play list's members (their decoders opened and closed by
// the pass that owns the record) need nothing of the engine while they fill. A PCM copy stays
// under the lock: publishing copies the same bytes again, so the lock would be held as long.
// A pass the clock's driver runs itself (an offline render) has no host call to spare a wait: straight into the buffer.
bool FillsOutsideLock(const Channel& channel, std::int32_t halfBytes) {
  if (halfBytes > kMaxHalfBytes || platform::InTurnOnClockDriver()) return false;
  const std::int32_t kind = channel.sample->kind;
  return (kind == SAMPLE_OGG && channel.oggStarted) || kind == SAMPLE_DYNAMIC;
}

// Hands the record to the pass for a fill without the lock; host calls see it through fillView.
// The caller holds EngineLock.
void BeginFillOutsideLock(Channel* channel) {
  fillChannel = channel;
  fillPlayEnded = false;
  fillLoopPending = -1;
  Sample* sample = channel->sample;
  fillView = FillView{sample,   sample->kind == SAMPLE_DYNAMIC ? CurrentDynSample(channel) : nullptr,
                      sample,   channel->readPos,
                      channel->segment, channel->loop,
                      false};
  fillDecoding.store(true, std::memory_order_relaxed);
}

// Leaves a held lock for a scope and enters it again at its end.
class LockReleased {
 public:
  explicit LockReleased(platform::RecursiveLock& lock) : lock_(lock) { lock_.Leave(); }
  ~LockReleased() { lock_.Enter(); }
  LockReleased(const LockReleased&) = delete;
  LockReleased& operator=(const LockReleased&) = delete;

 private:
  platform::RecursiveLock& lock_;
};

}  // namespace

Sample* ChannelSample(const Channel* channel) { return channel == fillChannel ? fillView.sample : channel->sample; }

Sample* ChannelMember(const Channel* channel) {
  const bool decoding = channel == fillChannel && fillDecoding.load(std::memory_order_acquire);
  return decoding ? fillView.member : channel->currentDynSample;
}

std::int32_t ChannelLoop(const Channel* channel) {
  if (channel != fillChannel) return channel->loop;
  return fillLoopPending >= 0 ? fillLoopPending : fillView.loop;
}

void ReplaceChannelList(Channel* channel, Sample* list) {
  if (channel == fillChannel) {
    fillView.sample = list;
    fillView.segmentReset = true;
    return;
  }
  channel->sample = list;
  channel->segment = 0;
}

void RefillChannel(Channel* channel) {
  platform::LockGuard guard(EngineLock);
  PlayAgainAfterRefill playAgain(channel);
  DueRefill due;
  if (!BeginRefill(channel, &playAgain, &due)) return;
  FillFromSource(due.halfBytes, channel, due.destination);
  EndRefill(channel, due);
}

void RefillChannelOutsideLock(Channel* channel) {
  platform::LockGuard guard(EngineLock);
  if (!channel->started) return;
  PlayAgainAfterRefill playAgain(channel);  // at the end, once the half is published or dropped
  DueRefill due;
  if (!BeginRefill(channel, &playAgain, &due)) return;
  if (!FillsOutsideLock(*channel, due.halfBytes)) {
    FillFromSource(due.halfBytes, channel, due.destination);
    EndRefill(channel, due);
    return;
  }
  BeginFillOutsideLock(channel);
  {
    LockReleased unlocked(EngineLock);  // host calls go on while the half decodes
    if (fillOutsideLockProbe != nullptr) fillOutsideLockProbe(channel);
    FillFromSource(due.halfBytes, channel, fillScratch);
    fillDecoding.store(false, std::memory_order_release);
  }
  // Shut down meanwhile: the shutdown closed the decoder and released the buffer.
  if (fillChannel != channel) return;
  if (fillPlayEnded) {
    // Finished meanwhile: the half is dropped unwritten, and the pass ends what the stop left to it.
    channel->buffer->Unlock(due.region, due.regionBytes, nullptr, 0);
    if (channel->oggStarted) EndOggVorbisDecoding(channel);
    channel->sample = nullptr;
  } else {
    std::memcpy(due.destination, fillScratch, static_cast<std::size_t>(due.halfBytes));
    EndRefill(channel, due);
    // What host calls changed meanwhile comes after the half, as if they had waited for it.
    channel->sample = fillView.sample;
    if (fillView.segmentReset) channel->segment = 0;
    if (fillLoopPending >= 0) channel->loop = fillLoopPending;
  }
  fillChannel = nullptr;
}

bool DecodeOutsideLockReads(const Sample* sample) {
  if (fillChannel == nullptr) return false;
  const Sample* source = fillView.source;
  if (sample == nullptr || sample == source || sample == fillView.member) return true;
  if (source == nullptr || source->kind != SAMPLE_DYNAMIC) return false;
  // A play list's fill may move on to any of its members.
  for (std::int32_t slot = 0; slot < kMaxDynMembers; ++slot) {
    if (source->members[slot] == sample) return true;
  }
  return false;
}

void WaitForDecodeOutsideLock(const Sample* sample) {
  if (!DecodeOutsideLockReads(sample)) return;
  while (fillDecoding.load(std::memory_order_acquire)) {
    if (fillWaitProbe != nullptr) fillWaitProbe();
    std::this_thread::yield();
  }
}

void FinishChannel(Channel* channel) {
  if (channel == nullptr) return;
  platform::LockGuard guard(EngineLock);
  Sample* sample = ChannelSample(channel);
  if (sample == nullptr || channel->id == 0) return;
  // A record the update pass decodes for without the lock keeps its decoder and sample until the
  // pass publishes; the pass closes and frees them then.
  const bool decoding = channel == fillChannel;
  if (decoding) {
    fillPlayEnded = true;
  } else if (sample->kind == SAMPLE_OGG || channel->oggStarted) {
    // The decoder may belong to an Ogg member of a dynamic sample too: close whatever is open.
    EndOggVorbisDecoding(channel);
  }
  if (channel->started) {
    sample->playing -= 1;
    playingChannels -= 1;
    if (playingChannels <= 0 && keepAliveBuffer != nullptr) keepAliveBuffer->Play(0, 0, ds::DSBPLAY_LOOPING);
  }
  if (channel->buffer != nullptr) channel->buffer->Stop();
  if (logLevel >= 2) VELT_Log("VELT: channel #%d (id %d) finished.\n", IndexOf(channel), channel->id);
  channel->id = 0;
  if (!decoding) channel->sample = nullptr;
  channel->started = 0;
}

void VELT_StopChannel(std::int32_t id) {
  HostCallLock guard;
  if (!engineInitialised) return;
  if (id == -1) {
    for (std::int32_t index = 0; index < channelCount; ++index) {
      Channel& channel = channels[index];
      if (channel.buffer != nullptr && channel.id != 0) VELT_StopChannel(channel.id);
    }
    return;
  }
  FinishChannel(FindChannel(id));
}

Sample* VELT_GetChannelSample(std::int32_t id) {
  HostCallLock guard;
  if (!engineInitialised) return nullptr;
  Channel* channel = FindChannel(id);
  return channel != nullptr ? ChannelSample(channel) : nullptr;
}
