// `velt-play check`: every sound file and play list loaded through the plug-in as the game loads
// it, with what the game will do with it and what in it needs fixing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velt_play {

// An error: the game plays it wrongly or not at all. A warning: it plays, but as it likely was not
// meant. A note: the game plays it right; another reader or the memory may mind.
enum class Level { Note, Warning, Error };

const char* LevelName(Level level);  // "note", "warning", "error"

struct Problem {
  std::string code;     // stable, short: "wav-bits", "list-member-format", ...
  Level level = Level::Error;
  std::string message;  // what happens in the game, and how to fix it
  // A member that names no file: one of the same name in another format, from the root (file
  // empty when there is none); named and holds as the name's ending and the file's bytes say.
  struct OtherFormat {
    std::string file;
    std::string named;  // empty: the ending promises no format told apart
    std::string holds;  // empty: its bytes and ending show none
  } otherFormat;
};

struct MemberReport {
  std::int32_t line = 0;        // in the play list, from 1
  std::string name;             // as the plug-in reads it from the line
  bool inList = false;          // the plug-in made it a member
  std::string format;           // "44100 Hz stereo 16-bit", empty when it did not load
  double seconds = 0.0;
  double loudnessLufs = 0.0;    // NaN: too short or silent to measure
};

struct JoinReport {
  std::int32_t from = 0;        // member index (0-based, in play order); to is the next, or 0 after the last
  std::int32_t to = 0;
  double jump = 0.0;            // largest change from the last frame to the first, fraction of full scale
  double neighbourStep = 0.0;   // largest change between neighbouring frames near the join, likewise
  double levelStepDb = 0.0;     // RMS of the first 50 ms of `to` minus that of the last 50 ms of `from`
  bool click = false;
  bool levelJump = false;
};

struct FileReport {
  std::string file;             // the name the game would use (relative to the root)
  std::string kind;             // "wav", "ogg", "list"
  std::int32_t rate = 0;
  std::int32_t channels = 0;
  std::int32_t bits = 0;
  double seconds = 0.0;         // as the plug-in tells the host; for a list its members once through
  std::string kept;             // "PCM", "decoded at load", "streamed", "list of N", "refused"
  std::int64_t memoryBytes = 0; // what the plug-in holds for it
  double loudnessLufs = 0.0;    // NaN when not measured
  std::vector<Problem> problems;
  std::vector<MemberReport> members;
  std::vector<JoinReport> joins;

  bool HasErrors() const;
  bool HasWarnings() const;     // notes aside
  const char* Verdict() const;  // "ok", "note", "warning", "error": its worst problem
};

struct CheckOptions {
  std::string root;                   // names are resolved from here, as the game resolves them
  std::int32_t maxDecodedKib = 128;   // an Ogg decoded at load above this is flagged
  double clickJump = 0.05;            // join jumps from this fraction of full scale up may click...
  double clickRatio = 2.0;            // ...when this many times the largest neighbouring step
  double levelStepDb = 6.0;           // RMS step across a join flagged from here
  double loudnessLu = 3.0;            // member loudness this far from the list's median is flagged
  std::int32_t outputRate = 44100;    // the host's output rate the session starts with
  // Called with each file's report as soon as it is checked, and how many files are known to be
  // checked in all so far (a play list's members outside the paths add to it).
  std::function<void(const FileReport& report, std::size_t filesFound)> onChecked;
};

// Checks every sound file and play list of the paths (folders recursively, any sound ending: the
// game refuses what it cannot load); the members of each play list that lie outside them too.
// Paths that are neither a regular file nor a folder (missing, a FIFO, a device) are listed in
// *missingPaths, unread.
// Files under the folders that are no sound file or play list, or that velt-play wrote, go to
// *skippedPaths when given.
std::vector<FileReport> CheckPaths(const std::vector<std::string>& paths, const CheckOptions& options,
                                   std::vector<std::string>* missingPaths, std::vector<std::string>* skippedPaths = nullptr);

// The report as an aligned table with the problems under it (skippedFiles: how many files that are
// no sound file were passed over), and as JSON.
std::string FormatTable(const std::vector<FileReport>& reports, std::int32_t skippedFiles = 0);
// skipped: the files under the folders checked that are no sound file or play list.
std::string FormatJson(const std::vector<FileReport>& reports, const std::vector<std::string>& skipped = {});
// One file's object of FormatJson's "files", compact; and FormatJson's object without "files".
std::string FormatFileJson(const FileReport& report);
std::string FormatJsonSummary(const std::vector<FileReport>& reports, const std::vector<std::string>& skipped = {});

int RunCheck(const std::vector<std::string>& args);
std::string CheckUsage();

}  // namespace velt_play
