// Writes seeds for the engine fuzz target: short call sequences that play each kind of sound,
// switch play lists with each transition, free and reload while playing, and let passes run.
#include <cstdio>
#include <string>
#include <vector>

namespace {
void Write(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_engine_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Call numbers as host_calls.h reads them: 0 play, 2 stop, 3 fade, 8 pause, 9 SetActive,
  // 10 free, 11 reload, 12 switch, 13 time passes.
  const unsigned char kPass = 13;
  for (unsigned char sound = 0; sound < 7; ++sound) {
    Write(dir + "/play-" + std::to_string(sound),
          {2, 0, 0, sound, 0, 128, 0, 128, 0, 128, 1, kPass, 60, 3, 0, 0, 100, 0, 50, kPass, 200, kPass, 90});
  }
  for (unsigned char trans = 0; trans < 9; ++trans) {
    Write(dir + "/switch-" + std::to_string(trans),
          {2, 4, 0, 5, 0, 128, 0, 128, 0, 128, 1, kPass, 30, 12, 0, 1, 2, trans, kPass, 120, 12, 0, 2, 0, trans, kPass, 250});
  }
  Write(dir + "/free-while-playing", {1, 2, 0, 3, 0, 128, 0, 128, 0, 128, 1, 0, 5, 0, 128, 0, 128, 0, 128, 1, kPass, 40,
                                      10, 3, kPass, 40, 11, 3, 0, 3, 0, 128, 0, 128, 0, 128, 0, 10, 5, kPass, 100, 11, 5});
  Write(dir + "/pause-and-inactive", {0, 0, 0, 1, 0, 200, 0, 128, 0, 128, 1, 8, 0, 1, kPass, 100, 9, 0, kPass, 100, 9, 1,
                                      8, 0, 0, kPass, 100});
  return 0;
}
