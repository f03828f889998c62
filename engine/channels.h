// The channel table: handing out channels, starting plays, feeding buffers and finishing plays.
#pragma once

#include <cstdint>

struct Channel;
struct Sample;

// The record in use with this id; null for ids below 1 and for ids that name no channel.
Channel* FindChannel(std::int32_t id);
// Fills the half of the channel's buffer that the play cursor has left; takes EngineLock.
void RefillChannel(Channel* channel);
// The update pass's refill of a started play: as RefillChannel, but an open Ogg stream or a play
// list fills its half with EngineLock released and publishes it under the lock. The caller holds
// no EngineLock.
void RefillChannelOutsideLock(Channel* channel);
// True while a decode the update pass runs outside the lock may read this sample: the stream, the
// play list or one of its members (null: any decode). The caller holds EngineLock.
bool DecodeOutsideLockReads(const Sample* sample);
// Returns once a decode the update pass runs outside the lock is over, when it reads this sample
// (null: whatever it reads). The caller holds EngineLock; the decode never takes it.
void WaitForDecodeOutsideLock(const Sample* sample);
// The sample a channel plays and its loop flag as host calls see them: for the record the pass
// refills outside the lock, what it had when the decode began or host calls set meanwhile. The
// caller holds EngineLock.
Sample* ChannelSample(const Channel* channel);
std::int32_t ChannelLoop(const Channel* channel);
// The play-list member a channel plays: for a record whose fill runs without the lock, the one it
// played when the fill began (the fill moves on only to members of its list). The caller holds
// EngineLock.
Sample* ChannelMember(const Channel* channel);
// A deferred switch: the channel plays `list` on, counted from its first member; on the record
// being refilled outside the lock, once the pass publishes. The caller holds EngineLock.
void ReplaceChannelList(Channel* channel, Sample* list);
// Ends the channel's play and frees the record.
void FinishChannel(Channel* channel);
// The sample's length in bytes as the refill counts it: -1 for a dynamic sample.
std::int32_t SampleByteLength(const Sample* sample);
// Hands out a free record of the needed kind (1 or 2 channels) with a new id; null if none.
Channel* FindFreeChannel(std::int32_t channelsNeeded);
// Sets up and starts a play; with syncFrom, at that channel's read position and byte count, as a
// synced cross-fade starts.
std::int32_t StartPlay(Sample* sample, float volume, float pan, float pitch, std::uint32_t playFlags,
                       const Channel* syncFrom);
std::int32_t PlaySampleSynced(Sample* sample, float volume, float pan, std::uint32_t playFlags, Channel* syncFrom);
