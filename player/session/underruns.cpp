// Late refills as the software DirectSound counts them.
#include "platform/soft/soft_control.h"
#include "player/session/render.h"

namespace velt_play {

std::uint64_t SoftUnderruns() { return soft::Underruns(); }

}  // namespace velt_play
