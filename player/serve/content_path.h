// Names a request may give for a file of the game folder, and the one rule that lets a request
// reach a file: it must lie under the root once every link is followed.
#pragma once

#include <string>

namespace velt_play {

struct ContentPath {
  std::string name;  // relative to the root, '/' separated, as the tree names it
  std::string path;  // the file on disk to open
};

// A name from a request, already URL-decoded once. False with *why (for the answer) when it is
// absolute, names a drive, holds "." or ".." parts, a NUL, a still-encoded '.', '/' or '\', bytes
// that are no UTF-8, or resolves (through links) outside the root or to nothing.
bool ResolveContentPath(const std::string& root, const std::string& requested, ContentPath* out, std::string* why);

}  // namespace velt_play
