/*
 * Compares the ways of switching one play list to another by rendering each of them and measuring
 * the result. The command parses the options, checks the output names for all transitions, and
 * hands over to a loop that starts a new session per transition, builds a three-event script and
 * renders it. The timeline tells when each list is loud enough to hear, and the kept samples give
 * the level around the switch. The reports then become a table or JSON, and a refusal by the
 * engine decides the exit status. One transition table drives both the name check and the renders,
 * so their file names agree.
 */
#include "player/content/audition.h"
#include "host/utf8_path.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "player/cli/commands.h"
#include "player/cli/cue_file.h"
#include "player/content/loudness.h"
#include "player/cli/option_reader.h"
#include "player/cli/options.h"
#include "player/session/render.h"
#include "player/session/session.h"
#include "player/session/json_text.h"
#include "samples/sample.h"
#include "player/session/output_file.h"
#include "player/cli/names.h"

// The picture comes with the drawing library's build; without it --plot says so.
#if __has_include("player/session/plot.h")
#include "player/session/plot.h"
// Decides at compile time whether WritePlot is called; without it the picture's path is emptied
// and a message sent.
#define VELT_AUDITION_PLOT 1
#endif

namespace velt_play {
namespace {

namespace fs = std::filesystem;

// Below this channel volume the engine's volume law makes the buffer silent.
constexpr float kHeardVolume = 0.15f;
// Each grid point stands for this much time, so it is both the precision of the heard times and
// the unit in which overlap is summed.
constexpr double kGridSeconds = 0.001;
// At 44100 Hz a window is 2205 frames and a hop 441, so neighbouring windows share 40 ms and a
// short dip is not split between two of them.
constexpr double kLevelWindowSeconds = 0.050;
constexpr double kLevelHopSeconds = 0.010;
constexpr double kBeforeSeconds = 1.0;  // the level before the change is measured over this

// These labels name the sounds in the script and also begin the segment labels in the timeline,
// which is how the two lists are told apart.
const char* kListA = "A";
const char* kListB = "B";

// The name ends up in the file names, the event text and the reports, so it must be unique and fit
// for a file name.
struct TransitionKind {
  const char* name;
  std::uint32_t trans;
  double fadeSeconds;  // handed to the fader; 0 for a cut or a deferred switch
};

// Used twice: to check the output names before any render, and to make the renders. A row added
// here takes part in both, but the usage text lists the names by hand.
const TransitionKind kTransitions[] = {
    {"cut", kTransCut, 0.0},
    {"crossfade", kTransCrossfade, 1.0},
    {"long-crossfade", kTransLongCrossfade, 5.0},
    {"synced-crossfade", kTransCrossfade | kTransSync, 5.0},
    {"deferred", kTransDeferred, 0.0},
};

// The volume of a lane at a time, along the envelope's points.
float EnvelopeAt(const Lane& lane, double t) {
  // Needs the points in order of time. With volume 1.0 at 1 s and 0.0 at 2 s, t = 1.25 gives a
  // share of 0.25 and a volume of 0.75. Outside the points the nearest end's volume holds.
  const std::vector<EnvelopePoint>& e = lane.envelope;
  // A lane without an envelope counts as silent, so it is not heard.
  if (e.empty()) return 0.0f;
  if (t <= e.front().timeSeconds) return e.front().volume;
  for (std::size_t i = 1; i < e.size(); ++i) {
    // For two points at one time the earlier volume still holds at that time, and the jump shows
    // just after it.
    if (t <= e[i].timeSeconds) {
      double span = e[i].timeSeconds - e[i - 1].timeSeconds;
      double share = span > 0.0 ? (t - e[i - 1].timeSeconds) / span : 1.0;
      return static_cast<float>(e[i - 1].volume + share * (e[i].volume - e[i - 1].volume));
    }
  }
  return e.back().volume;
}

// True when a segment of the list (labelled "LIST: member") plays at t on a lane, loud enough to hear.
bool Heard(const Timeline& timeline, const std::string& list, double t) {
  // The colon and space belong to the prefix, so a longer list name that begins with the same
  // letter does not match.
  const std::string prefix = list + ": ";
  for (const Lane& lane : timeline.lanes) {
    for (const LaneSegment& s : lane.segments) {
      // The end is exclusive, so where one segment follows another directly, the shared moment
      // belongs to the later one.
      if (t < s.startSeconds || t >= s.endSeconds) continue;
      if (s.label.compare(0, prefix.size(), prefix) != 0) continue;
      // Continues to other segments and lanes when this one is too quiet, since the list may sound
      // on another channel during a fade.
      if (EnvelopeAt(lane, t) >= kHeardVolume) return true;
    }
  }
  return false;
}

// Gives the time to leave for a deferred switch, which has no fade length of its own. Anything but
// a play list gives 0.
double LongestMemberSeconds(const Sample* list) {
  double longest = 0.0;
  if (list == nullptr || list->kind != SAMPLE_DYNAMIC) return longest;
  for (std::int32_t i = 0; i < list->memberCount; ++i) {
    const Sample* m = list->members[i];
    // Skips members that are missing or have no format, which also keeps the division below from
    // having a zero divisor.
    if (m == nullptr || m->rate <= 0 || m->channels <= 0) continue;
    // The formula needs the size of 16-bit samples, so an Ogg member uses its PCM size and not
    // that of its compressed data.
    std::int64_t bytes = m->kind == SAMPLE_OGG ? m->pcmBytes : m->dataBytes;
    // Two bytes per sample: 882000 bytes of stereo at 44100 Hz are 882000 / 176400 = 5 s.
    longest = std::max(longest, static_cast<double>(bytes) / (m->rate * m->channels * 2.0));
  }
  return longest;
}

std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Why A cannot be switched to B at all, or empty: both must be play lists the engine loaded with
// members, and a cut must start on one of B's.
std::string WhyNotSwitchable(const HostSession& session, const AuditionOptions& options) {
  // Pairs each label with the name the user typed, so the message can show both. The pointers
  // refer to the caller's options and are used just during this call.
  const struct {
    const char* label;
    const std::string* name;
  } lists[] = {{kListA, &options.listA}, {kListB, &options.listB}};
  for (const auto& list : lists) {
    const LoadedSound* sound = session.Find(list.label);
    const Sample* sample = sound != nullptr && sound->hostSound != nullptr ? sound->hostSound->sample : nullptr;
    if (sample == nullptr || sample->kind != SAMPLE_DYNAMIC || sample->memberCount == 0) {
      return std::string(list.label) + " ('" + *list.name + "') loaded as no play list with members";
    }
  }
  // The loop above has returned for a missing sound or sample, so the chain can be followed
  // without tests here.
  const Sample* b = session.Find(kListB)->hostSound->sample;
  // Members count from 0: with three members, 2 is the last one allowed and 3 is refused. The test
  // runs for each transition, so a bad number is found in the first round, before any render.
  if (options.cutSegment >= b->memberCount) {
    return "--segment " + std::to_string(options.cutSegment) + ": B ('" + options.listB + "') has " +
           std::to_string(b->memberCount) + " member" + (b->memberCount == 1 ? "" : "s") + ", 0 to " +
           std::to_string(b->memberCount - 1) + "; a cut there would play nothing";
  }
  return std::string();
}

}  // namespace

// On failure the list comes back empty, even if earlier transitions succeeded, and the error holds
// the reason. The error pointer must not be null, as it is written without a test; the usage flag
// may be. That flag is set just for lists that cannot be switched, so the caller can tell a wrong
// argument from a failed run.
std::vector<TransitionReport> Audition(const AuditionOptions& options, std::string* error, bool* usageError) {
  std::vector<TransitionReport> reports;
  if (usageError != nullptr) *usageError = false;
  for (const TransitionKind& kind : kTransitions) {
    // A new session for each transition keeps the engine's state after one switch from affecting
    // the next measurement.
    SessionConfig config;
    config.root = options.root;
    config.outputRate = options.outputRate;
    config.messages = options.messages;
    std::unique_ptr<HostSession> session = HostSession::Start(config, error);
    if (!session) return {};

    CueScript script;
    script.sounds.push_back(CueSound{kListA, options.listA, velt_host::SoundSettings(), 0});
    script.sounds.push_back(CueSound{kListB, options.listB, velt_host::SoundSettings(), 0});
    // Here a loading failure ends the whole run, unlike in the play command, because a comparison
    // needs both lists.
    if (!LoadScriptSounds(*session, script)) {
      *error = "the play lists could not be loaded as the game would load them (velt-play check tells why)";
      return {};
    }
    const std::string notSwitchable = WhyNotSwitchable(*session, options);
    if (!notSwitchable.empty()) {
      *error = notSwitchable;
      if (usageError != nullptr) *usageError = true;
      return {};
    }
    const Sample* a = session->Find(kListA)->hostSound->sample;
    // A deferred switch may have to wait for a member of A to finish, so the longest one sets the
    // time allowed.
    double spanSeconds = kind.trans == kTransDeferred ? LongestMemberSeconds(a) : kind.fadeSeconds;

    CueEvent play;
    play.timeSeconds = 0.0;
    play.command = CueCommand::Play;
    // The switch below uses the same name, which ties it to what this play started.
    play.name = "music";
    play.sound = kListA;
    play.text = "play A as music";
    script.events.push_back(play);
    CueEvent change;
    change.timeSeconds = options.atSeconds;
    change.command = CueCommand::Switch;
    change.name = "music";
    change.sound = kListB;
    change.transition = kind.trans;
    // The chosen member applies to the cut alone; the other transitions ask for member 0.
    change.startSegment = kind.trans == kTransCut ? options.cutSegment : 0;
    // This text also identifies the switch among the timeline's problems after the render, so it
    // must differ from the other events' texts.
    change.text = std::string("switch music to B ") + kind.name;
    script.events.push_back(change);
    CueEvent end;
    // With --at 10 and --after 3, the crossfade ends at 10 + 1 + 3 = 14 s and the long crossfade
    // at 18 s. The three events are pushed in order of time, so no sort is needed.
    end.timeSeconds = options.atSeconds + spanSeconds + options.afterSeconds;
    end.command = CueCommand::End;
    end.text = "end";
    script.events.push_back(end);

    TransitionReport report;
    report.transition = kind.name;
    report.wavPath = options.outPrefix + "-" + kind.name + ".wav";
    std::vector<std::int16_t> frames;
    RenderRequest request;
    request.outPath = report.wavPath;
    // Asks for the samples in memory as well as in the file, so the levels can be measured without
    // reading the WAV back.
    request.keepFrames = &frames;
    RenderResult rendered = Render(*session, script, request);
    if (!rendered.ok) {
      *error = rendered.error;
      return {};
    }
    const Timeline& timeline = rendered.timeline;
    // Just the switch's own problem makes the transition refused. Rendering went on regardless, so
    // a refused one still has its WAV.
    for (const EventProblem& problem : timeline.problems) {
      if (problem.event != change.text) continue;
      report.refused = problem.reason;
      report.engineLog = problem.engineLog;
    }
    const double rate = static_cast<double>(timeline.outputRate);
    // Two 16-bit values, left and right, make one frame.
    const std::size_t frameCount = frames.size() / 2;

    // Who is heard when, on a 1 ms grid from the change on.
    double lastA = -1.0;
    // A negative time means not heard; the table and the JSON both test for zero or more.
    report.bFirstHeardSeconds = -1.0;
    // Starts at the switch, so what A did before it does not count.
    for (double t = options.atSeconds; t < timeline.lengthSeconds; t += kGridSeconds) {
      bool heardA = Heard(timeline, kListA, t);
      bool heardB = Heard(timeline, kListB, t);
      if (heardA) lastA = t;
      if (heardB && report.bFirstHeardSeconds < 0.0) report.bFirstHeardSeconds = t;
      // Each point where both sound adds 1 ms: 250 such points make 0.25 s.
      if (heardA && heardB) report.bothHeardSeconds += kGridSeconds;
    }
    // The level before the change, and the lowest one during it (until A is gone and B is in).
    std::size_t atFrame = static_cast<std::size_t>(options.atSeconds * rate);
    // Limited to the frames there are, so the start index cannot drop below zero for an early
    // switch. With --at 10 at 44100 Hz, the level is taken over frames 396900 to 441000.
    std::size_t beforeFrames = std::min(atFrame, static_cast<std::size_t>(kBeforeSeconds * rate));
    double before = RmsDbfs(frames.data(), atFrame - beforeFrames, beforeFrames, 2);
    // The change is done when B has come in and A has gone, whichever is later, plus one window.
    // With B first heard at 10.15 s and A last at 10.85 s, windows may start up to 10.90 s. If
    // neither is heard, this falls before the switch and nothing is measured.
    double changeEnd = std::max(report.bFirstHeardSeconds, lastA) + kLevelWindowSeconds;
    std::size_t window = static_cast<std::size_t>(kLevelWindowSeconds * rate);
    // At least one frame, or the loop would not move on.
    std::size_t hop = std::max<std::size_t>(1, static_cast<std::size_t>(kLevelHopSeconds * rate));
    double lowest = 0.0;
    bool measured = false;
    // A window must fit whole into the render; a shorter rest at the end is left out.
    for (std::size_t from = atFrame; from + window <= frameCount && static_cast<double>(from) / rate <= changeEnd; from += hop) {
      // Relative to the level before the switch, so -6 means 6 dB quieter and a positive value
      // louder.
      double level = RmsDbfs(frames.data(), from, window, 2) - before;
      // The first window is taken whatever its level, so the lowest value can be above zero when
      // the change was louder throughout.
      if (!measured || level < lowest) lowest = level;
      measured = true;
    }
    report.measured = measured;
    report.lowestLevelDb = measured ? lowest : 0.0;
    // A dip that rounds to 0.0 dB in the table is none.
    report.dipped = measured && lowest <= -0.05;
    // Stays 0 without a dip, while the lowest level above keeps the measured number.
    report.deepestDipDb = report.dipped ? lowest : 0.0;
    report.levelBeforeDbfs = before;

    if (options.plot) {
      report.pngPath = options.outPrefix + "-" + kind.name + ".png";
#ifdef VELT_AUDITION_PLOT
      std::string why;
      // A picture that fails does not end the run: its path is emptied, which the reports show as
      // no picture, and the reason goes to the session's messages.
      if (!WritePlot(report.wavPath, timeline, report.pngPath, &why)) {
        report.pngPath.clear();
        session->Message(why);
      }
#else
      report.pngPath.clear();
      session->Message("--plot: this build of velt-play draws no pictures");
#endif
    }
    reports.push_back(report);
  }
  return reports;
}

// Rows are collected first, because the column widths depend on all of them; then come the aligned
// rows, the refusals and a note on the terms.
std::string FormatAuditionTable(const std::vector<TransitionReport>& reports, double atSeconds) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"TRANSITION", "B HEARD AT", "AFTER SWITCH", "BOTH HEARD", "DEEPEST DIP", "WAV"});
  for (const TransitionReport& r : reports) {
    const bool heard = r.bFirstHeardSeconds >= 0.0;
    // The picture's path shares the last column with the WAV's, so the number of columns does not
    // depend on --plot.
    const std::string wav = r.wavPath + (r.pngPath.empty() ? "" : " " + r.pngPath);
    if (!r.refused.empty()) {
      // Must have as many cells as the heading, since the widths are looked up by column. The
      // measurements are left out, as no change took place.
      rows.push_back({r.transition, "refused", "-", "-", "-", wav});
      continue;
    }
    rows.push_back({r.transition, heard ? Fixed(r.bFirstHeardSeconds, 3) + " s" : "never",
                    heard ? Fixed(r.bFirstHeardSeconds - atSeconds, 3) + " s" : "-", Fixed(r.bothHeardSeconds, 3) + " s",
                    !r.measured ? "-" : r.dipped ? Fixed(r.deepestDipDb, 1) + " dB" : "no dip", wav});
  }
  // Sized by the heading, which is itself one of the rows, so no column is narrower than its
  // title.
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::ostringstream out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string pad(widths[i] - row[i].size(), ' ');
      // The first and last columns are aligned left and the ones between right, so that numbers
      // line up. The last gets no padding, which keeps spaces off the line ends.
      if (i == 0 || i + 1 == row.size()) {
        out << row[i] << (i + 1 < row.size() ? pad : "");
      } else {
        out << pad << row[i];
      }
      if (i + 1 < row.size()) out << "  ";
    }
    out << "\n";
  }
  bool anyRefused = false;
  for (const TransitionReport& r : reports) {
    if (r.refused.empty()) continue;
    // One blank line separates the refusals from the table, and none appears when nothing was
    // refused.
    if (!anyRefused) out << "\n";
    anyRefused = true;
    out << r.transition << ": refused: " << r.refused;
    if (!r.engineLog.empty()) out << " (the engine's log: \"" << r.engineLog << "\")";
    out << "\n";
  }
  out << "\nB heard: its channel's volume at 0.15 or more (below it the engine plays it silent). The dip is the lowest\n"
         "50 ms level from the switch until the change is done, against the level of the second before the switch;\n"
         "no dip: it never fell below that level.\n";
  return out.str();
}

