/*
 * Turns the command line into one run and its exit code: 2 for bad options, 0 for help, otherwise
 * the result of the selected mode.
 */
#include <cstdio>
#include <string>

#include "host/options.h"
#include "host/smoke_run.h"

int main(int argc, char** argv) {
  velt_host::Options options;
  std::string error;
  // With argc 0, argv[0] is null and could not initialise a string.
  std::string program = argc > 0 ? argv[0] : "velt_host";
  if (!velt_host::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "velt_host: %s\n%s", error.c_str(), velt_host::Usage(program).c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(velt_host::Usage(program).c_str(), stdout);
    return 0;
  }
  int code = 0;
  switch (options.mode) {
    case velt_host::Mode::Smoke:
      code = velt_host::RunSmoke(options, stdout);
      break;
  }
  std::fflush(stdout);
  return code;
}
