// File names as the game resolves them: relative to a root folder (not to a play list's folder),
// with `\` and `/` both separating folders, and letter case ignored where the disk's differs.
#pragma once

#include <string>
#include <vector>

namespace velt_play {

struct ResolvedName {
  std::string path;          // the file to open; empty when none was found
  std::string onDisk;        // the name as spelled on disk, with `/` separators (for messages)
  bool caseDiffers = false;  // found only by ignoring letter case
};

class FileNames {
 public:
  // An empty root is the current folder.
  explicit FileNames(std::string root = std::string());

  // A name from a play list, a cue file or the command line. Absolute names start at the file
  // system's root instead. Only a file that is not a folder is found.
  ResolvedName Resolve(const std::string& name) const;

  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// A file of another format than a name says: the file named when its first bytes are another
// format than its ending, or, for a name that reaches no file, one of the same name with another
// sound ending (.ogg and .wav tried first, as the game's own formats).
struct OtherFormat {
  std::string path;              // on disk; empty when there is none
  const char* named = nullptr;   // what the name's ending says: "WAV", "Ogg", "FLAC", or null
  const char* holds = nullptr;   // what the file's first bytes show (else its ending), or null
};
OtherFormat FindOtherFormat(const FileNames& names, const std::string& name, const ResolvedName& resolved);

// The warning printed when a name is found only by ignoring case, as Windows finds it.
std::string CaseWarning(const std::string& name, const ResolvedName& resolved);

// The files loading a name reads: the file itself and, for a play list, its members' files (as
// far as the plug-in reads a list), so that no output is written over one of them.
std::vector<std::string> FilesReadFor(const FileNames& names, const std::string& name);

}  // namespace velt_play
