// `velt-play audition A.mpl B.mpl --at SECONDS`: A played and switched to B at that time in each
// of the engine's transitions, one render each, with when B came in and how the change sounded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velt_play {

struct AuditionOptions {
  std::string listA;            // play-list names as the game names them, from the root
  std::string listB;
  std::string root;
  std::string outPrefix;        // renders are outPrefix + "-cut.wav" and so on
  double atSeconds = 0.0;       // when the switch happens
  double afterSeconds = 3.0;    // the render goes on this long after the change is done
  std::int32_t cutSegment = 0;  // B's member a cut starts at
  std::int32_t outputRate = 44100;
  bool plot = false;
  std::FILE* messages = stderr;
};

struct TransitionReport {
  std::string transition;          // "cut", "crossfade", "long-crossfade", "synced-crossfade", "deferred"
  std::string wavPath;
  std::string pngPath;             // empty without a picture
  double bFirstHeardSeconds = -1;  // from the render's start; negative: never
  double bothHeardSeconds = 0.0;   // A and B heard at once
  double deepestDipDb = 0.0;       // lowest 50 ms level during the change, against the level before it
  double levelBeforeDbfs = 0.0;    // the level of the second before the switch
};

// One render per transition, in the order above. Empty with *error set when nothing could be rendered.
std::vector<TransitionReport> Audition(const AuditionOptions& options, std::string* error);
std::string FormatAuditionTable(const std::vector<TransitionReport>& reports, double atSeconds);
std::string FormatAuditionJson(const std::vector<TransitionReport>& reports, double atSeconds);

int RunAudition(const std::vector<std::string>& args);
std::string AuditionUsage();

}  // namespace velt_play
