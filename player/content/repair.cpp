/*
 * Mends refused WAV files where they lie and renames .oga files to .ogg, copying each original to
 * a backup folder before it is replaced or its old name removed. RunRepair reads the command line
 * and calls Repair, whose RepairResult goes to FormatRepair or FormatRepairJson. Repair settles
 * the folders first, then handles the files CheckPaths reports, then rewrites the play lists and
 * cue files, and removes the old .oga names last. That order matters: until the last step a
 * renamed sound is on disk under both names, so a list that can't be rewritten still finds its
 * file.
 */
#include "player/content/repair.h"
#include "host/utf8_path.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>

#include "player/cli/commands.h"
#include "player/cli/cue_file.h"
#include "player/cli/names.h"
#include "player/cli/option_reader.h"
#include "player/cli/options.h"
#include "player/content/check.h"
#include "player/content/fix.h"
#include "player/session/json_text.h"
#include "player/session/output_file.h"

namespace velt_play {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t kLineChars = 511;                 // the plug-in skips longer play-list lines
constexpr std::uintmax_t kMaxListBytes = 16u << 20;      // a play list past this is no play list

// What HashFile learned of a file. Two digests are equal only when both files were read to their
// end, so two failed reads never count as a match.
struct Digest {
  bool read = false;
  std::uint64_t hash = 0;
  std::uintmax_t bytes = 0;
  bool operator==(const Digest& other) const { return read && other.read && hash == other.hash && bytes == other.bytes; }
};

// FNV-1a over the whole file, read in blocks: a copy is trusted once it hashes as its original.
Digest HashFile(const fs::path& path) {
  Digest digest;
  std::ifstream in(path, std::ios::binary);
  if (!in) return digest;
  std::uint64_t hash = 1469598103934665603ull;
  std::vector<char> block(1 << 16);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      hash = (hash ^ static_cast<unsigned char>(block[static_cast<std::size_t>(i)])) * 1099511628211ull;
    }
    digest.bytes += static_cast<std::uintmax_t>(n);
  }
  // The loop also ends on a read error, and only reaching the end of the file counts as read. An
  // empty file does reach it: read is true and bytes is 0.
  digest.read = in.eof();
  digest.hash = hash;
  return digest;
}

// Folds only the ASCII letters of text, so lowerEnding must be given in lower case: "Boom.OGA"
// ends with ".oga", but no name would ever match ".OGA".
bool EndsWithFolded(const std::string& text, const std::string& lowerEnding) {
  if (text.size() < lowerEnding.size()) return false;
  for (std::size_t i = 0; i < lowerEnding.size(); ++i) {
    char c = text[text.size() - lowerEnding.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerEnding[i]) return false;
  }
  return true;
}

// `.oga` to `.ogg` in the name's own letter case.
std::string OggName(std::string name) {
  // Only the last letter changes: "x.OGA" gives "x.OGG" and "x.Oga" gives "x.Ogg". The length
  // stays the same, which the in-place edit of play lists and cue files relies on too. The name
  // must not be empty.
  name.back() = name.back() == 'A' ? 'G' : 'g';
  return name;
}

// Compares path text only, without looking at the disk, so both paths must already be in canonical
// form. A folder counts as inside itself, since its relative path is "."; a name such as "..old"
// is inside as well, because only ".." as a whole component leads out.
bool Inside(const fs::path& path, const fs::path& folder) {
  const std::string relative = path.lexically_relative(folder).generic_u8string();
  return !relative.empty() && relative != ".." && relative.rfind("../", 0) != 0;
}

