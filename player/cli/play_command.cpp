// `velt-play play`: the files and the cue file rendered offline (or, with --live, played).
#include <algorithm>
#include <cstdio>
#include <map>

#include "player/cli/commands.h"
#include "player/cli/cue_file.h"
#include "player/live/live_output.h"
#include "player/live/live_play.h"
#include "player/cli/options.h"
#include "player/session/plot.h"
#include "player/session/progress.h"
#include "player/session/render.h"
#include "player/session/session.h"
#include "player/session/summary.h"
#include "player/cli/terminal.h"

namespace velt_play {
namespace {

int UsageError(const std::string& message) {
  std::fprintf(stderr, "velt-play: %s\n(velt-play --help lists the options)\n", message.c_str());
  return kExitUsage;
}

// The command line's files as sound lines and plays, under their own names (a file named twice
// with different options gets "#2" and so on).
void AddFiles(const PlayOptions& options, CueScript* script) {
  std::map<std::string, int> uses;
  for (const FileArgument& argument : options.files) {
    int use = ++uses[argument.file];
    std::string label = use == 1 ? argument.file : argument.file + "#" + std::to_string(use);
    CueSound sound;
    sound.label = label;
    sound.file = argument.file;
    sound.settings = argument.options.settings;
    script->sounds.push_back(sound);
    CueEvent play;
    play.timeSeconds = argument.options.startSeconds;
    play.command = CueCommand::Play;
    play.name = label;
    play.sound = label;
    play.pan = argument.options.pan;
    play.flag = argument.options.loop;
    play.text = "play " + label;
    script->events.push_back(play);
  }
}

}  // namespace

int RunPlay(const std::vector<std::string>& args) {
  PlayOptions options;
  std::string error;
  if (!ParsePlayOptions(args, &options, &error)) return UsageError(error);
  if (options.help) {
    std::fputs(PlayUsage().c_str(), stdout);
    return kExitDone;
  }
  if (options.files.empty() && options.cues.empty()) return UsageError("nothing to play: name sound files or --cues FILE");
  if (options.live && !options.plot.empty()) return UsageError("--plot pictures a render; it does not go with --live");
  if (!options.plot.empty() && !PlotAvailable()) {
    return UsageError("--plot is not in this build (cairo is not in the Windows build): render with the Linux velt-play");
  }

  FileNames names(options.root);
  CueScript script;
  AddFiles(options, &script);
  std::stable_sort(script.events.begin(), script.events.end(),
                   [](const CueEvent& a, const CueEvent& b) { return a.timeSeconds < b.timeSeconds; });
  if (!options.cues.empty()) {
    // The cue file's own times must run in order; the command line's plays are merged in after.
    CueError cueError;
    if (!ParseCueFile(options.cues, names, &script, &cueError)) {
      std::fprintf(stderr, "velt-play: %s\n", cueError.Format().c_str());
      return kExitUsage;
    }
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const CueEvent& a, const CueEvent& b) { return a.timeSeconds < b.timeSeconds; });
  }

  std::string out = options.out;
  if (out.empty()) {
    std::string first = options.files.empty() ? options.cues : options.files.front().file;
    ResolvedName resolved = options.files.empty() ? ResolvedName() : names.Resolve(first);
    out = DefaultOutName(resolved.path.empty() ? first : resolved.path);
  }

  SessionConfig config;
  config.root = options.root;
  config.outputRate = options.outputRate;
  config.channelCount = options.channelCount;
  config.useSetActive = !options.noActive;
  config.seed = options.seed;
  config.verbose = options.verbose;
  LiveEngine liveEngine;
  if (options.live) {
    if (!OpenLiveEngine(&liveEngine, &error)) {
      std::fprintf(stderr, "velt-play: %s\n", error.c_str());
      return kExitContent;
    }
    config.getInterface = liveEngine.getInterface;
    config.getFunctionTable = liveEngine.getFunctionTable;
  }
  std::string startError;
  std::unique_ptr<HostSession> session = HostSession::Start(config, &startError);
  if (!session) {
    std::fprintf(stderr, "velt-play: %s\n", startError.c_str());
    return kExitContent;
  }
  LoadScriptSounds(*session, script);
  session->functions()->SetMasterVolume(options.masterVolume);

  if (options.live) {
    LiveRequest live;
    live.seconds = options.seconds;
    live.loopCapSeconds = options.loopCapSeconds;
    live.engineWatched = liveEngine.softDirectSound;
    LiveResult played = PlayLive(*session, script, live);
    if (!played.ok) {
      std::fprintf(stderr, "velt-play: %s\n", played.error.c_str());
      return kExitContent;
    }
    if (!options.quiet) std::fputs(LiveSummaryText(played).c_str(), stdout);
    return session->loadFailures() > 0 ? kExitContent : kExitDone;
  }

  ProgressBar bar(stderr, IsTerminal(stderr));
  RenderRequest request;
  request.seconds = options.seconds;
  request.loopCapSeconds = options.loopCapSeconds;
  request.outPath = out;
  request.progress = [&bar](double done, double total) { bar.Update(done, total); };
  RenderResult result = Render(*session, script, request);
  bar.Finish();
  if (!result.ok) {
    std::fprintf(stderr, "velt-play: %s\n", result.error.c_str());
    return result.writeFailed ? kExitWrite : kExitUsage;
  }
  if (result.stats.cappedForLoops) {
    std::fprintf(stderr,
                 "velt-play: only looping sounds were left: the render stops %.0f s after the last cue, at %.2f s "
                 "(--seconds sets another length)\n",
                 options.loopCapSeconds, result.stats.lengthSeconds);
  }

  if (!options.plot.empty()) {
    std::string plotError;
    if (!WritePlot(out, result.timeline, options.plot, &plotError)) {
      std::fprintf(stderr, "velt-play: %s\n", plotError.c_str());
      return kExitWrite;
    }
  }

  SummaryInput summary;
  summary.outPath = out;
  summary.plotPath = options.plot;
  summary.channelCount = options.channelCount;
  summary.outputRate = options.outputRate;
  summary.loadFailures = session->loadFailures();
  summary.stats = &result.stats;
  if (options.json) {
    std::fputs(SummaryJson(summary).c_str(), stdout);
  } else if (!options.quiet) {
    std::fputs(SummaryText(summary).c_str(), stdout);
  }
  return session->loadFailures() > 0 ? kExitContent : kExitDone;
}

}  // namespace velt_play
