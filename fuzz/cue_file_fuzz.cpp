// The cue file parser on any text: it must give a script or one error, never crash or read past
// what it was given. Names are looked up in a folder that does not exist, so every file is
// missing; a second pass uses the current folder, where some may be found.
#include <cstddef>
#include <cstdint>
#include <string>

#include "player/cli/cue_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const velt_play::FileNames nowhere("/nonexistent-velt-fuzz-root");
  static const velt_play::FileNames here;
  for (const velt_play::FileNames* names : {&nowhere, &here}) {
    velt_play::CueScript script;
    velt_play::CueError error;
    if (!velt_play::ParseCueText(text, "fuzz.cues", *names, &script, &error)) {
      if (error.message.empty() || error.line < 1) __builtin_trap();
      if (!script.events.empty() || !script.sounds.empty()) __builtin_trap();
    }
  }
  return 0;
}