// Keeps the same keys in each transition: a value that does not apply is null, and why_null gives
// the reason under the same key. The ordered type writes keys in the order they are set here.
std::string FormatAuditionJson(const std::vector<TransitionReport>& reports, const AuditionOptions& options) {
  using Json = nlohmann::ordered_json;
  Json json;
  json["a"] = JsonText(options.listA);
  json["b"] = JsonText(options.listB);
  json["at_seconds"] = Rounded(options.atSeconds, 3);
  json["cut_segment"] = options.cutSegment;
  json["rate"] = options.outputRate;
  Json transitions = Json::array();
  for (const TransitionReport& r : reports) {
    Json item;
    Json whyNull = Json::object();  // for each value that is null, why
    item["transition"] = r.transition;
    item["wav"] = JsonText(r.wavPath);
    item["png"] = r.pngPath.empty() ? Json(nullptr) : Json(JsonText(r.pngPath));
    // An empty path has two causes, and whether --plot was given tells them apart.
    if (r.pngPath.empty()) whyNull["png"] = options.plot ? "the picture could not be drawn" : "no --plot";
    item["refused"] = r.refused.empty() ? Json(nullptr) : Json(JsonText(r.refused));
    item["engine_log"] = r.engineLog.empty() ? Json(nullptr) : Json(JsonText(r.engineLog));
    const bool heard = r.bFirstHeardSeconds >= 0.0;
    item["b_first_heard_seconds"] = heard ? Json(Rounded(r.bFirstHeardSeconds, 3)) : Json(nullptr);
    item["b_heard_after_switch_seconds"] = heard ? Json(Rounded(r.bFirstHeardSeconds - options.atSeconds, 3)) : Json(nullptr);
    if (!heard) {
      // The refusal is named first, because B not being heard is then just its result.
      const std::string why = !r.refused.empty() ? "the engine refused the switch" : "B's volume never reached 0.15";
      whyNull["b_first_heard_seconds"] = why;
      whyNull["b_heard_after_switch_seconds"] = why;
    }
    item["both_heard_seconds"] = Rounded(r.bothHeardSeconds, 3);
    // A refused switch made no change to measure.
    const bool changed = r.refused.empty();
    // A transition can have a lowest level and yet no dip: if the quietest window is 0.3 dB above
    // the earlier level, the dip is null and the lowest level is 0.3.
    item["deepest_dip_db"] = changed && r.dipped ? Json(Rounded(r.deepestDipDb, 2)) : Json(nullptr);
    item["lowest_level_db"] = changed && r.measured ? Json(Rounded(r.lowestLevelDb, 2)) : Json(nullptr);
    // The reasons are tried from the most basic on: refused, not measured, no dip. In the last
    // case the lowest level has a value and needs no reason.
    if (!changed) {
      whyNull["deepest_dip_db"] = "the engine refused the switch";
      whyNull["lowest_level_db"] = "the engine refused the switch";
    } else if (!r.measured) {
      whyNull["deepest_dip_db"] = "the render ended before a 50 ms level could be measured";
      whyNull["lowest_level_db"] = "the render ended before a 50 ms level could be measured";
    } else if (!r.dipped) {
      whyNull["deepest_dip_db"] = "no dip: the level never fell below the second before the switch";
    }
    // The level of silence has no number of decibels.
    item["level_before_dbfs"] = r.levelBeforeDbfs > -120.0 ? Json(Rounded(r.levelBeforeDbfs, 2)) : Json(nullptr);
    // Written as the exact opposite of the test above, so the reason is present whenever the value
    // is null, even for a level that is not a number.
    if (!(r.levelBeforeDbfs > -120.0)) whyNull["level_before_dbfs"] = "silence before the switch";
    // Present even when empty, so a reader of the JSON need not test for the key.
    item["why_null"] = whyNull;
    transitions.push_back(item);
  }
  json["transitions"] = transitions;
  return JsonDump(json, 2) + "\n";
}

