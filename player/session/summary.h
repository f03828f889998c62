// What a render tells at its end: for a person, and as JSON for a program.
#pragma once

#include <cstdint>
#include <string>

#include "player/session/render.h"

namespace velt_play {

struct SummaryInput {
  std::string outPath;          // empty: no file was written
  std::string plotPath;         // empty: no picture
  std::int32_t channelCount = 0;
  std::int32_t outputRate = 0;
  std::int32_t loadFailures = 0;
  const RenderStats* stats = nullptr;
};

std::string SummaryText(const SummaryInput& input);
std::string SummaryJson(const SummaryInput& input);

// A text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace velt_play