// Copies original to backupDir/name (a backup already there is kept: the copy is numbered), and
// reads the copy back; false with *why leaves everything but a partial temporary file untouched.
bool BackUp(const fs::path& original, const std::string& name, const fs::path& backupDir, std::string* backup, std::string* why) {
  // Taken before the copy starts, so an original that changes while it is being copied fails the
  // comparison at the end instead of leaving a mixed backup that passes.
  const Digest before = HashFile(original);
  if (!before.read) {
    *why = "cannot read '" + original.u8string() + "' to back it up; nothing was changed";
    return false;
  }
  std::error_code ec;
  const fs::path target = (backupDir / velt_host::PathOf(name)).make_preferred();
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    *why = "cannot make the backup folder '" + target.parent_path().u8string() + "': " + ec.message() + "; nothing was changed";
    return false;
  }
  // The copy is first written under a temporary name and gets its backup name only when it is
  // complete, so a copy broken off halfway does not sit under a name that looks like a backup.
  OutputFile copy;
  if (!copy.Create(target.u8string(), why)) return false;
  {
    std::ifstream in(original, std::ios::binary);
    std::vector<char> block(1 << 16);
    while (in) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      // The count written is not looked at here; a short copy shows up when the placed backup is
      // hashed and compared with the original.
      if (in.gcount() > 0) std::fwrite(block.data(), 1, static_cast<std::size_t>(in.gcount()), copy.Stream());
    }
  }
  if (!copy.Close(why)) {
    *why += "; nothing was changed";
    return false;
  }
  // A link takes a name only while nobody holds it, so no backup is ever written over.
  fs::path placed;
  // Tries name, then name.1, name.2 and so on up to name.999. When the link fails because the
  // candidate exists, neither branch below applies, placed stays empty and the next number is
  // tried.
  for (int n = 0; n < 1000 && placed.empty(); ++n) {
    const fs::path candidate = n == 0 ? target : (backupDir / velt_host::PathOf(name + "." + std::to_string(n))).make_preferred();
    ec.clear();
    fs::create_hard_link(velt_host::PathOf(copy.temporaryPath()), candidate, ec);
    if (!ec) {
      placed = candidate;
    } else if (!fs::exists(candidate, ec)) {
      // A file system without hard links: the name is free, so the rename takes it.
      ec.clear();
      fs::rename(velt_host::PathOf(copy.temporaryPath()), candidate, ec);
      if (ec) {
        *why = "cannot back up '" + original.u8string() + "' to '" + candidate.u8string() + "': " + ec.message() + "; nothing was changed";
        return false;
      }
      placed = candidate;
    }
  }
  // After a link the data has two names, and the backup name keeps it alive without the temporary
  // one.
  copy.Discard();
  if (placed.empty()) {
    *why = "no free backup name for '" + name + "' in '" + backupDir.u8string() + "'; nothing was changed";
    return false;
  }
  // Hashes the file under its final name, so what is compared is what a user would later restore.
  // Callers change the original only after this has passed.
  if (!(HashFile(placed) == before)) {
    *why = "the backup '" + placed.u8string() + "' does not read back as the original; nothing was changed";
    return false;
  }
  *backup = placed.u8string();
  return true;
}

// The folder the paths share: a folder itself, or a file's own folder.
fs::path CommonFolder(const std::vector<fs::path>& paths) {
  // Compares whole path components, not characters: "/g/ab/x.wav" and the folder "/g/a" share
  // "/g", not "/g/a". One file alone gives its own folder, which then becomes the root when no
  // --root is given, so only the lists below that folder are searched.
  fs::path common;
  for (const fs::path& path : paths) {
    std::error_code ec;
    fs::path folder = fs::is_directory(path, ec) ? path : path.parent_path();
    if (common.empty()) {
      common = folder;
      continue;
    }
    fs::path shared;
    auto a = common.begin();
    auto b = folder.begin();
    for (; a != common.end() && b != folder.end() && *a == *b; ++a, ++b) shared /= *a;
    common = shared;
  }
  return common;
}

// A rename that is half done: the new name exists and the old one is still there. The last loop of
// Repair finishes it, or keeps the old name when listFailed is set. The entry is held by index
// because result.files grows and may move its elements.
struct Renamed {
  fs::path from;          // the .oga on disk
  fs::path to;            // the .ogg beside it
  std::size_t fileIndex;  // in result.files
  bool listFailed = false;
};

// The form in which play-list lines and cue-file words both reach the rewrite step. lastByteAt is
// an offset into the raw file bytes, so the one letter can be changed without writing the rest
// anew.
struct NamedAt {
  std::size_t lastByteAt = 0;  // the name's last letter in the file
  std::string name;
  std::int32_t line = 0;
};

