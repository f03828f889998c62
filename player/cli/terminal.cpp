/*
 * Asks the C runtime whether a stream's descriptor is a terminal; a null stream is none.
 */
#include "player/cli/terminal.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velt_play {

bool IsTerminal(std::FILE* stream) {
  if (stream == nullptr) return false;
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace velt_play
