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
  std::string refused;             // empty: the engine made the switch; else why it did not
  std::string engineLog;           // the engine's line about a refused switch, empty when it wrote none
  double bFirstHeardSeconds = -1;  // from the render's start; negative: never
  double bothHeardSeconds = 0.0;   // A and B heard at once
  bool measured = false;           // a level was measured during the change
  bool dipped = false;             // the level fell below the one before the switch
  double lowestLevelDb = 0.0;      // lowest 50 ms level during the change, against the level before it
  double deepestDipDb = 0.0;       // that level when it dipped, else 0 (no dip)
  double levelBeforeDbfs = 0.0;    // the level of the second before the switch
};

// The level before a switch is measured over the second before it, so a switch comes 1 s in at the earliest.
constexpr double kAuditionEarliestSwitchSeconds = 1.0;

// One render per transition, in the order above. Empty with *error set when nothing could be rendered;
// *usageError then tells whether the pair named cannot be switched at all (a usage error) or did not load.
std::vector<TransitionReport> Audition(const AuditionOptions& options, std::string* error, bool* usageError = nullptr);
std::string FormatAuditionTable(const std::vector<TransitionReport>& reports, double atSeconds);
std::string FormatAuditionJson(const std::vector<TransitionReport>& reports, const AuditionOptions& options);

int RunAudition(const std::vector<std::string>& args);
std::string AuditionUsage();

}  // namespace velt_play
