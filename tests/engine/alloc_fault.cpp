/*
 * Makes one chosen C allocation return null: malloc, calloc and realloc calls routed to the
 * wrappers share one counter, and the call whose number matches the armed one fails while the
 * others reach the real allocator.
 */
#include "alloc_fault.h"

#include <atomic>
#include <cstddef>

extern "C" {
void* __real_malloc(std::size_t bytes);
void* __real_calloc(std::size_t count, std::size_t bytes);
void* __real_realloc(void* old, std::size_t bytes);
}

namespace velt_test {
namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint32_t> counted{0};
std::atomic<std::uint32_t> failing{0};

// True when this allocation is the one to fail.
bool FailThisOne() {
  if (!counting.load(std::memory_order_relaxed)) return false;
  // fetch_add returns the old value, so numbering starts at 1 and arming with 0 counts without
  // failing anything.
  std::uint32_t number = counted.fetch_add(1) + 1;
  return number == failing.load(std::memory_order_relaxed);
}

}  // namespace

void FailAllocation(std::uint32_t nth) {
  counted = 0;
  failing = nth;
  // Switched on last, after the counter and the target are set.
  counting = true;
}

std::uint32_t AllocationCount() { return counted; }

void StopFailingAllocations() {
  counting = false;
  failing = 0;
}

}  // namespace velt_test

extern "C" {
void* __wrap_malloc(std::size_t bytes) { return velt_test::FailThisOne() ? nullptr : __real_malloc(bytes); }
void* __wrap_calloc(std::size_t count, std::size_t bytes) {
  return velt_test::FailThisOne() ? nullptr : __real_calloc(count, bytes);
}
void* __wrap_realloc(void* old, std::size_t bytes) {
  return velt_test::FailThisOne() ? nullptr : __real_realloc(old, bytes);
}
}
