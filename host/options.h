// The command line of velt_host.
#pragma once

#include <cstdint>
#include <string>

namespace velt_host {

enum class Mode { Smoke };

struct Options {
  std::string pluginPath;  // empty: the plug-in beside the executable
  std::int32_t outputRate = 44100;
  std::int32_t channelCount = 16;
  bool useSetActive = false;
  Mode mode = Mode::Smoke;
  bool verbose = false;
  bool help = false;
};

// Accepts "--name value" and "--name=value"; one bare argument is taken as the plug-in path.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);
std::string Usage(const std::string& program);

}  // namespace velt_host
