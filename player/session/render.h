// The offline render: a cue script played on a started session while the software DirectSound's
// virtual clock steps forward, the mixed output streamed to a WAV file, and a timeline of what
// each channel record played.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/cli/cue_file.h"
#include "player/session/session.h"
#include "player/session/timeline.h"

namespace velt_play {

struct RenderStats {
  double lengthSeconds = 0.0;
  std::uint64_t frames = 0;             // stereo frames written
  std::int32_t channelsUsedMax = 0;     // channel records in use at once, at most
  std::int32_t peakSample = 0;          // largest magnitude of a sample, 0..32768
  double peakDbfs = -std::numeric_limits<double>::infinity();  // 20 log10(peak / 32768)
  std::uint64_t clippedSamples = 0;     // samples at full scale, left and right counted apart
  std::uint64_t underruns = 0;          // halves played again because the refill came too late
  std::int32_t playsRefused = 0;        // plays the plug-in turned down (instance limit, no free channel)
  bool cappedForLoops = false;          // the render stopped because only loops were left
  double wallSeconds = 0.0;             // time the render took
};

struct RenderRequest {
  double seconds = -1.0;          // length; negative: until nothing plays
  double loopCapSeconds = 30.0;   // when only loops are left: this long after the last event at most
  std::string outPath;            // the WAV; empty: none written
  std::vector<std::int16_t>* keepFrames = nullptr;  // when set, the output's interleaved frames too
  std::uint32_t stepMs = 10;      // the clock step between looks at the channel table
  // Called after each step with the seconds rendered and the expected total.
  std::function<void(double doneSeconds, double totalSeconds)> progress;
};

struct RenderResult {
  bool ok = false;
  std::string error;  // why the render could not run (the output file, say)
  bool writeFailed = false;  // the output could not be written: nothing is left under its name
  Timeline timeline;
  RenderStats stats;
};

// Loads every sound of the script under its label. False when one could not be loaded (the
// message is printed; the others load and the render can go on).
bool LoadScriptSounds(HostSession& session, const CueScript& script);

// Plays a script's events on a started session and watches the channel table. The caller moves
// the clock; the render below uses the virtual one, live output the real one.
class CuePlayer {
 public:
  CuePlayer(HostSession& session, const CueScript& script);
  ~CuePlayer();

  // Runs every event due at or before nowMs, in order.
  void RunDue(std::uint64_t nowMs);
  // Looks at the channel table and extends the timeline; call after every clock step.
  void Observe(std::uint64_t nowMs);
  // Closes the open segments at endMs and hands the timeline over.
  Timeline Finish(std::uint64_t endMs, std::uint32_t outputRate);

  bool EventsLeft() const;
  std::uint64_t NextEventMs() const;  // of the next event not yet run
  std::uint64_t LastEventMs() const;  // of the script's last event, 0 without events
  bool EndReached() const { return endReached_; }  // an "end" event ran
  bool AnythingPlaying() const;
  // Every play left would go on by itself for ever: looping, a play list, paused, or all output paused.
  bool OnlyEndlessPlaying() const;
  std::int32_t channelsUsedMax() const { return channelsUsedMax_; }
  std::int32_t playsRefused() const { return playsRefused_; }
  // A guess of the render's length for the progress bar.
  double ExpectedSeconds(double loopCapSeconds) const;

 private:
  struct Tracker;
  // What a name's last play did, for telling why a command on it found nothing.
  struct PlayRecord {
    std::int32_t line = 0;
    std::string refused;  // empty: it started; else how it failed, as "was refused"
  };
  void Run(const CueEvent& event, std::uint64_t nowMs);
  // The first loaded play list that holds this member, or null.
  const Sample* ListHolding(const Sample* member) const;
  // Empty when the name's play runs; else why a command on it acts on nothing.
  std::string NotPlaying(const std::string& name, std::int32_t id) const;
  std::string WhyPlayWouldBeRefused(const HostSound& sound) const;
  bool FreeRecordFor(std::int32_t sampleChannels) const;
  std::string NoFreeRecordReason(std::int32_t sampleChannels) const;
  std::string SwitchRefusedReason(const Sample* before, const Sample* target, const CueEvent& event) const;

  HostSession& session_;
  const CueScript& script_;
  std::size_t nextEvent_ = 0;
  std::map<std::string, std::int32_t> ids_;  // play name -> channel id
  std::map<std::string, PlayRecord> plays_;  // play name -> what its last play did
  std::string problemLog_;                   // the engine's line about the event running, if it wrote one
  bool endReached_ = false;
  std::int32_t channelsUsedMax_ = 0;
  std::int32_t playsRefused_ = 0;
  Timeline timeline_;
  std::vector<std::unique_ptr<Tracker>> trackers_;  // one per channel record
  std::uint64_t lastObservedMs_ = 0;
};

// Renders the script on a session whose sounds are loaded. The session's clock must be at 0.
RenderResult Render(HostSession& session, const CueScript& script, const RenderRequest& request);

// Starts a session, loads the script's sounds and renders: for callers that need nothing else.
// A session that cannot start gives a result with ok false and the reason.
RenderResult RenderScript(const SessionConfig& config, const CueScript& script, const RenderRequest& request,
                          std::int32_t* loadFailures = nullptr);

// Underruns counted by the software DirectSound so far.
std::uint64_t SoftUnderruns();

}  // namespace velt_play
