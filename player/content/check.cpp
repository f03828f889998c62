#include "player/content/check_parts.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "player/cli/commands.h"
#include "player/cli/options.h"
#include "player/session/session.h"

namespace velt_play {
namespace {

namespace fs = std::filesystem;
using namespace checks;

std::string GameName(const fs::path& file, const std::string& root) {
  std::error_code ec;
  fs::path base = fs::absolute(root.empty() ? fs::path(".") : fs::path(root), ec).lexically_normal();
  fs::path full = fs::absolute(file, ec).lexically_normal();
  fs::path relative = full.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return full.generic_string();
  return relative.generic_string();
}

bool IsContent(const fs::path& file) {
  std::string ext = Lower(file.extension().string());
  return ext == ".wav" || ext == ".ogg" || ext == ".mpl";
}

}  // namespace

namespace checks {

std::string NameFromRoot(const std::string& path, const std::string& root) { return GameName(fs::path(path), root); }

}  // namespace checks

bool FileReport::HasErrors() const {
  for (const Problem& p : problems) {
    if (p.level == Level::Error) return true;
  }
  return false;
}

bool FileReport::HasWarnings() const {
  for (const Problem& p : problems) {
    if (p.level == Level::Warning) return true;
  }
  return false;
}

const char* LevelName(Level level) { return level == Level::Error ? "error" : level == Level::Warning ? "warning" : "note"; }

const char* FileReport::Verdict() const {
  if (problems.empty()) return "ok";
  Level worst = Level::Note;
  for (const Problem& p : problems) worst = std::max(worst, p.level);
  return LevelName(worst);
}

std::vector<FileReport> CheckPaths(const std::vector<std::string>& paths, const CheckOptions& options,
                                   std::vector<std::string>* missingPaths) {
  std::vector<std::string> queue;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<std::string> found;
      for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && IsContent(it->path())) found.push_back(it->path().string());
      }
      std::sort(found.begin(), found.end());
      queue.insert(queue.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(path, ec)) {
      queue.push_back(path);
    } else {
      missingPaths->push_back(path);
    }
  }

  std::vector<FileReport> reports;
  std::set<std::string> seen;
  const FileNames names(options.root);
  for (std::size_t next = 0; next < queue.size(); ++next) {
    std::error_code ec;
    std::string key = fs::weakly_canonical(queue[next], ec).string();
    if (!seen.insert(key.empty() ? queue[next] : key).second) continue;
    const std::string path = queue[next];
    FileReport report;
    report.file = GameName(path, options.root);
    report.loudnessLufs = kNoLoudness;
    report.kind = EndsWithLower(path, ".mpl") ? "list" : EndsWithLower(path, ".ogg") ? "ogg" : "wav";

    // A session of its own per file, so each loads as it would on its own: a name shared with
    // another file would otherwise come back from the store as that one's record.
    SessionConfig config;
    config.root = options.root;
    config.outputRate = options.outputRate;
    config.messages = nullptr;
    std::string error;
    std::unique_ptr<HostSession> session = HostSession::Start(config, &error);
    if (!session) {
      Add(&report, "check-no-audio", Level::Error, "the plug-in could not start: " + error);
      reports.push_back(report);
      continue;
    }
    LoadedSound* sound = session->Load("checked", report.file, velt_host::SoundSettings());
    Sample* sample = sound != nullptr && sound->hostSound != nullptr ? sound->hostSound->sample : nullptr;
    if (sample != nullptr && sample->kind != SAMPLE_DYNAMIC) {
      report.rate = sample->rate;
      report.channels = sample->channels;
      report.bits = sample->bits;
      report.seconds = sound->hostSound->duration;
    }
    if (report.kind == "list") {
      std::vector<std::string> members;
      CheckList(&report, path, sample, session->names(), options, &members);
      queue.insert(queue.end(), members.begin(), members.end());
    } else if (report.kind == "ogg") {
      CheckOgg(&report, path, sample, options);
    } else {
      CheckWav(&report, path, sample);
    }
    reports.push_back(report);
  }
  return reports;
}

std::string CheckUsage() {
  return "usage: velt-play check [options] PATH...\n"
         "Loads every .wav, .ogg and .mpl under the PATHs (files or folders, recursively) through the plug-in as the\n"
         "game loads it, prints what each is and how it is kept, and every problem with a code, what happens in the\n"
         "game and how to fix it. Exit status 0: no errors; 1: errors (or warnings with --strict); 2: usage error.\n"
         "\n"
         "  --root DIR             names are resolved from DIR, as the game resolves them (default: the current folder)\n"
         "  --json                 the report as JSON\n"
         "  --strict               warnings fail too (notes never do: the game plays those files right)\n"
         "  --max-decoded-kib N    an Ogg decoded at load into more than N KiB is flagged (default 128)\n"
         "  --click-jump F         a join's jump from F of full scale up may click (default 0.05)...\n"
         "  --click-ratio R        ...when R times the largest step between neighbouring frames near it (default 2)\n"
         "  --level-step-db DB     a join's RMS level step over DB dB is flagged (default 6)\n"
         "  --loudness-lu LU       a member this far from the list's median loudness is flagged (default 3)\n";
}

int RunCheck(const std::vector<std::string>& args) {
  CheckOptions options;
  std::vector<std::string> paths;
  bool json = false;
  bool strict = false;
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velt-play check: %s\n%s", message.c_str(), "run `velt-play check --help` for the options\n");
    return kExitUsage;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string text;
    double number = 0.0;
    std::int32_t whole = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(CheckUsage().c_str(), stdout);
      return kExitDone;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--strict") {
      strict = true;
    } else if (arg == "--root") {
      if (!value(&options.root)) return usage("--root needs a folder");
    } else if (arg == "--max-decoded-kib") {
      if (!value(&text) || !ParseInt32(text, &whole) || whole < 1) return usage("--max-decoded-kib needs a whole number of KiB from 1");
      options.maxDecodedKib = whole;
    } else if (arg == "--click-jump" || arg == "--click-ratio" || arg == "--level-step-db" || arg == "--loudness-lu") {
      if (!value(&text) || !ParseDouble(text, &number) || number <= 0.0) return usage(arg + " needs a number above 0");
      if (arg == "--click-jump") options.clickJump = number;
      if (arg == "--click-ratio") options.clickRatio = number;
      if (arg == "--level-step-db") options.levelStepDb = number;
      if (arg == "--loudness-lu") options.loudnessLu = number;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage("unknown option '" + arg + "'");
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) return usage("name at least one file or folder to check");
  std::error_code ec;
  if (!options.root.empty() && !fs::is_directory(options.root, ec)) return usage("--root '" + options.root + "' is not a folder");
  for (const std::string& path : paths) {
    if (!fs::exists(path, ec)) return usage("no such file or folder: '" + path + "'");
  }
  std::vector<std::string> missing;
  std::vector<FileReport> reports = CheckPaths(paths, options, &missing);
  std::fputs((json ? FormatJson(reports) : FormatTable(reports)).c_str(), stdout);
  bool failed = false;
  for (const FileReport& r : reports) failed = failed || r.HasErrors() || (strict && r.HasWarnings());
  return failed ? kExitContent : kExitDone;
}

}  // namespace velt_play
