// The software DirectSound does not count late refills yet: until it does, a render reports none.
#include "player/render.h"

namespace velt_play {

std::uint64_t SoftUnderruns() { return 0; }

}  // namespace velt_play
