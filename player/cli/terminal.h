// The one place velt-play asks the operating system about its output streams.
#pragma once

#include <cstdio>

namespace velt_play {

// True when the stream is a terminal (a person watches it), false for a pipe or a file.
bool IsTerminal(std::FILE* stream);

}  // namespace velt_play
