// The page's files, embedded into the binary when it is built (its HTML, CSS and script, and the
// waveform player from npm), so velt-play needs nothing installed beside it.
#pragma once

#include <cstddef>
#include <string>

namespace velt_play {

struct PageAsset {
  const char* path;           // as requested: "/", "/app.js", ...
  const char* contentType;
  const unsigned char* data;
  std::size_t size;
};

// Null for a path the page does not have.
const PageAsset* FindPageAsset(const std::string& path);

}  // namespace velt_play
