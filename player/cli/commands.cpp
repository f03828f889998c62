/*
 * Holds the command table and picks which command runs. Dispatch looks the first argument up in
 * the table, then tries the version and help words, and otherwise leaves the arguments to RunPlay.
 * The help text is printed from the same table, so a new row there is both runnable and listed.
 */
#include "player/cli/commands.h"

#include <cstdio>

#include "player/cli/options.h"
#include "player/session/output_file.h"

namespace velt_play {

const std::vector<Command>& Commands() {
  // One line per command.
  static const std::vector<Command> table = {
      {"play", RunPlay, "render (or, with --live, play) sound files and a cue file (the default)"},
      {"check", RunCheck, "load every sound file and play list as the game would and tell what is wrong"},
      {"fix", RunFix, "convert a WAV into one the plug-in plays as meant (16-bit PCM, 44-byte header)"},
      {"audition", RunAudition, "switch one play list to another in each transition and compare them"},
      {"report", RunReport, "write the page of the whole game folder as one HTML file, for a build machine to keep"},
      {"serve", RunServe, "serve a page of the whole game folder on 127.0.0.1: every file checked, each one playable"},
  };
  return table;
}

std::string VersionText() { return "velt-play 1.1 (renders, checks and fixes sound for the si_velt plug-in)"; }

int Dispatch(int argc, char** argv) {
  ReportWritesPastSizeLimits();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (!args.empty()) {
    for (const Command& command : Commands()) {
      // The command gets its arguments without its own name, while the fall-through at the end
      // passes the full list. So `velt-play play a.wav` and `velt-play a.wav` both give RunPlay
      // the single argument a.wav.
      if (args.front() == command.name) return command.run(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (args.front() == "version" || args.front() == "--version") {
      std::printf("%s\n", VersionText().c_str());
      return kExitDone;
    }
    if (args.front() == "help" || args.front() == "--help" || args.front() == "-h") {
      std::printf("velt-play: hear, render and check what the si_velt plug-in plays.\n\ncommands:\n");
      // Names are padded to ten columns; a longer one would push its summary out of line.
      for (const Command& command : Commands()) std::printf("  %-10s %s\n", command.name, command.summary);
      std::printf("\n`velt-play COMMAND --help` tells more; without a command, play is meant.\n\n");
      std::fputs(PlayUsage().c_str(), stdout);
      return kExitDone;
    }
  }
  return RunPlay(args);
}

}  // namespace velt_play
