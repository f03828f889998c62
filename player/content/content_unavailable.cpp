// A build without libsndfile and libebur128 (velt-play.exe when they could not be cross-built):
// check, fix, audition and serve say so instead of running.
#include <cstdio>

#include "player/cli/commands.h"

namespace velt_play {
namespace {

int Unavailable(const char* command) {
  std::fprintf(stderr,
               "velt-play %s: not in this build (it was made without libsndfile and libebur128); use a build "
               "that has them\n",
               command);
  return kExitContent;
}

}  // namespace

int RunCheck(const std::vector<std::string>&) { return Unavailable("check"); }
int RunFix(const std::vector<std::string>&) { return Unavailable("fix"); }
int RunAudition(const std::vector<std::string>&) { return Unavailable("audition"); }
int RunServe(const std::vector<std::string>&) { return Unavailable("serve"); }
int RunReport(const std::vector<std::string>&) { return Unavailable("report"); }

}  // namespace velt_play
