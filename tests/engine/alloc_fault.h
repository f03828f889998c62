// Failing C heap allocations for the fault tests. The test binary links with --wrap=malloc,
// --wrap=calloc and --wrap=realloc, which reroutes the calls of the code linked into it (the
// engine's objects and the tests), never those of shared libraries such as libvorbis or the C++
// runtime; so a count here counts the engine's own allocations.
#pragma once

#include <cstdint>

namespace velt_test {

// From now on counts allocations; the nth one (from 1) fails and returns null. 0: none fails.
void FailAllocation(std::uint32_t nth);
// Allocations counted since the last FailAllocation, the failed one included.
std::uint32_t AllocationCount();
// Stops counting and failing.
void StopFailingAllocations();

}  // namespace velt_test
