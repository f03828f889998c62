// The C library's rand() as Windows's draws it, in the Linux build too: the plug-in draws its
// random volume and pitch from rand(), so with this a seed gives the render the game would give
// on Windows, and velt-play and velt-play.exe give the same one. Linked into the program, these
// definitions take the place of the system library's for the engine's calls as well.
#if !defined(_WIN32)

#include <cstdlib>

namespace {
unsigned int windowsRandState = 1;  // as at the start of a Windows program
}  // namespace

extern "C" int rand() noexcept {
  windowsRandState = windowsRandState * 214013u + 2531011u;
  return static_cast<int>((windowsRandState >> 16) & 0x7FFFu);
}

extern "C" void srand(unsigned int seed) noexcept { windowsRandState = seed; }

#endif
