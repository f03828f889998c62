// What a render tells at its end: for a person, and as JSON for a program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/session/render.h"

namespace velt_play {

struct SummaryInput {
  std::string outPath;          // empty: no file was written
  std::string plotPath;         // empty: no picture
  std::string cuesPath;         // empty: no cue file
  std::int32_t channelCount = 0;
  std::int32_t outputRate = 0;
  std::int32_t loadFailures = 0;
  const RenderStats* stats = nullptr;
  const std::vector<EventProblem>* problems = nullptr;  // events refused or without effect; null: none
};

std::string SummaryText(const SummaryInput& input);
std::string SummaryJson(const SummaryInput& input);

// One line per event the engine refused or that changed nothing: "FILE:LINE at S s: EVENT: REASON".
std::string ProblemLines(const std::vector<EventProblem>& problems, const std::string& cuesPath,
                         const std::string& indent);

}  // namespace velt_play