// The file's bytes, when it is no longer than maxBytes.
bool ReadWhole(const fs::path& path, std::uintmax_t maxBytes, std::string* bytes) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // The size is tested before reading, to avoid loading a huge file, and once more after it, since
  // the file may have grown in between.
  if (ec || size > maxBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return bytes->size() <= maxBytes;
}

struct ListLine {
  std::size_t nameAt = 0;  // where the name starts in the file
  std::string name;        // as the plug-in reads it: up to a NUL
  std::int32_t line = 0;
};

// The lines the plug-in reads from a play list, as it reads them.
std::vector<ListLine> ReadLines(const std::string& bytes) {
  std::vector<ListLine> lines;
  std::size_t at = 0;
  std::int32_t lineNumber = 1;
  auto lineEnd = [&](std::size_t i) {
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) ++lineNumber;
  };
  // Reading stops when four bytes or fewer are left, so a tail that short gives no line. at never
  // passes the size, so the subtraction cannot wrap.
  while (bytes.size() - at > 4) {
    while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n')) lineEnd(at++);
    const std::size_t start = at;
    const std::int32_t number = lineNumber;
    while (at < bytes.size() && bytes[at] != '\r' && bytes[at] != '\n') ++at;
    std::string line = bytes.substr(start, at - start);
    if (at < bytes.size()) lineEnd(at++);
    if (line.size() > kLineChars) continue;
    // Cutting at the NUL leaves the start of the name where it was, so start plus the cut length
    // still points into the file. Empty names are dropped next, which lets the caller subtract 1
    // from the length without wrapping.
    line = line.substr(0, line.find('\0'));
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
    lines.push_back({start, line, number});
  }
  return lines;
}

