/*
 * Strings are tested for strict UTF-8 in one pass and come back untouched when they hold, else
 * each byte is encoded anew as a code point of its own. The functions keep no state.
 */
#include "player/session/json_text.h"

#include <cmath>
#include <cstdint>

namespace velt_play {

std::string JsonText(const std::string& text) {
  // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
  bool valid = true;
  for (std::size_t i = 0; i < text.size() && valid;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      valid = false;
      break;
    }
    std::uint32_t code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) valid = false;
      code = code << 6 | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // A form longer than needed is refused here: C0 80 decodes to 0, below the 0x80 a two-byte
    // form must reach.
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) valid = false;
    i += length;
  }
  if (valid) return text;
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Bytes 0x80 to 0xFF need two bytes in UTF-8: 0xE9 becomes C3 A9, which is U+00E9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string JsonDump(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

double Rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // With 2 decimals, 1.239 is scaled to 123.9, rounded to 124 and told as 1.24.
  return std::round(value * scale) / scale;
}

}  // namespace velt_play
