/*
 * Plays a cue script in real time. PlayLive opens the output, waits out the lead-in, then wakes at
 * each step or cue time to fire events and watch the channels, while the sound itself is rendered
 * elsewhere. Both the end of the script and Ctrl-C lead into one closing sequence, and
 * LiveSummaryText words the result.
 */
#include "player/live/live_play.h"

#include <algorithm>
#include <cstdio>

#include "player/live/live_output.h"
#include "player/session/render.h"

namespace velt_play {
namespace {

constexpr double kStepSeconds = 0.01;  // how often the cue events and the channel table are looked at
constexpr double kLeadInSeconds = 1.5;

}  // namespace

LiveResult PlayLive(HostSession& session, const CueScript& script, const LiveRequest& request) {
  LiveResult result;
  StopOnInterrupt();
  UseRealTime();
  std::unique_ptr<LiveOutput> output =
      LiveOutput::Start(static_cast<std::uint32_t>(session.config().outputRate), request.streamName, &result.error);
  if (output == nullptr) return result;

  // A lead-in of silence: the sound server's latency grows while its stream first fills, and the
  // first events would otherwise be heard earlier than the later ones.
  LiveClock leadIn;
  // A stop here skips the main loop, not the closing steps, so the stream is still finished and
  // the result filled in.
  if (!leadIn.WaitUntil(kLeadInSeconds)) {
    result.interrupted = true;
  }
  CuePlayer player(session, script);
  LiveClock clock;
  double seconds = request.seconds;
  // Negative means no length was asked for. A watched engine shows when it falls silent; otherwise
  // the end has to be estimated beforehand.
  if (seconds < 0.0 && !request.engineWatched) seconds = player.ExpectedSeconds(request.loopCapSeconds);
  const bool fixedLength = seconds >= 0.0;
  double now = 0.0;
  player.RunDue(0);
  player.Observe(0);
  while (!result.interrupted) {
    if (fixedLength ? now >= seconds || player.EndReached() : player.EndReached() || (!player.EventsLeft() && !player.AnythingPlaying())) {
      break;
    }
    // The earliest of step, event and end wins: at 0.500 with an event at 503 ms it wakes at
    // 0.503, not 0.510.
    double next = now + kStepSeconds;
    if (player.EventsLeft()) next = std::min(next, static_cast<double>(player.NextEventMs()) / 1000.0);
    if (fixedLength) next = std::min(next, seconds);
    if (!clock.WaitUntil(next)) {
      result.interrupted = true;
      break;
    }
    // Read again because a sleep can overshoot; events are run up to the real time, not the
    // planned one.
    now = clock.NowSeconds();
    const auto nowMs = static_cast<std::uint64_t>(now * 1000.0);
    player.RunDue(nowMs);
    player.Observe(nowMs);
  }
  // Silence first, so the stream does not end in the middle of a sound.
  session.functions()->StopChannel(-1);
  clock.WaitUntil(clock.NowSeconds() + 0.1);
  // Taken before the output's Finish, so the time spent draining the stream is not counted.
  result.playedSeconds = clock.NowSeconds();
  output->Finish();
  result.problems = player.Finish(static_cast<std::uint64_t>(result.playedSeconds * 1000.0),
                                  static_cast<std::uint32_t>(session.config().outputRate)).problems;
  // Read after Finish, since the writer can still drop frames while it empties the ring.
  result.underruns = output->Underruns();
  result.droppedFrames = output->DroppedFrames();
  if (request.engineWatched) result.channelsUsedMax = player.channelsUsedMax();
  result.destination = output->Destination();
  result.ok = true;
  return result;
}

std::string LiveSummaryText(const LiveResult& result) {
  char text[512];
  std::snprintf(text, sizeof text,
                "velt-play: played live through %s for %.2f s%s\n"
                "  channels used at most  %s\n"
                "  underruns              %s\n"
                "  frames dropped         %llu\n",
                result.destination.c_str(), result.playedSeconds, result.interrupted ? " (stopped by Ctrl-C)" : "",
                result.channelsUsedMax < 0 ? "not watched (the engine is velt_live.dll's)"
                                           : std::to_string(result.channelsUsedMax).c_str(),
                result.underruns < 0 ? "not counted by the real DirectSound" : std::to_string(result.underruns).c_str(),
                static_cast<unsigned long long>(result.droppedFrames));
  return text;
}

}  // namespace velt_play
