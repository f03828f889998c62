/*
 * Runs a table of command lines through ParseOptions. An accepted line is compared with the
 * plug-in path, rate, channel count and mode it should give; a refused one must leave an error
 * that contains the row's text. Values may follow their option or be joined to it with an equals
 * sign, and a bare argument is the plug-in path.
 */
#include "host/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
  std::vector<const char*> args;
  bool ok;
  std::string plugin;
  std::int32_t rate;
  std::int32_t channels;
  std::string errorPart;
};

TEST(HostOptions, ParsesTheCommandLine) {
  // In refused rows the rate and channel count are placeholders that nothing compares. The row
  // with 99999999999 has digits only, but is too large for 32 bits.
  const Case cases[] = {
      {{}, true, "", 44100, 16, ""},
      {{"--plugin", "x/si_velt.so", "--rate", "48000", "--channels", "32"}, true, "x/si_velt.so", 48000, 32, ""},
      {{"--rate=22050", "--channels=8", "--smoke"}, true, "", 22050, 8, ""},
      {{"--smoke", "build/si_velt.dll"}, true, "build/si_velt.dll", 44100, 16, ""},
      {{"--rate"}, false, "", 0, 0, "--rate needs a value"},
      {{"--rate", "fast"}, false, "", 0, 0, "'fast'"},
      {{"--channels", "16x"}, false, "", 0, 0, "'16x'"},
      {{"--rate", "99999999999"}, false, "", 0, 0, "whole number"},
      {{"--bogus"}, false, "", 0, 0, "unknown option --bogus"},
      {{"a.so", "b.so"}, false, "", 0, 0, "more than one"},
      {{"--smoke=1"}, false, "", 0, 0, "takes no value"},
  };
  for (const Case& c : cases) {
    // The first argument stands for the program name, as in main.
    std::vector<const char*> argv = {"velt_host"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // New for each row, so options a row leaves out show their defaults, 44100 and 16.
    velt_host::Options options;
    std::string error;
    bool ok = velt_host::ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error);
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    ASSERT_EQ(ok, c.ok) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(options.pluginPath, c.plugin);
    EXPECT_EQ(options.outputRate, c.rate);
    EXPECT_EQ(options.channelCount, c.channels);
    // Expected even in rows without --smoke, so it is the default mode.
    EXPECT_EQ(options.mode, velt_host::Mode::Smoke);
  }
}

}  // namespace
