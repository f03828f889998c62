#include "player/session/summary.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace velt_play {
namespace {

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Dbfs(const RenderStats& stats) {
  return std::isfinite(stats.peakDbfs) ? Fixed(stats.peakDbfs, 1) + " dBFS" : std::string("silence");
}

double SpeedOf(const RenderStats& stats) {
  return stats.wallSeconds > 0.0 ? stats.lengthSeconds / stats.wallSeconds : 0.0;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string SummaryText(const SummaryInput& input) {
  const RenderStats& s = *input.stats;
  std::ostringstream out;
  out << "rendered " << Fixed(s.lengthSeconds, 2) << " s";
  if (!input.outPath.empty()) out << " to " << input.outPath;
  out << " in " << Fixed(s.wallSeconds, 2) << " s (" << Fixed(SpeedOf(s), 0) << "x real time)\n";
  if (!input.plotPath.empty()) out << "  picture               " << input.plotPath << "\n";
  out << "  channels used at most " << s.channelsUsedMax << " of " << input.channelCount << "\n";
  out << "  peak level            " << Dbfs(s) << "\n";
  out << "  samples clipped       " << s.clippedSamples << "\n";
  out << "  underruns             " << s.underruns << "\n";
  if (s.playsRefused > 0) out << "  plays refused         " << s.playsRefused << " (instance limit or no free channel)\n";
  if (input.loadFailures > 0) out << "  not loaded            " << input.loadFailures << "\n";
  if (s.cappedForLoops) out << "  stopped for loops     only looping sounds were left (--seconds sets a length)\n";
  return out.str();
}

std::string SummaryJson(const SummaryInput& input) {
  const RenderStats& s = *input.stats;
  std::ostringstream out;
  out << "{";
  out << "\"out\": " << (input.outPath.empty() ? std::string("null") : JsonString(input.outPath));
  out << ", \"plot\": " << (input.plotPath.empty() ? std::string("null") : JsonString(input.plotPath));
  out << ", \"seconds\": " << Fixed(s.lengthSeconds, 6);
  out << ", \"frames\": " << s.frames;
  out << ", \"rate\": " << input.outputRate;
  out << ", \"channel_count\": " << input.channelCount;
  out << ", \"channels_used_max\": " << s.channelsUsedMax;
  out << ", \"peak_dbfs\": " << (std::isfinite(s.peakDbfs) ? Fixed(s.peakDbfs, 2) : std::string("null"));
  out << ", \"peak_sample\": " << s.peakSample;
  out << ", \"clipped_samples\": " << s.clippedSamples;
  out << ", \"underruns\": " << s.underruns;
  out << ", \"plays_refused\": " << s.playsRefused;
  out << ", \"load_failures\": " << input.loadFailures;
  out << ", \"capped_for_loops\": " << (s.cappedForLoops ? "true" : "false");
  out << ", \"render_seconds\": " << Fixed(s.wallSeconds, 4);
  out << ", \"speed_x_real_time\": " << Fixed(SpeedOf(s), 1);
  out << "}\n";
  return out.str();
}

}  // namespace velt_play
