#include "player/content/audition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "player/cli/commands.h"
#include "player/cli/cue_file.h"
#include "player/content/loudness.h"
#include "player/cli/options.h"
#include "player/session/render.h"
#include "player/session/session.h"
#include "samples/sample.h"

// The picture comes with the drawing library's build; without it --plot says so.
#if __has_include("player/session/plot.h")
#include "player/session/plot.h"
#define VELT_AUDITION_PLOT 1
#endif

namespace velt_play {
namespace {

namespace fs = std::filesystem;

// Below this channel volume the engine's volume law makes the buffer silent.
constexpr float kHeardVolume = 0.15f;
constexpr double kGridSeconds = 0.001;
constexpr double kLevelWindowSeconds = 0.050;
constexpr double kLevelHopSeconds = 0.010;
constexpr double kBeforeSeconds = 1.0;  // the level before the change is measured over this

const char* kListA = "A";
const char* kListB = "B";

struct TransitionKind {
  const char* name;
  std::uint32_t trans;
  double fadeSeconds;  // handed to the fader; 0 for a cut or a deferred switch
};

const TransitionKind kTransitions[] = {
    {"cut", kTransCut, 0.0},
    {"crossfade", kTransCrossfade, 1.0},
    {"long-crossfade", kTransLongCrossfade, 5.0},
    {"synced-crossfade", kTransCrossfade | kTransSync, 5.0},
    {"deferred", kTransDeferred, 0.0},
};

// The volume of a lane at a time, along the envelope's points.
float EnvelopeAt(const Lane& lane, double t) {
  const std::vector<EnvelopePoint>& e = lane.envelope;
  if (e.empty()) return 0.0f;
  if (t <= e.front().timeSeconds) return e.front().volume;
  for (std::size_t i = 1; i < e.size(); ++i) {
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
  const std::string prefix = list + ": ";
  for (const Lane& lane : timeline.lanes) {
    for (const LaneSegment& s : lane.segments) {
      if (t < s.startSeconds || t >= s.endSeconds) continue;
      if (s.label.compare(0, prefix.size(), prefix) != 0) continue;
      if (EnvelopeAt(lane, t) >= kHeardVolume) return true;
    }
  }
  return false;
}

double LongestMemberSeconds(const Sample* list) {
  double longest = 0.0;
  if (list == nullptr || list->kind != SAMPLE_DYNAMIC) return longest;
  for (std::int32_t i = 0; i < list->memberCount; ++i) {
    const Sample* m = list->members[i];
    if (m == nullptr || m->rate <= 0 || m->channels <= 0) continue;
    std::int64_t bytes = m->kind == SAMPLE_OGG ? m->pcmBytes : m->dataBytes;
    longest = std::max(longest, static_cast<double>(bytes) / (m->rate * m->channels * 2.0));
  }
  return longest;
}

std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

std::vector<TransitionReport> Audition(const AuditionOptions& options, std::string* error) {
  std::vector<TransitionReport> reports;
  for (const TransitionKind& kind : kTransitions) {
    SessionConfig config;
    config.root = options.root;
    config.outputRate = options.outputRate;
    config.messages = options.messages;
    std::unique_ptr<HostSession> session = HostSession::Start(config, error);
    if (!session) return {};

    CueScript script;
    script.sounds.push_back(CueSound{kListA, options.listA, velt_host::SoundSettings(), 0});
    script.sounds.push_back(CueSound{kListB, options.listB, velt_host::SoundSettings(), 0});
    if (!LoadScriptSounds(*session, script)) {
      *error = "the play lists could not be loaded as the game would load them (velt-play check tells why)";
      return {};
    }
    const Sample* a = session->Find(kListA)->hostSound->sample;
    double spanSeconds = kind.trans == kTransDeferred ? LongestMemberSeconds(a) : kind.fadeSeconds;

    CueEvent play;
    play.timeSeconds = 0.0;
    play.command = CueCommand::Play;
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
    change.startSegment = kind.trans == kTransCut ? options.cutSegment : 0;
    change.text = std::string("switch music to B ") + kind.name;
    script.events.push_back(change);
    CueEvent end;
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
    request.keepFrames = &frames;
    RenderResult rendered = Render(*session, script, request);
    if (!rendered.ok) {
      *error = rendered.error;
      return {};
    }
    const Timeline& timeline = rendered.timeline;
    const double rate = static_cast<double>(timeline.outputRate);
    const std::size_t frameCount = frames.size() / 2;

    // Who is heard when, on a 1 ms grid from the change on.
    double lastA = -1.0;
    report.bFirstHeardSeconds = -1.0;
    for (double t = options.atSeconds; t < timeline.lengthSeconds; t += kGridSeconds) {
      bool heardA = Heard(timeline, kListA, t);
      bool heardB = Heard(timeline, kListB, t);
      if (heardA) lastA = t;
      if (heardB && report.bFirstHeardSeconds < 0.0) report.bFirstHeardSeconds = t;
      if (heardA && heardB) report.bothHeardSeconds += kGridSeconds;
    }
    // The level before the change, and the lowest one during it (until A is gone and B is in).
    std::size_t atFrame = static_cast<std::size_t>(options.atSeconds * rate);
    std::size_t beforeFrames = std::min(atFrame, static_cast<std::size_t>(kBeforeSeconds * rate));
    double before = RmsDbfs(frames.data(), atFrame - beforeFrames, beforeFrames, 2);
    double changeEnd = std::max(report.bFirstHeardSeconds, lastA) + kLevelWindowSeconds;
    std::size_t window = static_cast<std::size_t>(kLevelWindowSeconds * rate);
    std::size_t hop = std::max<std::size_t>(1, static_cast<std::size_t>(kLevelHopSeconds * rate));
    double lowest = 0.0;
    bool measured = false;
    for (std::size_t from = atFrame; from + window <= frameCount && static_cast<double>(from) / rate <= changeEnd; from += hop) {
      double level = RmsDbfs(frames.data(), from, window, 2) - before;
      if (!measured || level < lowest) lowest = level;
      measured = true;
    }
    report.deepestDipDb = measured ? lowest : 0.0;
    report.levelBeforeDbfs = before;

    if (options.plot) {
      report.pngPath = options.outPrefix + "-" + kind.name + ".png";
#ifdef VELT_AUDITION_PLOT
      std::string why;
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

std::string FormatAuditionTable(const std::vector<TransitionReport>& reports, double atSeconds) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"TRANSITION", "B HEARD AT", "AFTER SWITCH", "BOTH HEARD", "DEEPEST DIP", "WAV"});
  for (const TransitionReport& r : reports) {
    bool heard = r.bFirstHeardSeconds >= 0.0;
    rows.push_back({r.transition, heard ? Fixed(r.bFirstHeardSeconds, 3) + " s" : "never",
                    heard ? Fixed(r.bFirstHeardSeconds - atSeconds, 3) + " s" : "-", Fixed(r.bothHeardSeconds, 3) + " s",
                    Fixed(r.deepestDipDb, 1) + " dB", r.wavPath + (r.pngPath.empty() ? "" : " " + r.pngPath)});
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::ostringstream out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string pad(widths[i] - row[i].size(), ' ');
      if (i == 0 || i + 1 == row.size()) {
        out << row[i] << (i + 1 < row.size() ? pad : "");
      } else {
        out << pad << row[i];
      }
      if (i + 1 < row.size()) out << "  ";
    }
    out << "\n";
  }
  out << "\nB heard: its channel's volume at 0.15 or more (below it the engine plays it silent). The dip is the lowest\n"
         "50 ms level from the switch until the change is done, against the level of the second before the switch.\n";
  return out.str();
}

std::string FormatAuditionJson(const std::vector<TransitionReport>& reports, double atSeconds) {
  std::ostringstream out;
  out << "{\n  \"at_seconds\": " << Fixed(atSeconds, 3) << ",\n  \"transitions\": [";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const TransitionReport& r = reports[i];
    out << (i == 0 ? "\n" : ",\n") << "    {\"transition\": \"" << r.transition << "\", \"b_first_heard_seconds\": "
        << (r.bFirstHeardSeconds >= 0.0 ? Fixed(r.bFirstHeardSeconds, 3) : "null") << ", \"both_heard_seconds\": "
        << Fixed(r.bothHeardSeconds, 3) << ", \"deepest_dip_db\": " << Fixed(r.deepestDipDb, 2)
        << ", \"level_before_dbfs\": " << Fixed(r.levelBeforeDbfs, 2) << "}";
  }
  out << "\n  ]\n}\n";
  return out.str();
}

std::string AuditionUsage() {
  return "usage: velt-play audition [options] A.mpl B.mpl --at SECONDS\n"
         "Plays A and, at SECONDS, switches it to B in each way the engine offers (cut, crossfade, long-crossfade,\n"
         "synced-crossfade, deferred), one render each, and tells for each when B was first heard, how long both were\n"
         "heard together and the deepest level dip during the change.\n"
         "\n"
         "  --at SECONDS      when the switch happens (needed)\n"
         "  --root DIR        names are resolved from DIR, as the game resolves them (default: the current folder)\n"
         "  --out PREFIX      the renders are PREFIX-cut.wav and so on (default: A's name without .mpl + .audition)\n"
         "  --after SECONDS   how long each render goes on after the change is done (default 3)\n"
         "  --segment N       the member of B a cut starts at (default 0)\n"
         "  --rate HZ         output rate (default 44100)\n"
         "  --plot            a PNG beside each render\n"
         "  --json            the table as JSON\n";
}

int RunAudition(const std::vector<std::string>& args) {
  AuditionOptions options;
  std::vector<std::string> lists;
  bool json = false;
  bool atGiven = false;
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velt-play audition: %s\n(velt-play audition --help lists the options)\n", message.c_str());
    return kExitUsage;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    auto take = [&]() {
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    double number = 0.0;
    std::int32_t whole = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(AuditionUsage().c_str(), stdout);
      return kExitDone;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--plot") {
      options.plot = true;
    } else if (arg == "--at" || arg == "--after") {
      if (!take() || !ParseDouble(value, &number) || number < 0.0 || number > 3600.0) {
        return usage(arg + " needs seconds from 0 to 3600");
      }
      (arg == "--at" ? options.atSeconds : options.afterSeconds) = number;
      atGiven = atGiven || arg == "--at";
    } else if (arg == "--segment") {
      if (!take() || !ParseInt32(value, &whole) || whole < 0 || whole > 63) return usage("--segment needs a member from 0 to 63");
      options.cutSegment = whole;
    } else if (arg == "--rate") {
      if (!take() || !ParseInt32(value, &whole) || whole < 8000 || whole > 192000) return usage("--rate needs 8000 to 192000 Hz");
      options.outputRate = whole;
    } else if (arg == "--root") {
      if (!take()) return usage("--root needs a folder");
      options.root = value;
    } else if (arg == "--out") {
      if (!take() || value.empty()) return usage("--out needs a prefix");
      options.outPrefix = value;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage("unknown option '" + arg + "'");
    } else {
      lists.push_back(arg);
    }
  }
  if (lists.size() != 2) return usage("name two play lists, A and B");
  if (!atGiven) return usage("--at SECONDS is needed: when to switch from A to B");
  options.listA = lists[0];
  options.listB = lists[1];
  if (options.outPrefix.empty()) {
    fs::path a = options.root.empty() ? fs::path(lists[0]) : fs::path(options.root) / lists[0];
    options.outPrefix = (a.parent_path() / a.stem()).string() + ".audition";
  }
  std::string error;
  std::vector<TransitionReport> reports = Audition(options, &error);
  if (reports.empty()) {
    std::fprintf(stderr, "velt-play audition: %s\n", error.c_str());
    return kExitContent;
  }
  std::fputs((json ? FormatAuditionJson(reports, options.atSeconds) : FormatAuditionTable(reports, options.atSeconds)).c_str(),
             stdout);
  return kExitDone;
}

}  // namespace velt_play
