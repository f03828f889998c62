/*
 * Turns the names that play lists, cue files and the command line hold into files on disk. Resolve
 * cuts a name into folder parts and walks the disk one part at a time, each FindEntry call
 * starting from the folder reached so far. The format check and the list of files a load reads
 * both build on it, and an empty path is how a failed lookup is told. FileNames keeps only the
 * root, so each lookup reads the disk afresh.
 */
#include "player/cli/names.h"
#include "host/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "player/session/output_file.h"

namespace velt_play {
namespace {

namespace fs = std::filesystem;

// Folds only A to Z and leaves the other bytes alone, so UTF-8 names compare byte for byte outside
// ASCII: É and é stay different.
char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// Both separators cut, and empty parts and "." are dropped, so "a//.\b" gives a and b. ".." is
// kept, for FindEntry to step up through the disk.
std::vector<std::string> SplitFolders(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty() && part != ".") parts.push_back(part);
  return parts;
}

bool IsAbsolute(const std::string& name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  return name.size() >= 2 && name[1] == ':' && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

// The entry of folder spelled like part, exactly if there is one, else ignoring case (the first
// in byte order, so the choice does not depend on the order the folder lists its entries).
bool FindEntry(const fs::path& folder, const std::string& part, std::string* found, bool* caseDiffers) {
  std::error_code ec;
  if (part == "..") {
    *found = part;
    return fs::is_directory(folder, ec);
  }
  if (fs::exists(folder / velt_host::PathOf(part), ec)) {
    // Where the file system ignores case, part may be another spelling of the entry: it opens, but is told.
    *found = EntrySpelling(folder.u8string(), part);
    if (*found != part) *caseDiffers = true;
    return true;
  }
  // With Boom.wav and BOOM.wav on disk and boom.wav asked for, both match and BOOM.wav is taken,
  // since O sorts before o.
  std::vector<std::string> matches;
  // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and the
  // entries matched so far decide.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().u8string();
    if (SameIgnoringCase(entry, part)) matches.push_back(entry);
  }
  if (matches.empty()) return false;
  *found = *std::min_element(matches.begin(), matches.end());
  *caseDiffers = true;
  return true;
}

}  // namespace

FileNames::FileNames(std::string root) : root_(std::move(root)) {}

ResolvedName FileNames::Resolve(const std::string& name) const {
  ResolvedName result;
  std::vector<std::string> parts = SplitFolders(name);
  if (parts.empty()) return result;
  fs::path at;
  std::string onDisk;
  if (IsAbsolute(name)) {
    if (name[0] == '/' || name[0] == '\\') {
      at = "/";
      onDisk = "/";
    } else {
      // A drive letter: "C:" then the rest from that drive's root.
      at = velt_host::PathOf(parts.front() + "/");
      onDisk = parts.front() + "/";
      parts.erase(parts.begin());
    }
  } else {
    at = root_.empty() ? fs::path(".") : velt_host::PathOf(root_);
  }
  // Shared by the whole walk: FindEntry sets it and does not clear it, so one part in another case
  // marks the whole name.
  bool caseDiffers = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string found;
    if (!FindEntry(at, parts[i], &found, &caseDiffers)) return ResolvedName();
    at /= velt_host::PathOf(found);
    onDisk += found;
    if (i + 1 < parts.size()) onDisk += '/';
  }
  std::error_code ec;
  // FindEntry accepts a folder for each part, the last one too, so a name that ends at a folder is
  // turned down here.
  if (fs::is_directory(at, ec) || !fs::exists(at, ec)) return ResolvedName();
  // An empty root starts the walk at ".", and that leading part is taken off again, so the path
  // reads sounds/boom.wav and not ./sounds/boom.wav.
  result.path = root_.empty() && !IsAbsolute(name) ? at.lexically_relative(".").u8string() : at.u8string();
  result.onDisk = onDisk;
  result.caseDiffers = caseDiffers;
  return result;
}

