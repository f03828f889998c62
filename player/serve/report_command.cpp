// `velt-play report --root DIR --out report.html`: the page of velt-play serve for the whole folder
// as one file that needs no server (the check, the cue files, the names, and the plug-in's renders
// of what fails or warns in it), for a build machine to keep.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "player/cli/commands.h"
#include "host/utf8_path.h"
#include "player/cli/option_reader.h"
#include "player/serve/content_path.h"
#include "player/serve/content_view.h"
#include "player/serve/page_assets.h"
#include "player/serve/render_cache.h"
#include "player/session/output_file.h"
#include "player/session/json_text.h"

namespace velt_play {
namespace {

// A render of 30 seconds is 1323000 frames or 5292044 bytes, so the default of 64 MiB holds twelve
// of full length.
constexpr double kDefaultAudioSeconds = 30.0;
constexpr double kDefaultAudioMib = 64.0;
// Has to match the rate the render cache uses, because frame counts are turned into seconds with
// it.
constexpr std::uint32_t kRenderRate = 44100;  // the page's renders: 16-bit stereo at this rate

// The defaults 30 and 64 are written out in this text and have to change together with the
// constants above.
std::string ReportUsage() {
  return "usage: velt-play report [--root DIR] --out FILE.html [--force] [--audio-seconds S] [--audio-mib N] [--json]\n"
         "Checks every sound file, play list and cue file under DIR through the plug-in, as velt-play serve does, and\n"
         "writes its page as one self-contained HTML file: the tree with every verdict, code and message, the filter,\n"
         "the game's view of names, and the plug-in's render of every file that fails or warns, which the page's play\n"
         "buttons play with no server. The size is bounded: each render holds its first S seconds at most, and all of\n"
         "them together at most N MiB of WAV (the page holds them as base64, a third more); a render past that, and a\n"
         "file the plug-in cannot render, is not embedded: the page and the lines after the summary say which and why.\n"
         "Exit status 0: written, no errors; 1: written, the folder has errors; 2: usage error; 3: FILE not written.\n"
         "\n"
         "  --root DIR         the game folder (default: the current folder)\n"
         "  --out FILE         the page to write (through a temporary file beside it, renamed when complete)\n"
         "  --force, -y        replace an existing FILE\n"
         "  --audio-seconds S  the most of each render embedded, from its start (default 30)\n"
         "  --audio-mib N      the most audio embedded in all, in MiB of WAV (default 64; 0 embeds none)\n"
         "  --json             the summary as JSON on standard output (docs/schemas/report.schema.json)\n";
}

// Rewrites the two size fields of a WAV that was cut: 264636 (0x000409BC) is stored as BC 09 04
// 00.
void PutLe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Three bytes become four digits of six bits each. At the end missing bytes count as 0 and their
// digits are written as '=': the two bytes 4D 61 give "TWE=", the single byte 4D gives "TQ==".
std::string Base64(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t a = data[i];
    const std::uint32_t b = i + 1 < size ? data[i + 1] : 0;
    const std::uint32_t c = i + 2 < size ? data[i + 2] : 0;
    const std::uint32_t triple = (a << 16) | (b << 8) | c;
    text += kDigits[(triple >> 18) & 63];
    text += kDigits[(triple >> 12) & 63];
    text += i + 1 < size ? kDigits[(triple >> 6) & 63] : '=';
    text += i + 2 < size ? kDigits[triple & 63] : '=';
  }
  return text;
}

// The render's timeline as far as the embedded part of it goes: what starts later is left out,
// what plays on past it ends there.
nlohmann::json TimelineUpTo(const nlohmann::json& timeline, double seconds) {
  nlohmann::json lanes = nlohmann::json::array();
  for (const nlohmann::json& lane : timeline["lanes"]) {
    nlohmann::json segments = nlohmann::json::array();
    for (const nlohmann::json& segment : lane["segments"]) {
      // A segment starting exactly at the cut would have no length, so it goes too. With a cut at
      // 30, a segment from 28 to 35 becomes 28 to 30.
      if (segment["start_seconds"].get<double>() >= seconds) continue;
      nlohmann::json kept = segment;
      kept["end_seconds"] = std::min(seconds, segment["end_seconds"].get<double>());
      segments.push_back(kept);
    }
    // A lane with nothing left to play is dropped together with its envelope.
    if (segments.empty()) continue;
    nlohmann::json envelope = nlohmann::json::array();
    for (const nlohmann::json& point : lane["envelope"]) {
      // Each point is an array of time and volume, as the render cache writes it; a point right at
      // the cut is kept.
      if (point[0].get<double>() <= seconds) envelope.push_back(point);
    }
    // Copied whole before two fields are replaced, so the lane's other fields pass through
    // unchanged.
    nlohmann::json kept = lane;
    kept["segments"] = segments;
    kept["envelope"] = envelope;
    lanes.push_back(kept);
  }
  nlohmann::json marks = nlohmann::json::array();
  for (const nlohmann::json& mark : timeline["marks"]) {
    if (mark["time_seconds"].get<double>() <= seconds) marks.push_back(mark);
  }
  return {{"lanes", lanes}, {"marks", marks}};
}

// What RenderForReport hands to RunReport. The entries in json and the scripts in elements belong
// together through the element id, so both have to reach the same page.
struct EmbeddedAudio {
  nlohmann::json json;        // what the page is told: embedded and not embedded, with why
  std::string elements;       // one <script> of base64 WAV per embedded render
  std::int32_t embedded = 0;
  std::uint64_t wavBytes = 0;
  std::vector<std::string> notEmbedded;  // "FILE: why", for the lines after the summary
};

// The renders of every file that fails or warns, as the server would stream them, cut to the
// first maxSeconds and embedded while they fit in maxBytes together.
EmbeddedAudio RenderForReport(const std::string& root, const nlohmann::json& tree, double maxSeconds, std::uint64_t maxBytes) {
  EmbeddedAudio audio;
  nlohmann::json embedded = nlohmann::json::array();
  nlohmann::json notEmbedded = nlohmann::json::array();
  // Pointers into tree, so that sorting moves no JSON; tree must not change while they are in use.
  // It has to be the finished tree, as the one told to onRest holds no entries for the files.
  std::vector<const nlohmann::json*> files;
  for (const nlohmann::json& f : tree["check"]["files"]) files.push_back(&f);
  for (const nlohmann::json& f : tree["cues"]) files.push_back(&f);
  // Cue files are mixed in with the others by name. The order decides who gets the audio budget,
  // so the same folder gives the same choice each time.
  std::sort(files.begin(), files.end(), [](const nlohmann::json* a, const nlohmann::json* b) {
    return (*a)["file"].get<std::string>() < (*b)["file"].get<std::string>();
  });
  const std::uint64_t maxFrames = static_cast<std::uint64_t>(std::llround(maxSeconds * kRenderRate));
  // Declared before the cache, so it still exists when the cache's destructor waits for the
  // worker. The folder's check is over by now, and only that worker locks it.
  std::mutex engine;
  RenderCache cache(root.empty() ? std::string(".") : root, &engine, 0);  // nothing kept once embedded
  // Records a refusal twice: as JSON for the page and as a line for the console.
  auto refuse = [&](const std::string& file, const std::string& why) {
    notEmbedded.push_back({{"file", file}, {"why", why}});
    audio.notEmbedded.push_back(file + ": " + why);
  };
  for (const nlohmann::json* f : files) {
    const std::string verdict = (*f)["verdict"].get<std::string>();
    // Files without a problem are passed over silently; they are not listed as not embedded.
    if (verdict != "error" && verdict != "warning") continue;
    const std::string name = (*f)["file"].get<std::string>();
    ContentPath path;
    std::string why;
    if (!ResolveContentPath(root.empty() ? std::string(".") : root, name, &path, &why)) {
      refuse(name, why);
      continue;
    }
    // Tested before the cache is asked, so a limit of 0 renders nothing at all.
    if (maxBytes == 0) {
      refuse(name, "no audio is embedded (--audio-mib 0)");
      continue;
    }
    std::shared_ptr<RenderEntry> entry = cache.Get(path);
    std::unique_lock<std::mutex> lock(entry->mutex);
    // Waits for done, not for lengthKnown, because the summary and the timeline exist only at the
    // end. The lock is held until the end of this pass, while the entry is read, and is released
    // before the entry itself is let go.
    entry->changed.wait(lock, [&] { return entry->done; });
    if (entry->failed) {
      // The first line only: a refused file's error carries the plug-in's log after a line break.
      // Without a break, find gives npos and substr keeps the whole text.
      const std::string first = entry->error.substr(0, entry->error.find('\n'));
      refuse(name, "not rendered: " + first);
      continue;
    }
    // Undoes the WAV's layout: 44 bytes of header, then 4 bytes a frame. A successful render has
    // at least the header, so the subtraction cannot wrap.
    const std::uint64_t frames = (entry->bytes.size() - 44) / 4;
    const std::uint64_t keptFrames = std::min(frames, maxFrames);
    const std::uint64_t bytes = 44 + keptFrames * 4;
    // Goes on with the next file instead of stopping, as a shorter render may still fit. With
    // 62000000 of 67108864 bytes used, a render of 5292044 bytes is refused, but one second of
    // 176444 bytes is taken.
    if (audio.wavBytes + bytes > maxBytes) {
      refuse(name, "its render of " + std::to_string(bytes / 1024) + " KiB is over what is left of the " +
                       std::to_string(maxBytes / (1024 * 1024)) + " MiB of audio the report holds (--audio-mib)");
      continue;
    }
    // A copy of the header and the kept frames. Its header still gives the sizes of the full
    // render, so both are rewritten: the file's size less 8 and the size of the samples.
    std::vector<std::uint8_t> wav(entry->bytes.begin(), entry->bytes.begin() + static_cast<std::ptrdiff_t>(bytes));
    PutLe32(&wav[4], static_cast<std::uint32_t>(bytes - 8));
    PutLe32(&wav[40], static_cast<std::uint32_t>(keptFrames * 4));
    // Numbered by the count before it is raised: the first is velt-audio-0, and refused files
    // leave no gap.
    const std::string element = "velt-audio-" + std::to_string(audio.embedded);
    // Base64 has no '<' among its digits, so this text needs no ScriptSafe.
    audio.elements += "<script type=\"application/octet-stream\" id=\"" + element + "\">" + Base64(wav.data(), wav.size()) +
                      "</script>\n";
    // A render of 45 seconds under a limit of 30 is listed with 30 as seconds, 45 as full_seconds
    // and cut true; the timeline is trimmed to the same 30 seconds.
    embedded.push_back({{"file", name},
                        {"element", element},
                        {"frames", keptFrames},
                        {"seconds", static_cast<double>(keptFrames) / kRenderRate},
                        {"full_seconds", static_cast<double>(frames) / kRenderRate},
                        {"cut", keptFrames < frames},
                        {"summary", entry->info["summary"]},
                        {"timeline", TimelineUpTo(entry->info["timeline"], static_cast<double>(keptFrames) / kRenderRate)}});
    // Counts the WAV's bytes, not the longer base64 text, as the option's limit does.
    audio.wavBytes += bytes;
    ++audio.embedded;
  }
  audio.json = {{"rate", kRenderRate},
                {"max_seconds", maxSeconds},
                {"max_bytes", maxBytes},
                {"embedded", embedded},
                {"not_embedded", notEmbedded}};
  return audio;
}

// Built from pointer and length, so the data needs no ending NUL. A path the page does not have
// gives an empty text.
std::string Asset(const char* path) {
  const PageAsset* asset = FindPageAsset(path);
  return asset == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(asset->data), asset->size);
}

