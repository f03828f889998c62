// `velt-play play`: the files and the cue file rendered offline (or, with --live, played).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "player/cli/commands.h"
#include "host/utf8_path.h"
#include "player/cli/cue_file.h"
#include "player/live/live_output.h"
#include "player/live/live_play.h"
#include "player/cli/options.h"
#include "player/session/plot.h"
#include "player/session/progress.h"
#include "player/session/output_file.h"
#include "player/session/render.h"
#include "player/session/session.h"
#include "player/session/summary.h"
#include "player/session/wav_stream.h"
#include "player/cli/terminal.h"
#include "samples/sample.h"

namespace velt_play {
namespace {

// Hands back the exit code so that a caller can report and leave in a single return statement; the
// message goes to stderr, leaving stdout for results.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "velt-play: %s\n(velt-play --help lists the options)\n", message.c_str());
  return kExitUsage;
}

// The command line's files as sound lines and plays, under their own names (a file named twice
// with different options gets "#2" and so on).
void AddFiles(const PlayOptions& options, CueScript* script) {
  // Counts uses by the name as it stands in the options, so RunPlay must have rewritten paths to
  // names under the root before this runs.
  std::map<std::string, int> uses;
  for (const FileArgument& argument : options.files) {
    // A name not seen before starts at zero in the map, so its first use gives 1 and keeps the
    // plain name. For a.wav given twice, the labels are "a.wav" and "a.wav#2", while the file
    // stays a.wav for both.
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
    // The play is named after its label as well, so two uses of one file are separate plays with
    // their own start, pan and loop.
    play.name = label;
    play.sound = label;
    play.pan = argument.options.pan;
    play.flag = argument.options.loop;
    play.text = "play " + label;
    script->events.push_back(play);
  }
}

// Why a sound named for playing cannot be read as a file, or empty: a folder, a pipe or a device
// would be taken for a sound (a pipe blocks the reader for ever).
std::string NotAFile(const std::string& path) {
  namespace fs = std::filesystem;
  // The error_code overload reports a failure through the status instead of throwing. A path that
  // does not exist comes back as empty here, because a missing file is for the loading step to
  // report.
  std::error_code ec;
  // Links are followed, so a link is judged by what it points to.
  fs::file_status status = fs::status(velt_host::PathOf(path), ec);
  if (!fs::exists(status) || fs::is_regular_file(status)) return "";
  if (fs::is_directory(status)) return "is a folder: name the sound files in it (velt-play check takes folders)";
  return fs::is_fifo(status) ? "is a pipe, not a file" : "is a device, not a file";
}

// Every file this run reads: the cue file, the sounds, and the members of the play lists, so that
// no output is written over one of them.
std::vector<std::string> InputsOf(const PlayOptions& options, const CueScript& script, const FileNames& names) {
  // Built from the script and not from the options, so sounds that only the cue file names are
  // protected too. A file used by two sounds appears twice, which does no harm to a list that is
  // just searched for clashes.
  std::vector<std::string> inputs;
  if (!options.cues.empty()) inputs.push_back(options.cues);
  for (const CueSound& sound : script.sounds) {
    for (const std::string& file : FilesReadFor(names, sound.file)) inputs.push_back(file);
  }
  return inputs;
}

// True when some loaded sound holds audio (a play list counts once one member loaded).
bool AnythingPlayable(const HostSession& session) {
  for (const std::unique_ptr<LoadedSound>& sound : session.sounds()) {
    // A sound that failed to load can lack its host sound or its sample; both count as nothing to
    // play.
    const Sample* sample = sound->hostSound != nullptr ? sound->hostSound->sample : nullptr;
    if (sample == nullptr) continue;
    if (sample->kind == SAMPLE_DYNAMIC ? sample->memberCount > 0 : sample->channels > 0) return true;
  }
  return false;
}

}  // namespace