std::string Plural(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

RepairResult Repair(const std::vector<std::string>& paths, const std::string& backupDir, const RepairOptions& options) {
  RepairResult result;
  result.backupDir = backupDir;
  // Each usage error returns through here before the first change to the disk; all the checks on
  // paths, root and backup folder must therefore stay ahead of the work below.
  auto usage = [&](const std::string& why) {
    result.error = why;
    result.status = kExitUsage;
    return result;
  };
  if (paths.empty()) return usage("name the WAV files or folders to mend in place (or the .oga files to rename)");
  if (backupDir.empty()) return usage("--in-place needs --backup DIR, where the originals are kept");
  std::error_code ec;
  std::vector<fs::path> bases;
  for (const std::string& path : paths) {
    // Links and ".." are resolved here, since the later tests with Inside compare text only. A
    // link named as a path is thereby replaced by the file it points to; the link test further
    // down concerns links met inside a folder.
    fs::path base = fs::weakly_canonical(fs::absolute(velt_host::PathOf(path), ec), ec);
    if (!fs::is_directory(base, ec) && !fs::is_regular_file(base, ec)) return usage("no such file or folder: '" + path + "'");
    bases.push_back(base);
  }
  const fs::path root = options.root.empty() ? CommonFolder(bases) : fs::weakly_canonical(fs::absolute(velt_host::PathOf(options.root), ec), ec);
  if (!fs::is_directory(root, ec)) return usage("--root '" + options.root + "' is not a folder");
  const fs::path backup = fs::weakly_canonical(fs::absolute(velt_host::PathOf(backupDir), ec), ec);
  if (fs::exists(backup, ec) && !fs::is_directory(backup, ec)) return usage("--backup '" + backupDir + "' is not a folder");
  // A backup folder under the root would be walked by the search for play lists and cue files, and
  // the kept copies would be rewritten along with the live ones.
  if (backup == root || Inside(backup, root)) {
    return usage("--backup '" + backupDir + "' lies inside the game folder '" + root.u8string() + "': name a folder outside it");
  }
  // Can fail only with a given --root, as a root worked out from the paths holds them all. Files
  // outside it would have no plain relative name to report or to back up under.
  for (std::size_t i = 0; i < bases.size(); ++i) {
    if (bases[i] != root && !Inside(bases[i], root)) return usage("'" + paths[i] + "' lies outside the root '" + root.u8string() + "'");
  }
  result.root = root.u8string();

  CheckOptions check;
  check.root = root.u8string();
  std::vector<std::string> missing;
  std::vector<std::string> asked;
  for (const fs::path& base : bases) asked.push_back(base.u8string());
  std::vector<FileReport> reports = CheckPaths(asked, check, &missing);
  // Keeps the highest status so far, so a write failure (3) is not lowered by a later file that
  // merely was not mended (1).
  auto status = [&](int s) { result.status = std::max(result.status, s); };
  auto asList = [](const FileReport& report) { return report.kind == "list"; };
  std::vector<Renamed> renames;

  for (const FileReport& report : reports) {
    const fs::path onDisk = (root / velt_host::PathOf(report.file)).lexically_normal();
    const bool named = std::any_of(bases.begin(), bases.end(), [&](const fs::path& base) { return onDisk == base || Inside(onDisk, base); });
    if (!named || asList(report)) continue;  // a list member outside the paths, or a list (rewritten below)
    // A WAV named on its own is mended as asked; under a folder only what the plug-in refuses.
    const bool namedAlone = report.kind == "wav" && std::any_of(bases.begin(), bases.end(), [&](const fs::path& base) { return onDisk == base; });
    if (!report.HasErrors() && !namedAlone) {
      result.untouched.push_back(report.file);
      continue;
    }
    RepairedFile file;
    file.file = report.file;
    // Records the file and raises the overall status. A caller that wants something other than
    // kExitContent, such as kExitWrite, must set file.status before calling.
    auto notMended = [&](const std::string& why) {
      file.action = "not-mended";
      file.message = why;
      file.status = file.status != 0 ? file.status : kExitContent;
      status(file.status);
      result.files.push_back(file);
    };
    auto firstError = [&]() {
      for (const Problem& p : report.problems) {
        if (p.level == Level::Error) return p.message;
      }
      return std::string();
    };
    if (fs::is_symlink(onDisk, ec)) {
      // Replacing it would put a file where the link was and leave what it points to as it is.
      notMended("it is a link: mend the file it points to");
      continue;
    }
    // Looked up before the branches so that a WAV with this problem is turned down with its own
    // message before a backup is made or FixWav is tried.
    const bool channels = std::any_of(report.problems.begin(), report.problems.end(), [](const Problem& p) { return p.code == "wav-channels"; });
    if (report.kind == "oga") {
      const fs::path ogg = onDisk.parent_path() / velt_host::PathOf(OggName(onDisk.filename().u8string()));
      // exists follows links and says no for one whose target is gone, so is_symlink is asked as
      // well; otherwise such a link would pass for a free name.
      if (fs::exists(ogg, ec) || fs::is_symlink(ogg, ec)) {
        notMended("'" + OggName(report.file) + "' already exists: not renamed (look which of the two is meant)");
        continue;
      }
      // The new name first (the old one is not touched), loaded through the plug-in; backed up once it plays.
      ec.clear();
      // With a hard link both names reach the same data, and removing the old one later completes
      // the rename at no cost. Where links don't work, a copy takes its place, and
      // copy_options::none makes it fail instead of overwriting.
      fs::create_hard_link(onDisk, ogg, ec);
      if (ec) {
        ec.clear();
        fs::copy_file(onDisk, ogg, fs::copy_options::none, ec);
      }
      if (ec) {
        file.status = kExitWrite;
        notMended("cannot make '" + OggName(report.file) + "': " + ec.message() + "; '" + report.file + "' is as it was");
        continue;
      }
      std::vector<std::string> none;
      std::vector<FileReport> again = CheckPaths({ogg.u8string()}, check, &none);
      if (again.empty() || again.front().HasErrors()) {
        // Undoes the only change made so far; the .oga was not touched.
        fs::remove(ogg, ec);
        // Starts with the first problem of whatever level, then prefers the first error: a warning
        // followed by an error gives the error's message.
        std::string reason = again.empty() || again.front().problems.empty() ? "it does not load" : again.front().problems.front().message;
        for (const Problem& p : again.empty() ? std::vector<Problem>() : again.front().problems) {
          if (p.level == Level::Error) {
            reason = p.message;
            break;
          }
        }
        notMended("the plug-in refuses it as '" + OggName(report.file) + "' too, so it was not renamed: " + reason);
        continue;
      }
      std::string why;
      if (!BackUp(onDisk, report.file, backup, &file.backup, &why)) {
        // Without a backup the old name may not be removed later, so the new name goes again and
        // the folder is as it was.
        fs::remove(ogg, ec);
        file.status = kExitWrite;
        notMended(why);
        continue;
      }
      file.action = "renamed";
      file.renamedTo = OggName(report.file);
      file.message = "renamed '" + report.file + "' to '" + file.renamedTo + "', which the plug-in loads";
      // The index is taken before the push below, so it is that of the entry about to be added.
      // The .oga itself stays until the lists have been dealt with.
      renames.push_back({onDisk, ogg, result.files.size()});
      result.files.push_back(file);
    } else if (report.kind != "wav") {
      notMended("fix --in-place mends WAV files and renames .oga files; convert it to a WAV or Ogg Vorbis file, then name that (" +
                firstError() + ")");
    } else if (channels) {
      notMended(firstError());
    } else {
      std::string why;
      if (!BackUp(onDisk, report.file, backup, &file.backup, &why)) {
        file.status = kExitWrite;
        notMended(why);
        continue;
      }
      // Taken after the backup and before FixWav, which reads and writes the same path, to tell
      // afterwards whether a failed fix left the file alone.
      const Digest original = HashFile(onDisk);
      FixResult fixed = FixWav(onDisk.u8string(), onDisk.u8string(), true);
      if (!fixed.ok) {
        // Fix left the file as it was: the copy just made is no backup of anything changed.
        if (HashFile(onDisk) == original) {
          // Removed only when the file still hashes as before. If it differs or can no longer be
          // read, the backup stays and is reported, because it may be the only good copy.
          fs::remove(velt_host::PathOf(file.backup), ec);
          file.backup.clear();
        }
        file.status = fixed.status != 0 ? fixed.status : kExitContent;
        notMended(fixed.message);
        continue;
      }
      file.action = "mended";
      file.message = fixed.message;
      file.fixed = fixed;
      result.files.push_back(file);
    }
  }

  // Every play list and cue file under the root that names a renamed file by its old name.
  if (!renames.empty()) {
    // Both names of each renamed sound are on disk here, so an old name in a list can still be
    // resolved to its .oga. Removing the .oga files any earlier would leave those names with
    // nothing to find.
    const FileNames names(root.u8string());
    std::vector<fs::path> lists;
    std::vector<fs::path> cueFiles;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
      const fs::path path = it->path();
      // Asks for the status of the entry itself, so a link to a list is passed over and not
      // replaced by a file.
      if (!fs::is_regular_file(it->symlink_status(ec)) || IsOwnOutputName(path.u8string())) continue;
      if (EndsWithFolded(path.u8string(), ".mpl")) lists.push_back(path);
      if (EndsWithFolded(path.u8string(), ".cues")) cueFiles.push_back(path);
    }
    // The order of a directory walk is unspecified; sorting makes the order of rewriting and
    // reporting the same on each run.
    std::sort(lists.begin(), lists.end());
    std::sort(cueFiles.begin(), cueFiles.end());
    // Each name in the file that reaches a renamed .oga gets its last letter changed, nothing else.
    auto rewrite = [&](const fs::path& path, const std::vector<NamedAt>& named, const std::string& bytes,
                       std::vector<RewrittenList>* into, const std::function<std::string(const std::string&)>& reject) {
      RewrittenList list;
      list.file = path.lexically_relative(root).generic_u8string();
      std::vector<std::size_t> touched;
      std::string edited = bytes;
      for (const NamedAt& at : named) {
        // A name that reaches the sound without being spelled .oga has no last letter to change.
        if (!EndsWithFolded(at.name, ".oga")) continue;
        const ResolvedName resolved = names.Resolve(at.name);
        if (resolved.path.empty()) continue;
        for (std::size_t r = 0; r < renames.size(); ++r) {
          if (!SameFile(resolved.path, renames[r].from.u8string())) continue;
          // A name "snd/Boom.OGA" starting at byte 0 has its last letter at byte 11, and 'A'
          // becomes 'G'. Since no byte is added or removed, the offsets of the names that follow
          // stay right.
          edited[at.lastByteAt] = edited[at.lastByteAt] == 'A' ? 'G' : 'g';
          // Several names on one line come one after another, so comparing with the last entry is
          // enough to list the line once.
          if (list.lines.empty() || list.lines.back() != at.line) list.lines.push_back(at.line);
          touched.push_back(r);
          break;
        }
      }
      if (touched.empty()) return;
      // The steps run in a fixed order, and the first failure stops the rest: the edited text is
      // judged, the list is backed up, and only then is it written and committed. No list is
      // replaced without a kept copy.
      std::string why = reject ? reject(edited) : std::string();
      OutputFile out;
      if (!why.empty()) {
        list.message = why;
      } else if (!BackUp(path, list.file, backup, &list.backup, &why)) {
        list.message = why;
      } else if (!out.Create(path.u8string(), &why) ||
                 std::fwrite(edited.data(), 1, edited.size(), out.Stream()) != edited.size() || !out.Commit(&why)) {
        list.message = why.empty() ? "cannot write '" + list.file + "'" : why;
      }
      if (!list.message.empty()) {
        list.status = kExitWrite;
        status(kExitWrite);
        // One list that still has the old name is enough to keep the .oga, even when other lists
        // were rewritten.
        for (std::size_t r : touched) renames[r].listFailed = true;
      }
      into->push_back(list);
    };
    for (const fs::path& listPath : lists) {
      std::string bytes;
      if (!ReadWhole(listPath, kMaxListBytes, &bytes)) continue;
      std::vector<NamedAt> named;
      // A name of 5 letters starting at byte 9 has its last letter at 9 + 5 - 1 = 13.
      for (const ListLine& line : ReadLines(bytes)) named.push_back({line.nameAt + line.name.size() - 1, line.name, line.line});
      rewrite(listPath, named, bytes, &result.lists, nullptr);
    }
    for (const fs::path& cuePath : cueFiles) {
      std::string bytes;
      if (!ReadWhole(cuePath, kMaxCueFileBytes, &bytes)) continue;
      std::vector<NamedAt> named;
      for (const CueFileWord& word : CueFileWords(bytes)) named.push_back({word.lastByteAt, word.text, word.line});
      const std::string file = cuePath.lexically_relative(root).generic_u8string();
      // A cue file that read before must read after, each play and switch naming the same sound
      // (the renamed file under its new name): a new name that is another sound's label would not.
      auto reject = [&](const std::string& edited) {
        CueScript script;
        CueError error;
        // A cue file that did not read before has no meaning to preserve, so the edit is let
        // through.
        if (!ParseCueText(bytes, file, names, &script, &error)) return std::string();
        CueScript again;
        if (!ParseCueText(edited, file, names, &again, &error)) {
          return "with the new name it would no longer read (" + error.Format() + "); left as it was";
        }
        // Follows an event to its file: the first sound whose label the event names, then the path
        // that sound's file resolves to; empty when no label matches.
        auto played = [&](const CueScript& cues, std::size_t i) {
          for (const CueSound& sound : cues.sounds) {
            if (sound.label == cues.events[i].sound) return names.Resolve(sound.file).path;
          }
          return std::string();
        };
        bool same = script.events.size() == again.events.size();
        for (std::size_t i = 0; same && i < script.events.size(); ++i) {
          if (script.events[i].command != CueCommand::Play && script.events[i].command != CueCommand::Switch) continue;
          // The old path is translated through the renames before comparing: a play of a.oga must
          // now reach a.ogg. A play that reached no file before must still reach none.
          std::string before = played(script, i);
          for (const Renamed& renamed : renames) {
            if (!before.empty() && SameFile(before, renamed.from.u8string())) before = renamed.to.u8string();
          }
          const std::string after = played(again, i);
          same = before.empty() ? after.empty() : !after.empty() && SameFile(before, after);
        }
        return same ? std::string() : "with the new name a play would name another sound (a label of that name); left as it was";
      };
      rewrite(cuePath, named, bytes, &result.cues, reject);
    }
  }
  // The old name goes once every list naming it names the new one; its backup holds it.
  for (const Renamed& renamed : renames) {
    RepairedFile& file = result.files[renamed.fileIndex];
    // The overall status was already raised when the rewrite failed, so only this entry's own
    // status is set here.
    if (renamed.listFailed) {
      file.message += "; '" + file.file + "' is kept as well, since a play list or cue file naming it could not be rewritten";
      file.status = kExitWrite;
      continue;
    }
    // Takes away just the old name; the sound lives on under the new one. If it fails, both names
    // remain and the entry still says "renamed", with the reason added to its message.
    fs::remove(renamed.from, ec);
    if (ec) {
      file.message += "; '" + file.file + "' could not be removed (" + ec.message() + ")";
      file.status = kExitWrite;
      status(kExitWrite);
    }
  }
  return result;
}

