/*
 * Finds the sound files and play lists to check, loads each through the plug-in and reports the
 * result. CheckPaths turns paths into a queue, gives each distinct file its own session and hands
 * the loaded sample to the list, Ogg or WAV checks. The members found in a play list join the same
 * queue, so it grows while it is being worked through. RunCheck wraps this as a command: it reads
 * the options, settles the paths, prints the report and turns its findings into the exit status.
 */
#include "player/content/check_parts.h"
#include "host/utf8_path.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "player/cli/commands.h"
#include "player/session/output_file.h"
#include "player/cli/option_reader.h"
#include "player/cli/options.h"
#include "player/session/session.h"

namespace velt_play {
namespace {

namespace fs = std::filesystem;
using namespace checks;

// Both paths are made absolute and normalized as text, so the file need not exist and links are
// not followed. With root "game", "game/sfx/../a.wav" becomes "a.wav". A file outside the root,
// whose relative form starts with ".." or is empty, keeps its full path. Slashes are forward on
// every system.
std::string GameName(const fs::path& file, const std::string& root) {
  std::error_code ec;
  fs::path base = fs::absolute(root.empty() ? fs::path(".") : velt_host::PathOf(root), ec).lexically_normal();
  fs::path full = fs::absolute(file, ec).lexically_normal();
  fs::path relative = full.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return full.generic_u8string();
  return relative.generic_u8string();
}

// Every sound file and play list, whatever its ending: the game may be told to load any of them.
bool IsContent(const fs::path& file) { return HasSoundExtension(file.u8string()); }

}  // namespace

namespace checks {

// Returns empty for a regular file, else words that fit into a sentence. Links are followed, so a
// link to a sound file passes. CheckPaths and RunCheck also compare the result with the "too long"
// and "missing" wordings, so those texts must change together with the comparisons.
std::string NotARegularFile(const std::string& path) {
  std::error_code ec;
  fs::file_status status = fs::status(velt_host::PathOf(path), ec);
  // Tested before the type, because a failed lookup of this sort yields no useful type and would
  // end in the vague default answer.
  if (ec == std::errc::filename_too_long) return "a name too long for the system to open";
  switch (status.type()) {
    case fs::file_type::regular: return "";
    case fs::file_type::directory: return "a folder";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::character:
    case fs::file_type::block: return "a device";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::not_found: return "missing";
    default: return "something other than a regular file";
  }
}

std::string NameFromRoot(const std::string& path, const std::string& root) { return GameName(velt_host::PathOf(path), root); }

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
  // Relies on the enumerators of Level standing in rising order of severity.
  for (const Problem& p : problems) worst = std::max(worst, p.level);
  return LevelName(worst);
}

// Reports come in queue order, with play list members after the files named by the caller.
// missingPaths is written without a null test, so it must be given; skippedPaths may be null.
std::vector<FileReport> CheckPaths(const std::vector<std::string>& paths, const CheckOptions& options,
                                   std::vector<std::string>* missingPaths, std::vector<std::string>* skippedPaths) {
  std::vector<std::string> queue;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (fs::is_directory(velt_host::PathOf(path), ec)) {
      std::vector<std::string> found;
      // The walk uses the error-code forms throughout: a folder that cannot be read ends the loop
      // instead of throwing, and what was found until then is still queued.
      for (fs::recursive_directory_iterator it(velt_host::PathOf(path), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // Renders, auditions and temporary files velt-play wrote are not the game's content.
        if (IsContent(it->path()) && !IsOwnOutputName(it->path().u8string())) {
          found.push_back(it->path().u8string());
        } else if (skippedPaths != nullptr) {
          // Skipped files are recorded by their game name, while the queue holds paths on disk.
          skippedPaths->push_back(GameName(it->path(), options.root));
        }
      }
      // Directory iteration has no fixed order, so each folder's files are sorted to make reports
      // repeatable. The order in which the caller named the paths is kept.
      std::sort(found.begin(), found.end());
      queue.insert(queue.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(velt_host::PathOf(path), ec)) {
      queue.push_back(path);
    } else {
      missingPaths->push_back(path);
    }
  }

  std::vector<FileReport> reports;
  std::set<std::string> seen;
  const FileNames names(options.root);
  // The key that tells files apart: links and dot parts are resolved, so "a.wav" and "./a.wav"
  // share one. When the path cannot be resolved, its own text serves as the key.
  const auto identity = [](const std::string& path) {
    std::error_code ec;
    std::string key = fs::weakly_canonical(velt_host::PathOf(path), ec).u8string();
    return key.empty() ? path : key;
  };
  // Told as each file is done: the identities of the files queued, so a file queued twice counts once.
  std::vector<std::string> keys;
  std::set<std::string> queued;
  // Brings keys level with queue, entry for entry, and must run again whenever the queue grows.
  // Without a callback it does nothing, and the main loop works out each identity when its turn
  // comes.
  const auto countQueued = [&] {
    while (options.onChecked && keys.size() < queue.size()) queued.insert(keys.emplace_back(identity(queue[keys.size()])));
  };
  countQueued();
  // Every way out of the loop body that has a report goes through here, so the callback misses
  // none. The report is stored first, since the callback gets a reference to the stored one. For a
  // queue of "a.wav", "./a.wav" and "b.wav" the total passed is 2.
  const auto done = [&](FileReport&& report) {
    reports.push_back(std::move(report));
    if (options.onChecked) options.onChecked(reports.back(), queued.size());
  };
  // Goes by index and reads the size afresh each turn, because the body appends to the queue.
  for (std::size_t next = 0; next < queue.size(); ++next) {
    std::error_code ec;
    const std::string key = next < keys.size() ? keys[next] : identity(queue[next]);
    // A file named twice, or both named and a member of a play list, is checked once. This also
    // ends the loop when a list's members lead back to a file already done.
    if (!seen.insert(key).second) continue;
    // A copy, not a reference: appending a list's members below may move the queue's storage while
    // path is still in use.
    const std::string path = queue[next];
    FileReport report;
    report.file = GameName(velt_host::PathOf(path), options.root);
    // Set to the "not measured" value up front, so a report that no check fills in does not read
    // as 0 LUFS.
    report.loudnessLufs = kNoLoudness;
    // Dispatched as the plug-in does: play lists, Ogg Vorbis, and everything else to the WAV reader.
    const std::string ending = Lower(velt_host::PathOf(path).extension().u8string());
    // An ending other than .mpl and .ogg becomes the kind itself, so "x.aif" is reported as "aif"
    // and a name without an ending as "wav". Both still go to CheckWav below.
    report.kind = EndsWithLower(path, ".mpl") ? "list" : EndsWithLower(path, ".ogg") ? "ogg"
                  : ending.size() > 1 ? ending.substr(1) : "wav";
    // A play list's member may be anything its name reaches; what is no regular file is never opened.
    const std::string notAFile = NotARegularFile(path);
    if (notAFile == "a name too long for the system to open") {
      report.kept = "refused";
      Add(&report, "name-too-long", Level::Error,
          "its path is " + std::to_string(fs::absolute(velt_host::PathOf(path), ec).u8string().size()) + " characters, longer than the system opens "
          "by name: nothing can load it, the game included. Fix: move it to a shorter path (fewer nested folders).");
      done(std::move(report));
      continue;
    }
    if (!notAFile.empty()) {
      report.kept = "refused";
      Add(&report, "not-a-file", Level::Error,
          "it is " + notAFile + ", not a regular file: the game's file services read sounds from files only, so it fails "
          "to load and plays nothing. Fix: name a sound file.");
      done(std::move(report));
      continue;
    }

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
      done(std::move(report));
      continue;
    }
    // Loaded by the game name and not by the path on disk, so the lookup from the root is part of
    // what gets checked.
    LoadedSound* sound = session->Load("checked", report.file, velt_host::SoundSettings());
    // Stays null when the load failed at any stage. The checks below are called all the same, so
    // they have to accept a null sample and explain the failure.
    Sample* sample = sound != nullptr && sound->hostSound != nullptr ? sound->hostSound->sample : nullptr;
    // A sample of the dynamic kind is left out, so its report keeps zero for rate, channels, bits
    // and seconds unless a later check fills them in.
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
      // Counted before done() runs, so the total given with the list's own report already includes
      // its members: a lone list with three new members is announced as 1 of 4, not 1 of 1.
      countQueued();
    } else if (report.kind == "ogg") {
      CheckOgg(&report, path, sample, options);
    } else {
      CheckWav(&report, path, sample);
    }
    done(std::move(report));
  }
  return reports;
}