// Inside a <script>, "</" would end it early.
std::string ScriptSafe(std::string text) {
  // In a JavaScript or JSON string "<\/" reads as "</" again, so the value stays the same. The
  // search goes on 3 characters further, behind the text just put in.
  for (std::size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3)) text.replace(at, 2, "<\\/");
  return text;
}

}  // namespace

// Goes from the cheap steps to the slow ones: options, folder and output name are settled before a
// file is checked or rendered, so a mistake there costs no waiting. Then come the check, the
// renders, the page and the write, and the summary is printed only when the page has been written.
int RunReport(const std::vector<std::string>& args) {
  std::string root;
  std::string out;
  bool json = false;
  double audioSeconds = kDefaultAudioSeconds;
  double audioMib = kDefaultAudioMib;
  OutputRules rules;
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velt-play report: %s\n(velt-play report --help lists the options)\n", message.c_str());
    return kExitUsage;
  };
  OptionReader words(args, {"--root", "--out", "--force", "--audio-seconds", "--audio-mib", "--json", "--help"});
  while (words.Next()) {
    if (words.AtOperand()) return usage("unexpected argument '" + words.Word() + "' (the folder goes after --root)");
    bool ok = true;
    if (words.Is("--help") || words.Is("-h")) {
      std::fputs(ReportUsage().c_str(), stdout);
      return kExitDone;
    } else if (words.Is("--root")) {
      ok = words.Text("a folder", &root);
    } else if (words.Is("--out")) {
      ok = words.Text("a file name", &out);
    } else if (words.Is("--audio-seconds")) {
      ok = words.Number("a length in seconds", 0.001, kLongestRenderSeconds, &audioSeconds);  // none would play nothing
    } else if (words.Is("--audio-mib")) {
      // 4095 MiB are 4293918720 bytes, just under the 4294967296 that 32 bits can count.
      ok = words.Number("a size in MiB", 0.0, 4095.0, &audioMib);  // a WAV's 32-bit sizes
    } else if (words.Is("--force") || words.Is("-y")) {
      ok = words.Flag(&rules.force);
    } else if (words.Is("--json")) {
      ok = words.Flag(&json);
    } else {
      ok = words.Unknown();
    }
    // One place for all options: whichever read failed, the reader holds the message.
    if (!ok) return usage(words.Error());
  }
  if (out.empty()) return usage("name the page to write with --out FILE.html");
  std::error_code ec;
  // With ec given, a folder that does not exist yields false here instead of an exception.
  if (!std::filesystem::is_directory(velt_host::PathOf(root.empty() ? "." : root), ec)) return usage("--root '" + root + "' is not a folder");
  std::string error;
  // A page, like a picture: never under a sound file's name.
  if (!CheckOutputPath(out, OutputKind::Png, rules, &error)) return usage(error);

  // Runs on this thread before the render cache exists, so nobody else can be using the engine and
  // no mutex is taken.
  const ContentView view = BuildContentView(root);
  const EmbeddedAudio audio =
      RenderForReport(root, view.tree, audioSeconds, static_cast<std::uint64_t>(audioMib * 1024.0 * 1024.0));
  // A copy of the tree with the audio added, so the summary below still reads the tree as it was.
  nlohmann::json report = view.tree;
  report["audio"] = audio.json;
  std::string page = Asset("/");
  // Replaces the first match only, and the tag has to equal the page's text to the letter; a tag
  // that is not found leaves the page as it is.
  auto inline_ = [&](const std::string& tag, const std::string& replacement) {
    const std::size_t at = page.find(tag);
    if (at != std::string::npos) page.replace(at, tag.size(), replacement);
  };
  inline_("<link rel=\"stylesheet\" href=\"/style.css\">", "<style>\n" + Asset("/style.css") + "</style>");
  inline_("<script src=\"/wavesurfer.min.js\"></script>", "<script>\n" + ScriptSafe(Asset("/wavesurfer.min.js")) + "</script>");
  inline_("<script src=\"/regions.min.js\"></script>", "<script>\n" + ScriptSafe(Asset("/regions.min.js")) + "</script>");
  // Done last, so the folder's own names and messages are never searched for tags. The audio
  // elements and VELT_REPORT are put before the page's script, since scripts run in the order they
  // stand.
  inline_("<script src=\"/app.js\"></script>",
          audio.elements + "<script>window.VELT_REPORT = " + ScriptSafe(JsonDump(report)) + ";</script>\n<script>\n" +
              ScriptSafe(Asset("/app.js")) + "</script>");

  OutputFile file;
  if (!file.Create(out, &error)) {
    std::fprintf(stderr, "velt-play report: %s\n", error.c_str());
    return kExitWrite;
  }
  std::fwrite(page.data(), 1, page.size(), file.Stream());
  // The page gets its final name here, so success is reported only after this call.
  if (!file.Commit(&error)) {
    std::fprintf(stderr, "velt-play report: %s\n", error.c_str());
    return kExitWrite;
  }
  const nlohmann::json& check = view.tree["check"];
  if (json) {
    nlohmann::json embedded = nlohmann::json::array();
    for (const nlohmann::json& r : audio.json["embedded"]) {
      // Takes over the figures only; the summary and timeline of each render stay in the page.
      embedded.push_back({{"file", r["file"]}, {"frames", r["frames"]}, {"seconds", r["seconds"]},
                          {"full_seconds", r["full_seconds"]}, {"cut", r["cut"]}});
    }
    const nlohmann::json summary = {{"out", out},
                                    {"files", view.files.size()},
                                    {"errors", check["errors"]},
                                    {"warnings", check["warnings"]},
                                    {"audio_rate", kRenderRate},
                                    {"audio_max_seconds", audioSeconds},
                                    {"audio_max_bytes", audio.json["max_bytes"]},
                                    {"audio_bytes", audio.wavBytes},
                                    {"embedded", embedded},
                                    {"not_embedded", audio.json["not_embedded"]}};
    std::printf("%s\n", JsonDump(summary, 2).c_str());
    // Only errors change the exit status. Warnings, and renders that were not embedded, still
    // count as done.
    return check["errors"].get<int>() > 0 ? kExitContent : kExitDone;
  }
  std::printf("wrote %s: %zu files, %d errors, %d warnings; the render of %d of them embedded (%.1f MiB of WAV)\n", out.c_str(),
              view.files.size(), check["errors"].get<int>(), check["warnings"].get<int>(), audio.embedded,
              static_cast<double>(audio.wavBytes) / (1024.0 * 1024.0));
  // Left out when nothing was refused, so a run that embedded everything prints one line.
  if (!audio.notEmbedded.empty()) {
    std::printf("not embedded          %zu of the files that fail or warn:\n", audio.notEmbedded.size());
    for (const std::string& line : audio.notEmbedded) std::printf("  %s\n", line.c_str());
  }
  return check["errors"].get<int>() > 0 ? kExitContent : kExitDone;
}

}  // namespace velt_play
