// `velt-play fix --in-place --backup DIR PATH...`: every sound file under the paths that the plug-in
// refuses and fix can mend, mended where it lies once its original is safe in the backup folder;
// `.oga` files renamed to `.ogg` with the play lists and cue files under the root that name them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/content/fix.h"

namespace velt_play {

struct RepairOptions {
  std::string root;  // the game folder: names, backups and play lists are taken from here (empty: the folder the paths share)
};

struct RepairedFile {
  std::string file;       // its name under the root, as it was
  std::string action;     // "mended" (rewritten as fix writes), "renamed" (.oga to .ogg), "not-mended"
  std::string renamedTo;  // the new name under the root, for "renamed"
  std::string backup;     // where the original's copy lies; empty when none was kept
  std::string message;    // what was done, or why not
  FixResult fixed;        // for "mended": what fix read, wrote, clipped and left out
  int status = 0;         // 0, or the exit status it calls for
};

struct RewrittenList {
  std::string file;                // the play list's or cue file's name under the root
  std::string backup;              // its old version's copy
  std::vector<std::int32_t> lines;  // the lines changed, from 1
  std::string message;             // empty when rewritten, else why it was not
  int status = 0;
};

struct RepairResult {
  std::string root;                  // the folder the names are relative to
  std::string backupDir;
  std::vector<RepairedFile> files;   // every refused sound file, mended or not
  std::vector<RewrittenList> lists;  // the play lists that named a renamed file
  std::vector<RewrittenList> cues;   // the cue files that named one
  std::vector<std::string> untouched;  // sound files the plug-in takes as they are
  std::string error;                 // a usage error: then nothing was done
  int status = 0;                    // the exit status: 0 all done, 1 something not mended, 2 usage, 3 a write failed
};

// Repairs the paths (files, and folders recursively) as described above; never overwrites a backup.
// Holds the engine while it runs (each file is loaded through the plug-in), so one call at a time.
RepairResult Repair(const std::vector<std::string>& paths, const std::string& backupDir, const RepairOptions& options);

// The result as the command prints it, and as JSON.
std::string FormatRepair(const RepairResult& result);
std::string FormatRepairJson(const RepairResult& result);

// `velt-play fix --in-place ...` (the arguments after `fix`).
int RunRepair(const std::vector<std::string>& args);

}  // namespace velt_play