std::string FormatRepair(const RepairResult& result) {
  std::string text;
  std::size_t mended = 0, renamed = 0, notMended = 0;
  for (const RepairedFile& file : result.files) {
    if (file.action == "not-mended") {
      ++notMended;
      text += "not mended: " + file.file + ": " + file.message + "\n";
      continue;
    }
    (file.action == "mended" ? mended : renamed) += 1;
    text += file.message + " (the original is kept as " + file.backup + ")\n";
  }
  // Adds a line for each list to text and returns how many were rewritten, so both calls must come
  // before the summary is appended. An empty message is the mark of success.
  auto rewrites = [&](const std::vector<RewrittenList>& lists, const std::string& kind) {
    std::size_t rewritten = 0;
    for (const RewrittenList& list : lists) {
      if (!list.message.empty()) {
        text += "not rewritten: " + list.file + ": " + list.message + "\n";
        continue;
      }
      ++rewritten;
      std::string lines;
      for (std::int32_t line : list.lines) lines += (lines.empty() ? "" : ", ") + std::to_string(line);
      text += "rewrote " + list.file + " (line" + (list.lines.size() == 1 ? " " : "s ") + lines + ": the new name; the old " + kind +
              " is kept as " + list.backup + ")\n";
    }
    return rewritten;
  };
  const std::size_t rewritten = rewrites(result.lists, "list");
  const std::size_t cuesRewritten = rewrites(result.cues, "cue file");
  const std::size_t notRewritten = result.lists.size() + result.cues.size() - rewritten - cuesRewritten;
  // With one of three files mended, one renamed and one refused, two play lists rewritten and four
  // files untouched, this reads "1 file mended in place of 3, 1 renamed to .ogg (2 play lists
  // rewritten), 1 not mended; 4 needed no fix; the originals are in" and the folder.
  text += Plural(mended, "file", "files") + " mended in place of " + std::to_string(result.files.size()) + ", " + std::to_string(renamed) +
          " renamed to .ogg (" + Plural(rewritten, "play list", "play lists") + " rewritten" +
          (result.cues.empty() ? "" : ", " + Plural(cuesRewritten, "cue file", "cue files") + " rewritten") + "), " +
          std::to_string(notMended) + " not mended; " + std::to_string(result.untouched.size()) + " needed no fix" +
          (notRewritten > 0 ? ", " + Plural(notRewritten, "play list or cue file", "play lists and cue files") + " not rewritten" : "") +
          (mended + renamed + rewritten + cuesRewritten > 0 ? "; the originals are in " + result.backupDir : "") + "\n";
  return text;
}