std::string CheckUsage() {
  return "usage: velt-play check [options] PATH...\n"
         "Loads every .wav, .ogg and .mpl under the PATHs (files or folders, recursively) through the plug-in as the\n"
         "game loads it, prints what each is and how it is kept, and every problem with a code, what happens in the\n"
         "game and how to fix it. PATHs are on disk; one that is none there is taken under --root, as play takes names.\n"
         "Renders, auditions and temporary files velt-play wrote are skipped, and counted. A PATH that does not exist\n"
         "is reported and the rest checked. Every option takes its value as the next word or after '='.\n"
         "Exit status 0: no errors; 1: errors (or warnings with --strict), or a PATH missing; 2: usage error.\n"
         "\n"
         "  --root DIR             names are resolved from DIR, as the game resolves them (default: the current folder)\n"
         "  --json                 the report as JSON\n"
         "  --strict               warnings fail too (notes never do: the game plays those files right)\n"
         "  --quiet                print nothing when nothing is wrong\n"
         "  --verbose              also name the files velt-play wrote that were skipped\n"
         "  --max-decoded-kib N    an Ogg decoded at load into more than N KiB is flagged (default 128)\n"
         "  --click-jump F         a join's jump from F of full scale up may click (default 0.05)...\n"
         "  --click-ratio R        ...when R times the largest step between neighbouring frames near it (default 2)\n"
         "  --level-step-db DB     a join's RMS level step over DB dB is flagged (default 6)\n"
         "  --loudness-lu LU       a member this far from the list's median loudness is flagged (default 3)\n";
}

