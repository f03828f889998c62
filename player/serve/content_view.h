// The game folder as the page shows it: check's report of every sound file and play list, the
// cue files, and the game's view of names (what lists and cue files name, what nobody names).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velt_play {

struct ContentView {
  nlohmann::json tree;  // the answer of /api/tree
  std::vector<std::string> files;  // every file the tree lists, by its name from the root
};

// Checks every file under root through the plug-in (as `velt-play check --root ROOT ROOT` does).
// The caller holds the engine.
ContentView BuildContentView(const std::string& root);

}  // namespace velt_play
