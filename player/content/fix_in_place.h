// A WAV mended where it lies, its original first copied into a backup folder (never lost): what
// `velt-play fix --in-place --backup DIR` and the repair of velt-play serve do.
#pragma once

#include <string>

#include "player/content/fix.h"

namespace velt_play {

struct InPlaceFix {
  FixResult fix;       // fix's own result; not ok: the file is as it was
  std::string backup;  // the original's copy, byte for byte; empty when none was made
};

// Copies path to backupDir/name (name: the file's name relative to the game folder; a backup
// already there is kept and the new one numbered), checks the copy, then mends path in place.
// The caller holds the engine: the mended file is loaded through the plug-in before it replaces path.
InPlaceFix FixInPlace(const std::string& path, const std::string& name, const std::string& backupDir);

}  // namespace velt_play
