/*
 * Turns a requested name into one file on disk under the root, or refuses it with a reason. The
 * checks on the text come first and touch no disk. The name is then split into parts, each part is
 * compared with its spelling in the folder, and the links are followed last, so that the result
 * can be compared with the root. The steps on disk rely on parts that are neither empty nor dots,
 * so the order has to stay. *out is written only when all steps have passed.
 */
#include "player/serve/content_path.h"
#include "host/utf8_path.h"

#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "player/session/output_file.h"

namespace velt_play {
namespace {

namespace fs = std::filesystem;

// The lead byte gives the length and the first bits, and each following byte adds six more. E2 82
// AC has length 3 and starts at 2, then becomes 0x82 and 0x20AC, which is over the least value
// 0x800 and so accepted. A sequence cut off by the end of the text is refused before its bytes are
// read.
bool ValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? c : length == 2 ? (c & 0x1Fu) : length == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms (C0 AE for '.') would smuggle a dot past a check that looks at bytes.
    const std::uint32_t least = length == 1 ? 0 : length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// "%2e", "%2F", "%5c": a second decoding would turn these into a path part.
bool HoldsEncodedSeparatorOrDot(const std::string& text) {
  // Comparing i + 2 with the size, not i with size - 2, keeps texts shorter than three bytes from
  // wrapping around.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%') continue;
    const char a = text[i + 1];
    const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 2])));
    if ((a == '2' && (b == 'e' || b == 'f')) || (a == '5' && b == 'c') || (a == '2' && b == '5')) return true;
  }
  return false;
}

// Compares whole path parts, not characters: with the base /game, the file /game2/a.wav fails at
// the first differing part, though its text begins the same.
bool Within(const fs::path& base, const fs::path& full) {
  auto b = base.begin();
  auto f = full.begin();
  for (; b != base.end(); ++b, ++f) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator of the base
    if (f == full.end() || *b != *f) return false;
  }
  return true;
}

}  // namespace

bool ResolveContentPath(const std::string& root, const std::string& requested, ContentPath* out, std::string* why) {
  if (requested.empty()) {
    *why = "no file named";
    return false;
  }
  if (requested.find('\0') != std::string::npos) {
    *why = "a name holding a NUL byte";
    return false;
  }
  if (!ValidUtf8(requested)) {
    *why = "a name that is not UTF-8";
    return false;
  }
  if (HoldsEncodedSeparatorOrDot(requested)) {
    *why = "a name still holding an encoded '.', '/', '\\' or '%'";
    return false;
  }
  if (requested[0] == '/' || requested[0] == '\\' ||
      (requested.size() >= 2 && requested[1] == ':' && std::isalpha(static_cast<unsigned char>(requested[0])))) {
    *why = "an absolute name: names start at the game folder";
    return false;
  }
  std::vector<std::string> parts;
  std::string part;
  // Runs one step past the last character so that the last part is closed like the others; "a/"
  // therefore ends in an empty part and is refused.
  for (std::size_t i = 0; i <= requested.size(); ++i) {
    if (i == requested.size() || requested[i] == '/' || requested[i] == '\\') {
      if (part.empty() || part == "." || part == "..") {
        *why = part == ".." ? "a name leaving the game folder ('..')" : "a name with an empty or '.' part";
        return false;
      }
      parts.push_back(part);
      part.clear();
    } else {
      part += requested[i];
    }
  }

  std::error_code ec;
  const fs::path base = fs::canonical(root.empty() ? fs::path(".") : velt_host::PathOf(root), ec);
  if (ec) {
    *why = "the game folder cannot be read";
    return false;
  }
  fs::path joined = base;
  for (const std::string& p : parts) {
    // The name as the tree gives it, where the file system would also take another letter case.
    if (EntrySpelling(joined.u8string(), velt_host::PathOf(p).u8string()) != velt_host::PathOf(p).u8string()) {
      *why = "no such file in the game folder";
      return false;
    }
    joined /= velt_host::PathOf(p);
  }
  // Every link followed: a link inside the root that points out of it leaves it too.
  const fs::path full = fs::canonical(joined, ec);
  // A folder is refused here too, with the same answer as a missing file.
  if (ec || !fs::is_regular_file(full, ec)) {
    *why = "no such file in the game folder";
    return false;
  }
  if (!Within(base, full)) {
    *why = "a link that leads out of the game folder";
    return false;
  }
  // Rebuilt from the parts, so "a\b.wav" and "a/b.wav" give the same name and share one entry in
  // the render cache.
  std::string name;
  for (const std::string& p : parts) name += (name.empty() ? "" : "/") + p;
  out->name = name;
  out->path = full.u8string();
  return true;
}

}  // namespace velt_play
