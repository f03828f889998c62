// Writes the demo content into the folder named on the command line.
#include <cstdio>
#include <string>

#include "demo/content.h"

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::printf("usage: velt-demo-content FOLDER\nWrites the demo's play lists, footstep and bell into FOLDER.\n");
    return 0;
  }
  // An option word is never taken for the folder to write into.
  if (argc != 2 || first.empty() || first[0] == '-') {
    if (!first.empty() && first[0] == '-') std::fprintf(stderr, "velt-demo-content: unknown option %s\n", first.c_str());
    std::fprintf(stderr, "usage: velt-demo-content FOLDER\n");
    return 2;
  }
  std::string error;
  if (!velt_demo::WriteDemoContent(argv[1], &error)) {
    std::fprintf(stderr, "velt-demo-content: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