namespace {

std::string LowerEnding(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a folder: music.v2/theme has no ending.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ending = name.substr(dot);
  for (char& c : ending) c = FoldCase(c);
  return ending;
}

// The format an ending promises; null for one that promises none told apart.
const char* FormatOfEnding(const std::string& name) {
  const std::string ending = LowerEnding(name);
  if (ending == ".wav") return "WAV";
  if (ending == ".ogg" || ending == ".oga") return "Ogg";
  if (ending == ".flac") return "FLAC";
  return nullptr;
}

const char* FormatOfContent(const std::string& path) {
  char head[12] = {};
  std::ifstream in(path, std::ios::binary);
  // All 12 bytes are needed because WAVE stands at offset 8; a shorter or unreadable file gives
  // null, whatever it starts with.
  if (!in.read(head, sizeof head)) return nullptr;
  const std::string magic(head, 4);
  if ((magic == "RIFF" || magic == "RIFX") && std::string(head + 8, 4) == "WAVE") return "WAV";
  if (magic == "OggS") return "Ogg";
  if (magic == "fLaC") return "FLAC";
  return nullptr;
}

}  // namespace

OtherFormat FindOtherFormat(const FileNames& names, const std::string& name, const ResolvedName& resolved) {
  OtherFormat other;
  other.named = FormatOfEnding(name);
  if (!resolved.path.empty()) {
    const char* holds = FormatOfContent(resolved.path);
    // Both formats must be known before they count as different, and the text is compared because
    // == on two const char pointers would compare addresses.
    if (other.named != nullptr && holds != nullptr && std::string(holds) != other.named) {
      other.path = resolved.path;
      other.holds = holds;
    }
    return other;
  }
  const std::string ending = LowerEnding(name);
  if (ending.empty() || !HasSoundExtension(name)) return other;
  static const std::vector<std::string> endings = [] {
    std::vector<std::string> all = {".ogg", ".wav"};
    for (const std::string& e : SoundEndings()) {
      if (e != ".ogg" && e != ".wav") all.push_back(e);
    }
    return all;
  }();
  const std::string stem = name.substr(0, name.size() - ending.size());
  for (const std::string& e : endings) {
    // ending is in lower case and Resolve ignores case, so trying it again could not find what the
    // lookup of name missed.
    if (e == ending) continue;
    ResolvedName found = names.Resolve(stem + e);
    if (found.path.empty()) continue;
    other.path = found.path;
    other.holds = FormatOfContent(found.path);
    if (other.holds == nullptr) other.holds = FormatOfEnding(e);
    break;
  }
  return other;
}

std::string CaseWarning(const std::string& name, const ResolvedName& resolved) {
  return "warning: '" + name + "' found as '" + resolved.onDisk +
         "' (the letter case differs: Windows finds it, a case-sensitive disk would not)";
}

// Gives nothing for a name that is not found, else its own path first. A play list's members are
// looked up from the same root; a member that is itself a list adds only its own file.
std::vector<std::string> FilesReadFor(const FileNames& names, const std::string& name) {
  std::vector<std::string> files;
  ResolvedName resolved = names.Resolve(name);
  if (resolved.path.empty()) return files;
  files.push_back(resolved.path);
  std::string lower = resolved.path;
  for (char& c : lower) c = FoldCase(c);
  std::error_code ec;
  // The size test comes first because size() - 4 would wrap around for a shorter path.
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".mpl") != 0 || !fs::is_regular_file(velt_host::PathOf(resolved.path), ec)) {
    return files;
  }
  // The plug-in reads at most 64 members of 511 characters; a little more is read here.
  std::ifstream list(resolved.path, std::ios::binary);
  std::string line;
  for (int members = 0; members < 128 && std::getline(list, line); ++members) {
    if (line.size() > 1024) break;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    ResolvedName member = line.empty() ? ResolvedName() : names.Resolve(line);
    if (!member.path.empty()) files.push_back(member.path);
  }
  return files;
}

}  // namespace velt_play
