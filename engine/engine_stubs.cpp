// Entry points whose behaviour is not built yet.
#include "engine/globals.h"

void VELT_DynSwitchSample(std::int32_t, Sample*, std::int32_t, std::uint32_t) {}