// The transition names, limits and defaults are plain text here and must be changed along with the
// code that sets them.
std::string AuditionUsage() {
  return "usage: velt-play audition [options] A.mpl B.mpl --at SECONDS\n"
         "Plays A and, at SECONDS, switches it to B in each way the engine offers (cut, crossfade, long-crossfade,\n"
         "synced-crossfade, deferred), one render each, and tells for each when B was first heard, how long both were\n"
         "heard together and the deepest level dip during the change.\n"
         "\n"
         "  --at SECONDS      when the switch happens (needed; 1 s at the earliest, as the dip is measured\n"
         "                    against the second before it)\n"
         "  --root DIR        names are resolved from DIR, as the game resolves them (default: the current folder)\n"
         "  --out PREFIX      the renders are PREFIX-cut.wav and so on (default: A's name without .mpl + .audition,\n"
         "                    in the current folder or --out-dir)\n"
         "  --out-dir DIR     where the renders go when --out is not given (default: the current folder)\n"
         "  --force, -y       write over existing renders (never over an input)\n"
         "  --after SECONDS   how long each render goes on after the change is done (default 3)\n"
         "  --segment N       the member of B a cut starts at (default 0)\n"
         "  --rate HZ         output rate (default 44100)\n"
         "  --plot            a PNG beside each render\n"
         "  --json            the table as JSON\n"
         "  --quiet           no table, no messages\n"
         "  --verbose         also say where the renders go\n"
         "  --help, -h        this text\n"
         "Every option takes its value as the next word or after '='. The renders and pictures follow velt-play's\n"
         "output rules: never over an input or another format's name, never over an existing file without --force.\n"
         "\n"
         "Exit status: 0 every transition made, 1 the engine refused one (its row says why), or the lists did\n"
         "not load; 2 usage error (also A or B no play list with members, --segment past B's last member, or a\n"
         "refused output); 3 a render could not be written (nothing is left under its name).\n";
}