std::string FormatRepairJson(const RepairResult& result) {
  // Absent values become null instead of being left out, so each entry has the same keys whatever
  // happened to it.
  auto orNull = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
  Json files = Json::array();
  std::size_t counts[3] = {0, 0, 0};
  for (const RepairedFile& file : result.files) {
    counts[file.action == "mended" ? 0 : file.action == "renamed" ? 1 : 2] += 1;
    // A mended file carries what fix --json says of it, less what the entry says already.
    Json fix = nullptr;
    if (file.action == "mended" && file.fixed.ok) {
      const Json all = Json::parse(FormatFixJson(file.fixed));
      fix = Json::object();
      // Each key here must be one that FormatFixJson writes: all is const, and nlohmann's const
      // operator[] does not allow for a missing key.
      for (const char* key : {"from", "rate", "channels", "frames", "seconds", "dropped_chunks", "clipped_samples", "not_written"}) {
        fix[key] = all[key];
      }
    }
    files.push_back({{"file", file.file}, {"action", file.action}, {"renamed_to", orNull(file.renamedTo)},
                     {"backup", orNull(file.backup)}, {"message", file.message}, {"fix", fix}});
  }
  auto rewrites = [&](const std::vector<RewrittenList>& from, std::size_t* rewritten) {
    Json lists = Json::array();
    for (const RewrittenList& list : from) {
      *rewritten += list.message.empty() ? 1 : 0;
      lists.push_back({{"file", list.file}, {"rewritten", list.message.empty()}, {"backup", orNull(list.backup)},
                       {"lines", list.lines}, {"message", orNull(list.message)}});
    }
    return lists;
  };
  std::size_t rewritten = 0;
  std::size_t cuesRewritten = 0;
  const Json lists = rewrites(result.lists, &rewritten);
  const Json cues = rewrites(result.cues, &cuesRewritten);
  Json out = {{"root", result.root},
              {"backup_dir", result.backupDir},
              {"files", files},
              {"lists", lists},
              {"cues", cues},
              {"untouched", result.untouched},
              {"mended", counts[0]},
              {"renamed", counts[1]},
              {"not_mended", counts[2]},
              {"lists_rewritten", rewritten},
              {"cues_rewritten", cuesRewritten},
              {"status", result.status}};
  return JsonDump(out, 2) + "\n";
}