// The report goes to stdout and the complaints to stderr, so JSON output can be piped on its own.
// Usage errors return before any file is loaded.
int RunCheck(const std::vector<std::string>& args) {
  CheckOptions options;
  std::vector<std::string> paths;
  bool json = false;
  bool strict = false;
  bool quiet = false;
  bool verbose = false;
  // Prints the message and yields the exit status, so a caller can return its result directly.
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velt-play check: %s\n(velt-play check --help lists the options)\n", message.c_str());
    return kExitUsage;
  };
  static const std::vector<std::string> known = {"--root",          "--json",         "--strict",     "--quiet",
                                                 "--verbose",       "--help",         "--max-decoded-kib",
                                                 "--click-jump",    "--click-ratio",  "--level-step-db",
                                                 "--loudness-lu"};
  OptionReader words(args, known);
  while (words.Next()) {
    if (words.AtOperand()) {
      paths.push_back(words.Word());
      continue;
    }
    bool ok = true;
    std::int32_t whole = 0;
    double number = 0.0;
    // Help ends the run as soon as it is reached, whatever follows it; a bad word before it is
    // reported first.
    if (words.Is("--help") || words.Is("-h")) {
      std::fputs(CheckUsage().c_str(), stdout);
      return kExitDone;
    } else if (words.Is("--json")) {
      ok = words.Flag(&json);
    } else if (words.Is("--strict")) {
      ok = words.Flag(&strict);
    } else if (words.Is("--quiet")) {
      ok = words.Flag(&quiet);
    } else if (words.Is("--verbose")) {
      ok = words.Flag(&verbose);
    } else if (words.Is("--root")) {
      ok = words.Text("a folder", &options.root);
    } else if (words.Is("--max-decoded-kib")) {
      // The value is copied to the options even when reading failed. That has no effect, because
      // the test of ok at the end of the turn returns before the options are used. The numbers
      // below work the same way.
      ok = words.Whole("a whole number of KiB", 1, INT32_MAX, &whole);
      options.maxDecodedKib = whole;
    } else if (words.Is("--click-jump") || words.Is("--click-ratio") || words.Is("--level-step-db") ||
               words.Is("--loudness-lu")) {
      ok = words.NumberAbove("a number", 0.0, &number);
      if (words.Is("--click-jump")) options.clickJump = number;
      if (words.Is("--click-ratio")) options.clickRatio = number;
      if (words.Is("--level-step-db")) options.levelStepDb = number;
      if (words.Is("--loudness-lu")) options.loudnessLu = number;
    } else {
      ok = words.Unknown();
    }
    if (!ok) return usage(words.Error());
  }
  if (paths.empty()) return usage("name at least one file or folder to check");
  std::error_code ec;
  if (!options.root.empty() && !fs::is_directory(velt_host::PathOf(options.root), ec)) return usage("--root '" + options.root + "' is not a folder");
  // Paths on disk; a name that is none there but is one under --root (as play takes names) is taken from there.
  for (std::string& path : paths) {
    // symlink_status looks at the link itself, so a dangling link counts as present on disk and is
    // not swapped for a file under the root. With --root game, "sfx/a.wav" absent here but present
    // there becomes "game/sfx/a.wav". A name found in neither place stays as typed and ends up
    // among the missing.
    if (!fs::exists(fs::symlink_status(velt_host::PathOf(path), ec)) && !options.root.empty() && fs::exists(velt_host::PathOf(options.root) / velt_host::PathOf(path), ec)) {
      path = (velt_host::PathOf(options.root) / velt_host::PathOf(path)).u8string();
    }
  }
  std::vector<std::string> missing;
  std::vector<std::string> skipped;
  std::vector<FileReport> reports = CheckPaths(paths, options, &missing, &skipped);
  std::sort(skipped.begin(), skipped.end());
  std::int32_t otherFiles = 0;  // velt-play's own outputs aside
  // The skipped list mixes foreign files with velt-play's own outputs; the table counts only the
  // foreign ones, as the own outputs get a line of their own further down.
  for (const std::string& file : skipped) otherFiles += IsOwnOutputName(file) ? 0 : 1;
  // Finding nothing at all is a failure, so a mistyped folder does not pass as a successful check.
  // A missing path has its own message below and does not end here.
  if (reports.empty() && missing.empty()) {
    std::string where;
    for (const std::string& path : paths) where += (where.empty() ? "'" : ", '") + path + "'";
    std::fprintf(stderr, "velt-play check: nothing to check: no sound file or play list under %s (%d other file%s skipped)\n",
                 where.c_str(), otherFiles, otherFiles == 1 ? "" : "s");
    return kExitContent;
  }
  bool failed = !missing.empty();
  // Warnings count only with --strict, and notes do not affect the status.
  for (const FileReport& r : reports) failed = failed || r.HasErrors() || (strict && r.HasWarnings());
  bool anyProblem = !missing.empty();
  for (const FileReport& r : reports) anyProblem = anyProblem || !r.problems.empty();
  // --json prints even with --quiet, so a reader gets a document on each run that reaches this
  // point. With --quiet the table still appears for a mere note, although the exit status is then
  // 0.
  if (json || !quiet || anyProblem) {
    std::fputs((json ? FormatJson(reports, skipped) : FormatTable(reports, otherFiles)).c_str(), stdout);
  }
  for (const std::string& path : missing) {
    // CheckPaths lists devices, FIFOs and absent paths together, so the reason is looked up again
    // to choose between the two messages.
    const std::string kind = NotARegularFile(path);
    if (kind != "missing") {
      std::fprintf(stderr, "velt-play check: '%s' is %s, not a file or a folder: not checked\n", path.c_str(), kind.c_str());
      continue;
    }
    std::fprintf(stderr, "velt-play check: no such file or folder: '%s' (check takes paths on disk%s); the rest was checked\n",
                 path.c_str(), options.root.empty() ? "" : (", or names under --root '" + options.root + "'").c_str());
  }
  if (!quiet) {
    std::vector<std::string> own;
    for (const std::string& path : paths) {
      if (!fs::is_directory(velt_host::PathOf(path), ec)) continue;
      // The folders are walked a second time because the skipped list holds game names, while this
      // message names the files by their paths on disk.
      for (fs::recursive_directory_iterator it(velt_host::PathOf(path), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && IsOwnOutputName(it->path().u8string())) own.push_back(it->path().u8string());
      }
    }
    if (!own.empty()) {
      std::fprintf(stderr, "velt-play check: skipped %zu file%s velt-play wrote (renders, auditions, temporary files)%s\n",
                   own.size(), own.size() == 1 ? "" : "s", verbose ? ":" : "; --verbose names them");
      if (verbose) {
        for (const std::string& path : own) std::fprintf(stderr, "  %s\n", path.c_str());
      }
    }
  }
  // Files skipped as velt-play's own output have no bearing on the status.
  return failed ? kExitContent : kExitDone;
}

}  // namespace velt_play
