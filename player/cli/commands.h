// velt-play's commands: one verb per job, picked by the first argument (default: play).
#pragma once

#include <string>
#include <vector>

namespace velt_play {

constexpr int kExitDone = 0;
constexpr int kExitContent = 1;  // something could not be loaded or is wrong in the content
constexpr int kExitUsage = 2;    // bad arguments or a bad cue file: nothing was played
constexpr int kExitWrite = 3;    // an output could not be written (disk full, a size limit): nothing left under its name

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);  // the arguments after the command's name
  const char* summary;                               // one line for the command list
};

// The table of commands, in the order --help lists them.
const std::vector<Command>& Commands();

// "velt-play VERSION": what --version prints.
std::string VersionText();

// Picks the command from argv[1] (play when it names none) and runs it; returns the exit status.
int Dispatch(int argc, char** argv);

int RunPlay(const std::vector<std::string>& args);
int RunCheck(const std::vector<std::string>& args);
int RunFix(const std::vector<std::string>& args);
int RunAudition(const std::vector<std::string>& args);
int RunServe(const std::vector<std::string>& args);
int RunReport(const std::vector<std::string>& args);

}  // namespace velt_play
