/*
 * Turns the command line into Options in one pass from left to right and supplies the usage text.
 * Each option is split into name and value, then its branch uses the small helpers to fetch,
 * convert or refuse the value. Parsing stops at the first bad argument with the reason in *error,
 * and fields set before it keep their new values.
 */
#include "host/options.h"

#include <charconv>
#include <cstring>

namespace velt_host {
namespace {

// The whole text must be a number that fits: "48k" stops at the k and is refused, as are an empty
// text and a leading plus sign or space.
bool parseInt(const std::string& text, std::int32_t* value) {
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *value);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  bool pluginGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Only two dashes mark an option, so "-x" is taken as a plug-in path.
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      // A bare path is refused after any earlier path, while --plugin replaces one already given.
      if (pluginGiven) {
        *error = "more than one plug-in path: '" + arg + "'";
        return false;
      }
      options->pluginPath = arg;
      pluginGiven = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    // Only the first equals sign splits, so "--plugin=a=b" gives the path "a=b".
    std::size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    auto takeValue = [&]() {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      // Moves the loop's own index, so the value is not parsed again as an argument. It is taken
      // even when it starts with dashes.
      value = argv[++i];
      return true;
    };
    auto takeInt = [&](std::int32_t* target) {
      if (!takeValue()) return false;
      if (!parseInt(value, target)) {
        *error = name + " needs a whole number, not '" + value + "'";
        return false;
      }
      return true;
    };
    auto noValue = [&]() {
      if (hasValue) *error = name + " takes no value";
      return !hasValue;
    };

    if (name == "--plugin") {
      if (!takeValue()) return false;
      options->pluginPath = value;
      pluginGiven = true;
    } else if (name == "--rate") {
      if (!takeInt(&options->outputRate)) return false;
    } else if (name == "--channels") {
      if (!takeInt(&options->channelCount)) return false;
    } else if (name == "--set-active") {
      if (!noValue()) return false;
      options->useSetActive = true;
    } else if (name == "--smoke") {
      if (!noValue()) return false;
      options->mode = Mode::Smoke;
    } else if (name == "--verbose") {
      if (!noValue()) return false;
      options->verbose = true;
    } else if (name == "--help") {
      if (!noValue()) return false;
      options->help = true;
    } else {
      *error = "unknown option " + name;
      return false;
    }
  }
  return true;
}

// The defaults are written out by hand here and must be changed along with those in Options.
std::string Usage(const std::string& program) {
  return "usage: " + program +
         " [--plugin PATH | PATH] [--rate HZ] [--channels N] [--set-active] [--smoke] [--verbose]\n"
         "  --plugin PATH  the plug-in module (default: si_velt beside this program)\n"
         "  --rate HZ      output rate handed to Init (default 44100)\n"
         "  --channels N   channel count handed to Init (default 16)\n"
         "  --set-active   sets the configuration flag that lets SetActive through\n"
         "  --smoke        load, Init, Shutdown, unload (the default and, for now, only mode)\n"
         "  --verbose      echo the host log to stderr as it is written\n";
}

}  // namespace velt_host
