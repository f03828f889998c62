// Writes the demo content into the folder named on the command line.
#include <cstdio>
#include <string>

#include "demo/content.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s FOLDER\n", argc > 0 ? argv[0] : "velt-demo-content");
    return 2;
  }
  std::string error;
  if (!velt_demo::WriteDemoContent(argv[1], &error)) {
    std::fprintf(stderr, "velt-demo-content: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
