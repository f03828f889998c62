/*
 * Copies a file into the backup folder, compares the copy with the source byte by byte, and only
 * then has FixWav convert the file onto its own path. The early returns all come before FixWav, so
 * a failed backup leaves the file untouched.
 */
#include "player/content/fix_in_place.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "player/cli/commands.h"

namespace velt_play {
namespace {

namespace fs = std::filesystem;

std::vector<char> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

InPlaceFix FixInPlace(const std::string& path, const std::string& name, const std::string& backupDir) {
  InPlaceFix result;
  // Returns the shared result with backup still empty, since that field is set only after the
  // comparison has passed.
  auto refuse = [&](const std::string& why) {
    result.fix.ok = false;
    result.fix.message = why;
    result.fix.status = kExitWrite;
    return result;
  };
  std::error_code ec;
  fs::path target = fs::path(backupDir) / fs::u8path(name);
  fs::create_directories(target.parent_path(), ec);
  if (ec) return refuse("cannot make the backup folder '" + target.parent_path().string() + "': " + ec.message());
  // An earlier backup of the same name is the older original: it stays, the new one is numbered.
  for (int n = 1; fs::exists(target, ec); ++n) {
    target = fs::path(backupDir) / fs::u8path(name + "." + std::to_string(n));
  }
  // copy_options::none fails on an existing target, so a file that appears there after the loop
  // ends is not overwritten.
  if (!fs::copy_file(path, target, fs::copy_options::none, ec) || ec) {
    return refuse("cannot back up '" + name + "' to '" + target.string() + "': " + ec.message() + "; nothing was changed");
  }
  if (Bytes(path) != Bytes(target)) {
    return refuse("the backup '" + target.string() + "' does not read back as the original; nothing was changed");
  }
  result.backup = target.string();
  result.fix = FixWav(path, path, true);
  return result;
}

}  // namespace velt_play
