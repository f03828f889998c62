// The test-facing controls of the Linux stand-in platform: the clock, fault injection, the output
// sink and a view of the software DirectSound's objects. Tests include this; the engine never does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dsound.h"

namespace soft {

// ---- The world --------------------------------------------------------------------------------

// Fresh world: virtual clock at 0, no thread-start delay, no sleep jitter, no faults, library present, memory sink
// emptied, call counts and object counts zeroed, output 44100 Hz. Objects still alive are forgotten
// (not mixed, not counted, still safe to Release), and threads still sleeping keep their remaining sleep.
void Reset();

// ---- The clock --------------------------------------------------------------------------------
// Virtual (the default): time moves only when a thread that platform::CreateThread did not start
// (a "driver", such as the test's own thread) calls AdvanceMs or platform::Sleep. Threads started
// with platform::CreateThread ("managed") block in platform::Sleep until virtual time reaches their
// deadline. A new managed thread runs until it blocks before its creator continues, and every step
// of an advance waits until all managed threads block again, so a driver always sees a settled state.
// A managed Sleep(0) waits for the next virtual millisecond, so a polling loop cannot stall its
// driver. A managed thread blocked on a lock the driver holds while advancing deadlocks (the clock
// aborts with a message after two minutes): drivers advance with no engine lock held.
// Real: platform::Sleep sleeps, timeGetTime reads a steady clock, and a mixer thread renders the
// device into the sink every 10 ms. Time stays monotonic across switches.

void UseVirtualClock();
void UseRealClock();
bool IsVirtualClock();
// Steps virtual time forward, waking managed sleepers in deadline order; call only from a driver.
void AdvanceMs(std::uint32_t ms);
// The clock's time in microseconds; platform::timeGetTime() is this / 1000, truncated to 32 bits.
std::uint64_t NowUs();
// Relabels virtual time (e.g. to just before timeGetTime's wrap) without waking or rendering anything.
void SetVirtualTimeUs(std::uint64_t us);
// Threads started with platform::CreateThread that have not yet returned.
std::int32_t ManagedThreads();
// Threads started from now on sleep this long (of the clock's time) before their procedure runs,
// as a thread the scheduler has not run yet; 0 (the default after Reset) runs them at once.
void DelayThreadStarts(std::uint32_t ms);
// A fault mode of the virtual clock: from now on every virtual Sleep of a managed thread (the update
// thread's pause between passes among them) ends late by 0 to maxMs, drawn in turn from a sequence
// the seed fixes, as a busy machine's scheduler wakes a thread late. 0 (the default after Reset)
// ends every sleep on time.
void JitterSleeps(std::uint32_t maxMs, std::uint32_t seed = 1);
// While set (off after Reset), periodic threads started from now on (platform::CreatePeriodicThread)
// are run by the driver: their first turn at once on the creating thread, each later turn on the
// advancing thread at its deadline, after the output up to it is rendered. An offline render so
// has no thread hand-offs; switching to the real clock gives each its own thread again.
void DrivePeriodicThreads(bool drive);

// ---- Fault injection --------------------------------------------------------------------------

enum class Call {
  DirectSoundCreate,
  SetCooperativeLevel,
  CreateSoundBuffer,
  SetFormat,
  Lock,
  GetCurrentPosition,
  Unlock,
  Play,
  Stop,
  SetCurrentPosition,
  SetFrequency,
  SetPan,
  SetVolume,
  Restore,
  GetStatus,
};
constexpr int kCallKinds = 15;

constexpr std::uint32_t kEveryCallFromNth = 0;  // FailCall's count: never stop failing

// Makes calls nth .. nth+count-1 (counting from 1 since Reset, on any object) fail with code and no
// side effect; CreateSoundBuffer counts primary and secondary buffers alike. A later FailCall for
// the same call replaces the earlier one. An nth of 0 counts as 1.
void FailCall(Call call, ds::HRESULT code, std::uint32_t nth = 1, std::uint32_t count = 1);
// How often the call was made since Reset, failed ones included.
std::uint32_t CallCount(Call call);
// LoadLibraryA("DSOUND.DLL") returns null while set.
void SetLibraryMissing(bool missing);
// GetProcAddress(dsound, "DirectSoundCreate") returns null while set.
void SetEntryMissing(bool missing);
// Handles LoadLibraryA gave out minus those given back with FreeLibrary, since Reset.
std::int32_t OpenLibraryHandles();

// ---- Underruns --------------------------------------------------------------------------------
// A streaming buffer is a looping buffer written (Unlock) while it plays; it stops streaming when
// stopped. Split at its middle byte into two halves, a half is fresh once an Unlock covered it, and
// stale again once the play cursor leaves it. An underrun is the cursor of a streaming buffer
// entering a stale half: DirectSound plays that half again because its refill came too late.
// Halves entered before the first write while playing count once that write comes, so a buffer
// written once and looped (a silent keep-alive) counts none.

// Underruns since Reset, on every buffer.
std::uint64_t Underruns();

// ---- Snapshots ---------------------------------------------------------------------------------

struct BufferInfo {
  bool primary;
  std::uint32_t bufferBytes;       // 0 for a primary buffer
  ds::WaveFormat format;           // the output format for a primary buffer
  std::uint32_t flags;             // DSBCAPS_* as created
  std::uint32_t playCursorBytes;
  std::uint32_t writeCursorBytes;
  std::uint32_t frequency;         // the actual rate, the format's when set to DSBFREQUENCY_ORIGINAL
  std::int32_t pan;
  std::int32_t volume;             // hundredths of a decibel
  bool playing;
  bool looping;
  bool lost;                       // LoseBuffer and no Restore since
  std::vector<std::uint8_t> bytes; // a copy of the buffer's memory (empty for a primary buffer)
};

// A snapshot of every live buffer of every live device, in creation order.
std::vector<BufferInfo> Buffers();
std::int32_t LiveBuffers();  // primary buffer objects included
// Loses the secondary buffer at this place of Buffers(), as when another program takes the device:
// it stops where it is (its cursor stands, nothing of it is mixed, GetStatus no longer says playing),
// Lock and Play answer DSERR_BUFFERLOST and GetStatus shows DSBSTATUS_BUFFERLOST until Restore
// succeeds; restored, it keeps its memory and stays stopped until played again. False when there is
// no such secondary buffer.
bool LoseBuffer(std::size_t index);
std::int32_t LiveDevices();
// The mixer's output: always 16-bit stereo PCM, at the rate the last primary SetFormat chose.
ds::WaveFormat OutputFormat();
std::uint32_t OutputRate();

// While a buffer plays, its write cursor is this far ahead of the play cursor (wrapped); when it is
// stopped both are equal. Buffers start zeroed (a real one's memory is undefined).
constexpr std::uint32_t kWriteCursorLeadMs = 10;
// kWriteCursorLeadMs of the format's own rate, whole frames: 882 for 44100 Hz 16-bit mono.
std::uint32_t WriteCursorLeadBytes(const ds::WaveFormat& format);

// ---- The output sink --------------------------------------------------------------------------
// The mixer renders only while a device is alive: silence where nothing plays, nothing without a device.

// Interleaved stereo frames rendered into the memory sink since the last take; empties it.
std::vector<std::int16_t> TakeOutput();
// Renders into memory (the default).
void SinkToMemory();
// Renders into a 16-bit stereo WAV file at the output rate, its header kept valid after every
// write; false (and the sink unchanged) when the file cannot be created.
bool SinkToWavFile(const char* path);
// Discards the output.
void SinkToNull();
// Hands each rendered block of interleaved stereo frames to fn, on the rendering thread and under
// the software DirectSound's mutex: fn must not call back into the platform.
using OutputFunction = void (*)(const std::int16_t* frames, std::size_t frameCount, std::uint32_t rate, void* context);
void SinkToFunction(OutputFunction fn, void* context);

}  // namespace soft