// Checks go from cheap to costly: words, then names, then output paths, then the renders. Usage
// errors return the usage code on the way; after the run the status depends on the reports.
int RunAudition(const std::vector<std::string>& args) {
  AuditionOptions options;
  std::vector<std::string> lists;
  bool json = false;
  bool atGiven = false;
  bool force = false;
  bool quiet = false;
  bool verbose = false;
  std::string outDir;
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velt-play audition: %s\n(velt-play audition --help lists the options)\n", message.c_str());
    return kExitUsage;
  };
  // The long names given to the reader. The branches below handle these and the short forms -h and
  // -y.
  static const std::vector<std::string> known = {"--at",   "--after",   "--segment", "--rate",  "--root",
                                                 "--out",  "--out-dir", "--force",   "--plot",  "--json",
                                                 "--quiet", "--verbose", "--help"};
  OptionReader words(args, known);
  while (words.Next()) {
    if (words.AtOperand()) {
      // Lists may stand before, between or after the options; their number is checked when all
      // words are read.
      lists.push_back(words.Word());
      continue;
    }
    bool ok = true;
    double seconds = 0.0;
    if (words.Is("--help") || words.Is("-h")) {
      // Acts as soon as it is reached, so an error in an earlier word is reported instead.
      std::fputs(AuditionUsage().c_str(), stdout);
      return kExitDone;
    } else if (words.Is("--json")) {
      ok = words.Flag(&json);
    } else if (words.Is("--plot")) {
      ok = words.Flag(&options.plot);
    } else if (words.Is("--force") || words.Is("-y")) {
      ok = words.Flag(&force);
    } else if (words.Is("--quiet")) {
      ok = words.Flag(&quiet);
    } else if (words.Is("--verbose")) {
      ok = words.Flag(&verbose);
    } else if (words.Is("--at") || words.Is("--after")) {
      // Both options share one range. The value is stored before the result is tested, but a
      // failed read returns below before anything uses it.
      ok = words.Number("seconds", 0.0, 3600.0, &seconds);
      (words.Is("--at") ? options.atSeconds : options.afterSeconds) = seconds;
      // Remembers that --at was given, so "--at 0" gets the message about the earliest time and
      // not the one about a missing option.
      atGiven = atGiven || words.Is("--at");
    } else if (words.Is("--segment")) {
      // This is just the outer limit; how many members B has is known after loading, when the
      // switch is checked.
      ok = words.Whole("a member", 0, 63, &options.cutSegment);
    } else if (words.Is("--rate")) {
      ok = words.Whole("an output rate in Hz", 8000, 192000, &options.outputRate);
    } else if (words.Is("--root")) {
      ok = words.Text("a folder", &options.root);
    } else if (words.Is("--out")) {
      ok = words.Text("a prefix", &options.outPrefix);
    } else if (words.Is("--out-dir")) {
      ok = words.Text("a folder", &outDir);
    } else {
      ok = words.Unknown();
    }
    if (!ok) return usage(words.Error());
  }
  std::error_code rootError;
  if (!options.root.empty() && !fs::is_directory(velt_host::PathOf(options.root), rootError)) return usage("--root '" + options.root + "' is not a folder");
  if (lists.size() != 2) return usage("name two play lists, A and B");
  if (!atGiven) return usage("--at SECONDS is needed: when to switch from A to B");
  if (options.atSeconds < kAuditionEarliestSwitchSeconds) {
    return usage("--at " + Fixed(options.atSeconds, 3) + ": the switch must come 1 s in at the earliest, since the dip is "
                 "measured against the second before it");
  }
  for (std::size_t i = 0; i < 2; ++i) {
    // The engine switches a channel from one play list to another only; the plug-in takes ".mpl" in lower case.
    const std::string& name = lists[i];
    // The length is tested first, because subtracting 4 from a shorter name's size would wrap
    // round. The comparison respects case, so "A.MPL" is refused.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".mpl") != 0) {
      return usage(std::string(i == 0 ? "A" : "B") + " ('" + name +
                   "') is not a play list (.mpl): audition switches one play list to another");
    }
  }
  options.listA = lists[0];
  options.listB = lists[1];
  // Renders nobody named go to the current folder (or --out-dir), never among the content.
  if (options.outPrefix.empty()) options.outPrefix = DefaultOutputPath(outDir, velt_host::PathOf(lists[0]).stem().u8string() + ".audition");
  {
    // All names are checked before the first render, up to ten with pictures, so a clash on the
    // last transition does not show up after four finished renders.
    OutputRules rules;
    rules.force = force;
    FileNames names(options.root);
    for (const std::string& list : lists) {
      for (const std::string& file : FilesReadFor(names, list)) rules.inputs.push_back(file);
    }
    std::string why;
    for (const TransitionKind& kind : kTransitions) {
      // Must be put together just as in Audition, or the names checked would not be the names
      // written.
      const std::string stem = options.outPrefix + "-" + kind.name;
      if (!CheckOutputPath(stem + ".wav", OutputKind::Wav, rules, &why)) return usage(why);
      if (options.plot && !CheckOutputPath(stem + ".png", OutputKind::Png, rules, &why)) return usage(why);
    }
  }
  // Without a stream for messages, --verbose has no effect either, so --quiet wins when both are
  // given.
  if (quiet) options.messages = nullptr;
  if (verbose && options.messages != nullptr) {
    std::fprintf(options.messages, "velt-play audition: the renders are %s-TRANSITION.wav\n", options.outPrefix.c_str());
  }
  std::string error;
  bool notSwitchable = false;
  std::vector<TransitionReport> reports = Audition(options, &error, &notSwitchable);
  // The transition table is not empty, so an empty list can just mean failure.
  if (reports.empty()) {
    if (notSwitchable) return usage(error);
    // What is left is a failure to start, load or render. The search at position 0 below tests how
    // the message begins, so the wording of write errors decides between the two exit codes and
    // must not change alone.
    std::fprintf(stderr, "velt-play audition: %s\n", error.c_str());
    // Every output's write failure is told as "cannot write 'NAME': why".
    return error.rfind("cannot write '", 0) == 0 ? kExitWrite : kExitContent;
  }
  if (json || !quiet) {
    std::fputs((json ? FormatAuditionJson(reports, options) : FormatAuditionTable(reports, options.atSeconds)).c_str(),
               stdout);
  }
  bool refused = false;
  for (const TransitionReport& r : reports) {
    if (r.refused.empty()) continue;
    refused = true;
    // The table shows refusals itself; with --json they go to stderr too, for a person watching.
    // With --quiet alone the exit status is the one sign.
    if (json) std::fprintf(stderr, "velt-play audition: %s: refused: %s\n", r.transition.c_str(), r.refused.c_str());
  }
  return refused ? kExitContent : kExitDone;
}

}  // namespace velt_play
