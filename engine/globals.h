// The engine's process-wide state, grouped in one place; start values live in globals.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include <vorbis/vorbisfile.h>

#include "engine/velt.h"
#include "platform/dsound.h"
#include "platform/platform.h"

struct Sample;
struct OggParse;

constexpr int kChannelTableSize = 64;
constexpr int kMinChannelCount = 8;
constexpr int kStereoChannels = 8;  // the last records of the table in use get stereo buffers
constexpr int kLogTextBytes = 4096;

struct Channel {
  std::int32_t id;              // handed to callers; 0 marks a free record
  std::int32_t bufferChannels;  // 1 mono, 2 stereo; fixed at start-up
  ds::Buffer* buffer;           // the channel's secondary buffer; null if its creation failed
  std::int32_t bufferBytes;     // size of buffer in bytes
  std::int32_t nextHalf;        // the half refilled next, 0 or 1
  std::uint32_t lastPlayCursor; // play cursor at the last refill check, bytes
  std::uint8_t started;         // the buffer has been started for this play
  Sample* sample;               // sample being played; null when free
  std::int32_t loop;            // 0 or 1
  std::int32_t paused;          // 0 or 1
  float volume;                 // as last set, before the master volume; not clamped
  float pan;                    // -1 left to 1 right
  float pitch;                  // playback-rate ratio to the sample's own rate
  float fadeRate;               // volume units per second; 0 means no fader
  float fadeTarget;             // volume at which the fader ends
  std::int32_t bytesLeft;       // bytes still to play; -1 for looping and dynamic plays
  std::int64_t bytesPlayed;     // bytes played since the play began, over all passes; 64-bit so long loops never wrap
  std::int32_t readPos;         // read offset into the source's bytes
  std::uint8_t oggStarted;      // in-memory Ogg decoding has begun on this channel
  OggVorbis_File ogg;           // decoder state of the in-memory Ogg stream
  OggParse* oggParse;           // the kept parse ogg decodes from, held while it is open; null when ogg parsed on its own
  Sample* currentDynSample;     // member of a dynamic sample now playing
  std::int32_t segment;         // index of that member
  std::uint8_t loggedFillFaults; // bits of the dynamic fill's fault lines this play has written
  std::uint8_t lockFailureLogged;    // a failed Lock, Restore or refill's Play was logged; cleared by the next good Lock
  std::uint8_t positionUnreadable;   // GetCurrentPosition has failed at every check since positionFailedAtMs
  std::uint32_t positionFailedAtMs;  // timeGetTime at the first of those failed checks
};

// Start-up and run state.
extern std::atomic<bool> engineInitialised;
extern std::atomic<bool> engineActive;
extern std::int32_t outputRate;         // samples per second
extern std::int32_t channelCount;       // records of the table in use, 8 to 64
extern std::int32_t outputBits;         // always 16
extern std::int32_t channelBufferBytes; // outputRate * 4 / 2, down to whole stereo frames per half; 65280 at least
extern float masterVolume;              // 0..1
extern std::int32_t playingChannels;    // started plays not yet finished

// Device.
extern ds::Device* directSound;
extern platform::LibraryHandle dsoundLibrary;
extern ds::Buffer* keepAliveBuffer;     // silent, plays while nothing else does

// Update thread.
extern std::atomic<bool> threadQuit;
extern std::atomic<bool> threadRunning;
extern std::atomic_flag updateBusy;     // test-and-set keeps two passes apart
extern std::uint32_t lastUpdateTime;    // timeGetTime at the previous pass, ms
extern bool updateTimingTaken;          // lastUpdateTime has been set once

// The refill the update pass decodes without EngineLock, one at a time since passes never overlap.
// Written under EngineLock; while fillChannel is set the pass owns that record's decoder and read
// position, and host calls record their effect here for the pass to apply when it publishes.
constexpr std::int32_t kMaxHalfBytes = 100000;   // half of a buffer at the highest output rate
extern Channel* fillChannel;            // the record being refilled outside the lock; null when none
extern std::atomic<bool> fillDecoding;  // its decode runs; it reads the sample's bytes until this clears
extern bool fillPlayEnded;              // the play was finished meanwhile: the half is dropped, the decoder closed
extern std::int32_t fillLoopPending;    // -1, or the loop flag a host call set meanwhile
// What the decode reads and what host calls see of the record meanwhile: the decode moves its read
// position, member and segment (and a play list's fill points `sample` at the member it reads),
// so host calls read the values the record had when the decode began, and a deferred switch
// meanwhile is kept here for the pass to apply when it publishes.
struct FillView {
  Sample* source;       // the sample the decode reads (a play list: its members too)
  Sample* member;       // the play list's member playing when the decode began
  Sample* sample;       // the sample host calls see; a deferred switch meanwhile replaces it
  std::int32_t readPos; // the record's read position when the decode began
  std::int32_t segment; // its member's index then
  std::int32_t loop;    // its loop flag then
  bool segmentReset;    // a deferred switch meanwhile: the segment goes back to 0 on publishing
};
extern FillView fillView;
extern std::uint8_t fillScratch[kMaxHalfBytes];  // the half being decoded, copied into the buffer when published
// Tests only: called on the updating thread once EngineLock is released, before the decode.
extern void (*fillOutsideLockProbe)(Channel* channel);
// Tests only: called on a host thread each time it yields while waiting for that decode to end.
extern void (*fillWaitProbe)();

// Channels.
extern std::uint32_t nextChannelId;     // 1 at load, never reset; the first id handed out is 2
extern Channel channels[kChannelTableSize];

// Dynamic samples.
extern std::int32_t nextStartSegment;
extern std::int32_t lastSwitchChannel;

// Log.
extern VELT_LogFunction logFunction;    // PrintLog at load
extern std::int32_t logLevel;           // 1; never changed
extern char logText[kLogTextBytes];

// The engine's one re-entrant lock. It lives as long as the library, so it can be entered
// before the first start and after a shutdown (samples are freed under it then too).
extern platform::RecursiveLock EngineLock;

// Held over the whole of VELT_InitAudio and VELT_ShutdownAudio, so that a start and a shutdown on
// two host threads never interleave. Taken before EngineLock, never while holding it.
extern platform::RecursiveLock startStopLock;

// EngineLock as a caller of the engine's table takes it. Every entry point checks engineInitialised
// after taking it: a shutdown frees and releases under it, so a call that gets the lock after the
// shutdown finds the engine stopped and does nothing. The lock is first come, first served, and
// the update pass leaves it between two channels, so a host call waits for one channel's fill at
// most, not a whole pass.
class HostCallLock {
 public:
  HostCallLock() { EngineLock.Enter(); }
  ~HostCallLock() { EngineLock.Leave(); }
  HostCallLock(const HostCallLock&) = delete;
  HostCallLock& operator=(const HostCallLock&) = delete;
};

// printf-style engine log line; cut to fit logText.
void VELT_Log(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The default log function: the text unchanged on standard output.
void PrintLog(const char* text);
// A new heap copy of a text; null gives a copy of the empty text.
char* CopyName(const char* text);
