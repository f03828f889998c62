// Every file velt-play writes goes through here: the name is checked against the inputs (by file
// identity, not spelling) and against what already exists, the bytes go to a temporary file
// created exclusively beside it, and only a complete file is renamed into place. A temporary file
// is removed on failure, when its OutputFile is destroyed uncommitted, and on SIGINT or SIGTERM.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velt_play {

// What an output holds, which decides the file name endings refused for it.
enum class OutputKind {
  Wav,  // a render, an audition, a fixed file: a name ending in another sound format is refused
  Png,  // a picture: a name ending in a sound format is refused
};

struct OutputRules {
  bool force = false;               // --force, -y: an existing file (never an input) may be replaced
  std::vector<std::string> inputs;  // files read by this run: the output may be none of them
};

// The ending velt-play's temporary files carry, so that check can tell them from content.
extern const char* const kTemporarySuffix;

// Past a file-size limit (ulimit -f) a write then fails with its reason, which is reported, instead
// of the process being killed unawares with the file half written. Called once at start.
void ReportWritesPastSizeLimits();

// True for a name ending in a sound or play-list format the plug-in or a sound tool reads
// (.wav, .ogg, .oga, .mpl, .flac, ...), letter case aside.
bool HasSoundExtension(const std::string& path);
// Every ending of a sound format (not the play list's), lower case with its dot, in a fixed order.
std::vector<std::string> SoundEndings();
// True for a name velt-play writes unasked: a render, an audition, a temporary file.
bool IsOwnOutputName(const std::string& path);

// The path to write at, or false with *error saying why not (a folder, an input, a name that
// another format owns, an existing file without --force, a pipe or a device, a missing folder).
bool CheckOutputPath(const std::string& path, OutputKind kind, const OutputRules& rules, std::string* error);

// True when both paths name one existing file (a hard link, a symlink, another letter case
// where the file system ignores it).
bool SameFile(const std::string& a, const std::string& b);

// The name the entry `folder/part` has in its folder: part itself, or on a file system that ignores
// letter case the entry's own spelling (part when there is no such entry).
std::string EntrySpelling(const std::string& folder, const std::string& part);

// The default folder for outputs nobody named: the current folder, or the one given.
std::string DefaultOutputPath(const std::string& folder, const std::string& fileName);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file in finalPath's folder with a name nobody else holds (O_EXCL).
  bool Create(const std::string& finalPath, std::string* error);
  // The temporary file as a stdio stream (opened once, owned here); null before Create.
  std::FILE* Stream();
  // The temporary file's descriptor, for writers that take one; still owned here.
  int Descriptor() const { return descriptor_; }
  const std::string& temporaryPath() const { return temporaryPath_; }
  const std::string& finalPath() const { return finalPath_; }

  // Closes the temporary file; false with *error when a write or the close failed.
  bool Close(std::string* error);
  // Closes (when still open) and renames the temporary file to the final name. On failure
  // the temporary file is removed and nothing is left under either name.
  bool Commit(std::string* error);
  // Removes the temporary file (nothing is done after Commit).
  void Discard();

 private:
  std::string finalPath_;
  std::string temporaryPath_;
  int descriptor_ = -1;
  std::FILE* stream_ = nullptr;
  int slot_ = -1;  // its place among the names removed on a signal
};

}  // namespace velt_play
