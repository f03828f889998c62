// What velt-play's JSON for tools is made of, besides nlohmann-json: names as valid text and
// numbers as a person reads them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velt_play {

// Text for a JSON string: kept when it is UTF-8, else each byte as its own code point (names on
// disk need not be UTF-8), so nothing of it is lost and the JSON stays valid.
std::string JsonText(const std::string& text);

// The JSON as text; bytes that are no UTF-8 (a name from a list written in another code page)
// become the replacement character instead of stopping velt-play.
std::string JsonDump(const nlohmann::json& value, int indent = -1);

// A value rounded to that many decimals, so JSON shows what a person would read, the same on every build.
double Rounded(double value, int decimals);

}  // namespace velt_play
