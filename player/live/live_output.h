// Live playback: where the engine runs and where its sound goes while velt-play plays in real time.
// Natively the engine linked into velt-play runs on the software DirectSound's real-time clock and
// its mixed output goes to the sound server through PulseAudio's simple API. In velt-play.exe the
// engine is the one in velt_live.dll beside it (the same engine objects on the real DirectSound),
// which plays through Windows itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/velt.h"
#include "plugin/host_records.h"

namespace velt_play {

// The two entry points a live session starts the plug-in through.
struct LiveEngine {
  GetInterfaceFn getInterface = nullptr;                 // HALDO_SoundImp_GetInterface
  VELT_FunctionTable* (*getFunctionTable)() = nullptr;   // the engine's table (dynamic switches)
  bool softDirectSound = false;  // the linked engine: its channel table and underruns can be watched
};

// The engine for live playback: natively the linked one; in velt-play.exe velt_live.dll, loaded
// once and kept. False with *error when it cannot be had.
bool OpenLiveEngine(LiveEngine* engine, std::string* error);

// Natively switches the software DirectSound to its real-time clock (after the session started,
// which resets it to the virtual one); nothing where the real DirectSound plays.
void UseRealTime();

// Ctrl-C (SIGINT, or the console's Ctrl-C and Ctrl-Break) asks live playback to stop instead of
// ending the program; the handler only sets a flag.
void StopOnInterrupt();
bool StopRequested();
void RequestStop();

// The live timeline: seconds on the real clock since Start.
class LiveClock {
 public:
  LiveClock();
  double NowSeconds() const;
  // Sleeps until that time; false (early) when a stop was requested.
  bool WaitUntil(double seconds) const;

 private:
  std::int64_t startUs_;
};

// Natively: hands the software DirectSound's output to the sound server from a writer thread (the
// sink runs under the software DirectSound's lock, so it only copies into a ring). In velt-play.exe
// the real DirectSound plays by itself and this only reports.
class LiveOutput {
 public:
  // Opens the sound server's playback stream at rate (16-bit stereo); null with *error if none.
  static std::unique_ptr<LiveOutput> Start(std::uint32_t rate, const std::string& streamName, std::string* error);
  virtual ~LiveOutput() = default;
  // Waits until what was rendered has been handed on, then closes the stream; the destructor does too.
  virtual void Finish() = 0;
  // Halves the software DirectSound played again because a refill came late; -1 where the real
  // DirectSound plays, which does not tell.
  virtual std::int64_t Underruns() const = 0;
  // Frames dropped because the writer could not keep up with the mixer (the ring was full) or
  // the sound server stopped taking them.
  virtual std::uint64_t DroppedFrames() const = 0;
  // Where the sound goes, for the summary ("PulseAudio", "DirectSound").
  virtual std::string Destination() const = 0;
};

}  // namespace velt_play
