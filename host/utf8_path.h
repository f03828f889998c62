// Names inside velt-play are UTF-8: every name becomes a path here, so the Windows build reads it as
// UTF-8 too (libstdc++ there reads a plain std::string in a code page of its own).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace velt_host {

// A name that is no UTF-8 (a list written in another code page) names no file, as it does natively:
// its bytes past ASCII become '?', which no Windows file name holds.
inline std::filesystem::path PathOf(const std::string& utf8) {
  try {
    return std::filesystem::u8path(utf8);
  } catch (const std::system_error&) {
    std::string ascii = utf8;
    for (char& c : ascii) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    return std::filesystem::path(ascii);
  }
}

}  // namespace velt_host
