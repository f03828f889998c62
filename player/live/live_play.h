// `velt-play --live`: the cue script played in real time, heard as it plays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/cli/cue_file.h"
#include "player/session/session.h"
#include "player/session/timeline.h"

namespace velt_play {

struct LiveRequest {
  // Length; negative: until nothing plays (loops: until Ctrl-C). An engine whose channel table
  // cannot be watched (velt_live.dll's) plays the script's expected length instead.
  double seconds = -1.0;
  double loopCapSeconds = 30.0;  // for that expected length
  bool engineWatched = true;
  std::string streamName = "velt-play";
};

struct LiveResult {
  bool ok = false;
  std::string error;               // why it could not play (no sound server, say)
  double playedSeconds = 0.0;
  bool interrupted = false;        // Ctrl-C
  std::int64_t underruns = 0;      // -1: the real DirectSound, which does not tell
  std::uint64_t droppedFrames = 0;
  std::int32_t channelsUsedMax = -1;  // -1: not watched
  std::string destination;
  std::vector<EventProblem> problems;  // events the engine refused or that changed nothing
};

// Plays the script on a started session whose sounds are loaded, in real time: natively the
// software DirectSound switches to its real-time clock and its output goes to the sound server.
// The session must have been started on the engine OpenLiveEngine gave.
LiveResult PlayLive(HostSession& session, const CueScript& script, const LiveRequest& request);

// The summary lines of a live run.
std::string LiveSummaryText(const LiveResult& result);

}  // namespace velt_play
