// The game folder as the page shows it: check's report of every sound file and play list, the
// cue files, and the game's view of names (what lists and cue files name, what nobody names).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velt_play {

struct ContentView {
  nlohmann::json tree;  // the answer of /api/tree
  std::vector<std::string> files;  // every file the tree lists, by its name from the root
};

struct FileReport;

// What a check has done so far, told while it runs.
struct ContentProgress {
  // Each file as soon as it is checked, how many there are to check as far as known, and the
  // files a play list's members reach (named from the root, as the tree's names view names them).
  std::function<void(const FileReport& report, std::size_t filesFound, const std::vector<std::string>& named)> onChecked;
  // Once all are checked: the tree but for the files' entries, its "check" holding only the counts.
  std::function<void(const nlohmann::json& rest)> onRest;
};

// The tree's "root": the game folder's own name.
std::string ContentRootName(const std::string& root);

// Checks every file under root through the plug-in (as `velt-play check --root ROOT ROOT` does).
// The caller holds the engine.
ContentView BuildContentView(const std::string& root, const ContentProgress& progress = {});

}  // namespace velt_play