// Works in stages: parse, resolve names, build the script, check outputs, start the session, load,
// then play live or render. Mistakes that can be found from the arguments and the disk end with
// the usage code before an engine is started.
int RunPlay(const std::vector<std::string>& args) {
  PlayOptions options;
  std::string error;
  if (!ParsePlayOptions(args, &options, &error)) return UsageError(error);
  if (options.help) {
    std::fputs(PlayUsage().c_str(), stdout);
    return kExitDone;
  }
  if (options.version) {
    std::printf("%s\n", VersionText().c_str());
    return kExitDone;
  }
  // Comes after help and version, which need no files.
  if (options.files.empty() && options.cues.empty()) return UsageError("nothing to play: name sound files or --cues FILE");
  if (options.live && !options.plot.empty()) return UsageError("--plot pictures a render; it does not go with --live");
  if (!options.plot.empty() && !PlotAvailable()) {
    return UsageError("--plot is not in this build (cairo is not in the Windows build): render with the Linux velt-play");
  }

  // With an error code the test answers false instead of throwing, so a root that cannot be
  // examined is reported as no folder.
  std::error_code rootError;
  if (!options.root.empty() && !std::filesystem::is_directory(velt_host::PathOf(options.root), rootError)) {
    return UsageError("--root '" + options.root + "' is not a folder");
  }
  FileNames names(options.root);
  for (FileArgument& argument : options.files) {
    ResolvedName resolved = names.Resolve(argument.file);
    // Names are the game's, under --root; a path on disk is taken too, as its name under the root.
    std::error_code ec;
    if (resolved.path.empty() && !options.root.empty() && std::filesystem::is_regular_file(velt_host::PathOf(argument.file), ec)) {
      // Both sides are made canonical first, so links and ".." parts do not hide that a file lies
      // under the root. With root /g, the path /g/music/a.wav becomes music/a.wav.
      std::filesystem::path relative = std::filesystem::relative(std::filesystem::canonical(velt_host::PathOf(argument.file), ec),
                                                                 std::filesystem::canonical(velt_host::PathOf(options.root), ec), ec);
      // A relative path that begins with ".." leaves the root; such a file keeps its absolute path
      // as its name. Inside the root the generic form gives forward slashes on each platform.
      bool inside = !ec && !relative.empty() && relative.begin()->string() != "..";
      argument.file = inside ? relative.generic_u8string() : std::filesystem::absolute(velt_host::PathOf(argument.file), ec).u8string();
      // The new name is written back to the options, so the labels, the default output name and
      // the input list built later all use it.
      resolved = names.Resolve(argument.file);
    }
    std::string onDisk = resolved.path;
    // An unresolved name is still looked at where it would lie, so that a folder gets its own
    // message. Joining an absolute path to the root yields the absolute path itself.
    if (onDisk.empty()) onDisk = options.root.empty() ? argument.file : (velt_host::PathOf(options.root) / velt_host::PathOf(argument.file)).u8string();
    std::string why = NotAFile(onDisk);
    if (!why.empty()) return UsageError("'" + argument.file + "' " + why);
  }
  CueScript script;
  AddFiles(options, &script);
  // Stable, so files with the same start time keep their order on the command line.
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

  for (const CueSound& sound : script.sounds) {
    ResolvedName resolved = names.Resolve(sound.file);
    std::string why = resolved.path.empty() ? "" : NotAFile(resolved.path);
    if (why.empty()) continue;
    if (sound.line == 0) return UsageError("'" + sound.file + "' " + why);
    std::fprintf(stderr, "velt-play: %s:%d: the sound '%s' %s\n", options.cues.c_str(), sound.line, sound.file.c_str(),
                 why.c_str());
    return kExitUsage;
  }

  // Outputs nobody named go to the current folder (or --out-dir), never among the content.
  std::string out = options.out;
  // Output names are settled and checked before the session starts, so a refused name costs no
  // loading or rendering.
  if (!options.live) {
    if (out.empty()) {
      std::string first = options.files.empty() ? options.cues : options.files.front().file;
      out = DefaultOutputPath(options.outDir, DefaultOutName(first));
    }
    OutputRules rules;
    rules.force = options.force;
    // The same rules serve the WAV and the picture, so neither can replace a file this run reads.
    rules.inputs = InputsOf(options, script, names);
    std::string why;
    if (!CheckOutputPath(out, OutputKind::Wav, rules, &why)) return UsageError(why);
    if (!options.plot.empty()) {
      if (!CheckOutputPath(options.plot, OutputKind::Png, rules, &why)) return UsageError(why);
      // Neither file exists yet, so the path check alone would not notice this clash.
      if (options.plot == out) return UsageError("--plot and --out name the same file '" + out + "'");
    }
    // A WAV file counts its bytes in 32 bits: a longer render would not be a valid file.
    if (options.seconds >= 0.0 &&
        std::ceil(options.seconds * options.outputRate) > static_cast<double>(WavStream::kMaxFrames)) {
      // A frame is 4 bytes, two 16-bit channels. At 44100 Hz, 30000 s is 1,323,000,000 frames or
      // 5.292e9 bytes, shown as 5.3 GB. A negative length skips the test above.
      char message[256];
      std::snprintf(message, sizeof message,
                    "--seconds %g at %d Hz is %.1f GB of WAV, more than the 4 GiB a WAV file holds: at most %.0f s "
                    "at this rate (nothing was written)",
                    options.seconds, options.outputRate, options.seconds * options.outputRate * 4.0 / 1e9,
                    std::floor(static_cast<double>(WavStream::kMaxFrames) / options.outputRate));
      return UsageError(message);
    }
  }

  SessionConfig config;
  config.root = options.root;
  config.outputRate = options.outputRate;
  config.channelCount = options.channelCount;
  config.useSetActive = !options.noActive;
  config.seed = options.seed;
  config.verbose = options.verbose;
  // Declared before the session so that it is destroyed after it: the session is started with this
  // engine's functions.
  LiveEngine liveEngine;
  if (options.live) {
    if (!OpenLiveEngine(&liveEngine, &error)) {
      std::fprintf(stderr, "velt-play: %s\n", error.c_str());
      return kExitContent;
    }
    // Without --live these two keep the defaults of SessionConfig.
    config.getInterface = liveEngine.getInterface;
    config.getFunctionTable = liveEngine.getFunctionTable;
  }
  std::string startError;
  std::unique_ptr<HostSession> session = HostSession::Start(config, &startError);
  if (!session) {
    std::fprintf(stderr, "velt-play: %s\n", startError.c_str());
    return kExitContent;
  }
  // The result is not tested here: one sound that fails does not stop the others. Failures are
  // counted by the session and turn into the exit status at the end.
  LoadScriptSounds(*session, script);
  session->functions()->SetMasterVolume(options.masterVolume);
  // A script with no sounds at all passes, since nothing failed to load.
  if (!script.sounds.empty() && !AnythingPlayable(*session)) {
    std::fprintf(stderr, "velt-play: nothing could be loaded, so nothing was %s\n",
                 options.live ? "played" : ("rendered ('" + out + "' was not written)").c_str());
    return kExitContent;
  }

  // The live branch returns on each path, so the rendering below can rely on the checked output
  // name.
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
    // Printed even with --quiet, which silences just the summary.
    if (!played.problems.empty()) std::fputs(ProblemLines(played.problems, options.cues, "velt-play: not done: ").c_str(), stderr);
    return session->loadFailures() > 0 || !played.problems.empty() ? kExitContent : kExitDone;
  }

  ProgressBar bar(stderr, IsTerminal(stderr));
  RenderRequest request;
  request.seconds = options.seconds;
  request.loopCapSeconds = options.loopCapSeconds;
  request.outPath = out;
  // The bar is captured by reference and outlives the call to Render.
  request.progress = [&bar](double done, double total) { bar.Update(done, total); };
  RenderResult result = Render(*session, script, request);
  // Finished before the messages below, as they go to the same stream.
  bar.Finish();
  if (!result.ok) {
    std::fprintf(stderr, "velt-play: %s\n", result.error.c_str());
    // A failed write has its own exit code; other render failures count as usage errors.
    return result.writeFailed ? kExitWrite : kExitUsage;
  }
  if (result.stats.cappedForLoops) {
    std::fprintf(stderr,
                 "velt-play: only looping sounds were left: the render stops %.0f s after the last cue, at %.2f s "
                 "(--seconds sets another length)\n",
                 options.loopCapSeconds, result.stats.lengthSeconds);
  }

  // The picture is made from the WAV's path and the timeline, so it has to follow a successful
  // render. If it fails, the WAV stays.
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
  summary.cuesPath = options.cues;
  // The summary points into the result instead of copying, so the result must live until the text
  // is made.
  summary.problems = &result.timeline.problems;
  summary.channelCount = options.channelCount;
  summary.outputRate = options.outputRate;
  summary.loadFailures = session->loadFailures();
  summary.stats = &result.stats;
  // JSON is printed even with --quiet.
  if (options.json) {
    std::fputs(SummaryJson(summary).c_str(), stdout);
  } else if (!options.quiet) {
    std::fputs(SummaryText(summary).c_str(), stdout);
  }
  const std::vector<EventProblem>& problems = result.timeline.problems;
  if (!problems.empty() && (options.json || options.quiet)) {
    // The summary that names them is not on the terminal: what was not done still is.
    std::fputs(ProblemLines(problems, options.cues, "velt-play: not done: ").c_str(), stderr);
  }
  // A finished render still gives the content code when a sound did not load or an event was not
  // carried out.
  return session->loadFailures() > 0 || !problems.empty() ? kExitContent : kExitDone;
}

}  // namespace velt_play
