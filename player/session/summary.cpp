/*
 * Turns the figures of a finished render into an indented text for a person and a JSON object for
 * a program. Both forms read the same SummaryInput, whose stats pointer must be set, while
 * problems may be null. The text drops optional lines that have nothing to tell; the JSON keeps
 * its keys and writes null or zero instead. Speed comes from one shared helper, and no state is
 * kept between calls, so the two can be made in either order.
 */
#include "player/session/summary.h"

#include "player/session/json_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

namespace velt_play {
namespace {

using Json = nlohmann::ordered_json;

// The buffer bounds the result at 63 characters; snprintf cuts a longer number instead of
// overrunning.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A peak that is not finite, as the logarithm of zero gives, reads as "silence" instead of "-inf
// dBFS".
std::string Dbfs(const RenderStats& stats) {
  return std::isfinite(stats.peakDbfs) ? Fixed(stats.peakDbfs, 1) + " dBFS" : std::string("silence");
}

// Audio seconds per second of work: 60 s rendered in 0.5 s gives 120. An unmeasured or zero wall
// time gives 0 instead of dividing by zero.
double SpeedOf(const RenderStats& stats) {
  return stats.wallSeconds > 0.0 ? stats.lengthSeconds / stats.wallSeconds : 0.0;
}

std::string WhereOf(const EventProblem& problem, const std::string& cuesPath) {
  if (problem.line <= 0) return "command line";
  return (cuesPath.empty() ? std::string("line ") : cuesPath + ":") + std::to_string(problem.line);
}

}  // namespace

std::string ProblemLines(const std::vector<EventProblem>& problems, const std::string& cuesPath,
                         const std::string& indent) {
  std::string out;
  for (const EventProblem& p : problems) {
    out += indent + WhereOf(p, cuesPath) + " at " + Fixed(p.timeSeconds, 3) + " s: " + p.event + ": " + p.reason;
    // Some reasons already quote the engine's log line, so it is added only when the reason does
    // not contain it.
    if (!p.engineLog.empty() && p.reason.find(p.engineLog) == std::string::npos) {
      out += " (the engine's log: \"" + p.engineLog + "\")";
    }
    out += "\n";
  }
  return out;
}

std::string SummaryText(const SummaryInput& input) {
  const RenderStats& s = *input.stats;
  std::ostringstream out;
  out << "rendered " << Fixed(s.lengthSeconds, 2) << " s";
  if (!input.outPath.empty()) out << " to " << input.outPath;
  // Two significant figures at least, so a render slower than real time is not "0x".
  const double speed = SpeedOf(s);
  // A speed of 123.4 prints as "123x", 12.34 as "12.3x" and 0.456 as "0.46x".
  out << " in " << Fixed(s.wallSeconds, 2) << " s (" << Fixed(speed, speed >= 100.0 ? 0 : speed >= 10.0 ? 1 : 2)
      << "x real time)\n";
  if (!input.plotPath.empty()) out << "  picture               " << input.plotPath << "\n";
  out << "  channels used at most " << s.channelsUsedMax << " of " << input.channelCount << "\n";
  out << "  peak level            " << Dbfs(s) << "\n";
  out << "  samples clipped       " << s.clippedSamples << "\n";
  out << "  underruns             " << s.underruns << "\n";
  if (s.playsRefused > 0) out << "  plays refused         " << s.playsRefused << " (instance limit or no free channel)\n";
  if (input.loadFailures > 0) out << "  not loaded            " << input.loadFailures << "\n";
  if (s.cappedForLoops) out << "  stopped for loops     only looping sounds were left (--seconds sets a length)\n";
  if (input.problems != nullptr && !input.problems->empty()) {
    out << "  not done              " << input.problems->size()
        << " event" << (input.problems->size() == 1 ? "" : "s") << " refused by the engine or without effect:\n";
    out << ProblemLines(*input.problems, input.cuesPath, "    ");
  }
  return out.str();
}

std::string SummaryJson(const SummaryInput& input) {
  const RenderStats& s = *input.stats;
  Json json;
  // ordered_json writes keys in the order they are assigned here, not sorted by name.
  json["out"] = input.outPath.empty() ? Json(nullptr) : Json(JsonText(input.outPath));
  json["plot"] = input.plotPath.empty() ? Json(nullptr) : Json(JsonText(input.plotPath));
  json["cues"] = input.cuesPath.empty() ? Json(nullptr) : Json(JsonText(input.cuesPath));
  json["seconds"] = Rounded(s.lengthSeconds, 6);
  json["frames"] = s.frames;
  json["rate"] = input.outputRate;
  json["channel_count"] = input.channelCount;
  json["channels_used_max"] = s.channelsUsedMax;
  // A silent render has no peak level in dBFS.
  json["peak_dbfs"] = std::isfinite(s.peakDbfs) ? Json(Rounded(s.peakDbfs, 2)) : Json(nullptr);
  json["peak_sample"] = s.peakSample;
  json["clipped_samples"] = s.clippedSamples;
  json["underruns"] = s.underruns;
  json["plays_refused"] = s.playsRefused;
  json["load_failures"] = input.loadFailures;
  json["capped_for_loops"] = s.cappedForLoops;
  json["render_seconds"] = Rounded(s.wallSeconds, 4);
  json["speed_x_real_time"] = Rounded(SpeedOf(s), 1);
  // Starts as an array so that a render without problems, or with a null list, still gives [] and
  // not null.
  Json notDone = Json::array();
  if (input.problems != nullptr) {
    for (const EventProblem& p : *input.problems) {
      Json item;
      // Null stands for the command line here, where the text form spells it out.
      item["line"] = p.line > 0 ? Json(p.line) : Json(nullptr);
      item["time_seconds"] = Rounded(p.timeSeconds, 3);
      item["event"] = JsonText(p.event);
      item["reason"] = JsonText(p.reason);
      item["engine_log"] = p.engineLog.empty() ? Json(nullptr) : Json(JsonText(p.engineLog));
      notDone.push_back(item);
    }
  }
  json["events_not_done"] = notDone;
  // Invalid UTF-8 in a name (a Windows file name, say) is replaced rather than ending the program.
  return JsonDump(json) + "\n";
}

}  // namespace velt_play
