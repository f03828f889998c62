// The plug-in draws its volume and pitch variation from the C library's rand(). On Windows that is
// the Microsoft C runtime's generator; natively velt-play uses the same one (this definition takes
// the place of the C library's for the engine linked in), so a native render draws the variation
// the game draws on Windows, and matches velt-play.exe's render and live playback.
#include <cstdint>

namespace {

std::uint32_t randState = 1;  // the C runtime's start value, as if srand(1)

}  // namespace

extern "C" {

void srand(unsigned int seed) noexcept { randState = seed; }

int rand() noexcept {
  randState = randState * 214013u + 2531011u;
  return static_cast<int>((randState >> 16) & 0x7FFFu);
}

}  // extern "C"