int RunRepair(const std::vector<std::string>& args) {
  // Usage messages go to stderr, which keeps stdout empty for a caller that expects JSON there.
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velt-play fix: %s\n(velt-play fix --help lists the options)\n", message.c_str());
    return kExitUsage;
  };
  std::vector<std::string> paths;
  std::string backupDir;
  RepairOptions options;
  bool json = false;
  bool quiet = false;
  bool inPlace = false;
  bool verbose = false;
  OptionReader words(args, {"--in-place", "--backup", "--root", "--json", "--quiet", "--verbose", "--help"});
  while (words.Next()) {
    if (words.AtOperand()) {
      paths.push_back(words.Word());
      continue;
    }
    bool ok = true;
    // Answers at once, so words after --help are not looked at and a missing --backup does not
    // matter.
    if (words.Is("--help") || words.Is("-h")) {
      std::fputs(FixUsage().c_str(), stdout);
      return kExitDone;
    } else if (words.Is("--backup")) {
      ok = words.Text("a folder", &backupDir);
    } else if (words.Is("--root")) {
      ok = words.Text("a folder", &options.root);
    } else if (words.Is("--in-place")) {
      ok = words.Flag(&inPlace);
    } else if (words.Is("--verbose")) {
      ok = words.Flag(&verbose);
    } else if (words.Is("--json")) {
      ok = words.Flag(&json);
    } else if (words.Is("--quiet")) {
      ok = words.Flag(&quiet);
    } else if (words.Is("--overwrite-input") || words.Is("--force") || words.Is("-y")) {
      return usage(words.Name() + " is for fix IN OUT; --in-place replaces each file once its original is backed up");
    } else {
      ok = words.Unknown();
    }
    if (!ok) return usage(words.Error());
  }
  if (backupDir.empty()) return usage("--in-place needs --backup DIR, where the originals are kept");
  RepairResult result = Repair(paths, backupDir, options);
  // Repair sets error only for usage faults, before it has changed anything; failures on single
  // files come back in the result and its status instead.
  if (!result.error.empty()) return usage(result.error);
  // --json wins when --quiet is given too. Files not mended are also named on stderr, so they are
  // seen when stdout goes to another program.
  if (json) {
    std::fputs(FormatRepairJson(result).c_str(), stdout);
    for (const RepairedFile& file : result.files) {
      if (file.action == "not-mended") std::fprintf(stderr, "velt-play fix: not mended: %s: %s\n", file.file.c_str(), file.message.c_str());
    }
  } else if (!quiet) {
    std::fputs(FormatRepair(result).c_str(), stdout);
  } else {
    // Quiet drops the lines about what was done but still names the files that were not mended.
    for (const RepairedFile& file : result.files) {
      if (file.action == "not-mended") std::fprintf(stderr, "velt-play fix: not mended: %s: %s\n", file.file.c_str(), file.message.c_str());
    }
  }
  return result.status;
}

}  // namespace velt_play
