// The smoke run: loads the plug-in, starts and stops audio through the SoundImp interface only.
#pragma once

#include <cstdio>

#include "host/options.h"

namespace velt_host {

// Reports each step on out; returns the process exit code.
int RunSmoke(const Options& options, std::FILE* out);

}  // namespace velt_host
