// The command line of `velt-play [play]`: files to play from time 0, the host's knobs, the render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_engine.h"

namespace velt_play {

// Options that apply to the one FILE named after them.
struct SoundOptions {
  velt_host::SoundSettings settings;  // volume, variations, pitch, instance limit of the host sound
  float pan = 0.0f;                   // handed to PlaySound
  bool loop = false;
  double startSeconds = 0.0;
};

struct FileArgument {
  std::string file;
  SoundOptions options;
};

struct PlayOptions {
  std::vector<FileArgument> files;
  std::string cues;        // --cues FILE
  std::string out;         // --out FILE.wav; empty: NAME.render.wav in --out-dir or the current folder
  std::string plot;        // --plot FILE.png
  std::string root;        // --root DIR; empty: the current folder
  double seconds = -1.0;   // --seconds; negative: until nothing plays
  double loopCapSeconds = 30.0;  // --loop-cap
  std::int32_t outputRate = 44100;
  std::int32_t channelCount = 32;
  float masterVolume = 1.0f;
  std::uint32_t seed = 1;
  bool live = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool noActive = false;   // --no-set-active: the host's flag that lets SetActive through, cleared
  bool help = false;
  bool version = false;    // --version
  bool force = false;      // --force, -y: an existing output (never an input) may be replaced
  std::string outDir;      // --out-dir DIR: where outputs nobody named go (default: the current folder)
};

// Parses the arguments after the command name. False with *error naming the argument.
bool ParsePlayOptions(const std::vector<std::string>& args, PlayOptions* options, std::string* error);
std::string PlayUsage();

// The default render name: the input's file name (no folder) with its extension replaced by ".render.wav".
std::string DefaultOutName(const std::string& input);

// "unknown option --ouput (did you mean --out?)": the nearest of the known names, if one is near.
std::string UnknownOption(const std::string& word, const std::vector<std::string>& known);
const std::vector<std::string>& PlayOptionNames();

// Number parsing shared by the commands: the whole text must be the number.
bool ParseDouble(const std::string& text, double* value);
bool ParseInt32(const std::string& text, std::int32_t* value);

}  // namespace velt_play
