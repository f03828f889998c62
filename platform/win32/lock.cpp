#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr std::size_t kStorageBytes = 64;
static_assert(sizeof(CRITICAL_SECTION) <= kStorageBytes, "CRITICAL_SECTION must fit RecursiveLock::storage_");
static_assert(alignof(CRITICAL_SECTION) <= 8, "CRITICAL_SECTION must fit RecursiveLock::storage_'s alignment");

}  // namespace

RecursiveLock::RecursiveLock() {
  static_assert(sizeof(storage_) == kStorageBytes, "storage size changed in platform.h");
  ::InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

RecursiveLock::~RecursiveLock() { ::DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

void RecursiveLock::Enter() { ::EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

void RecursiveLock::Leave() { ::LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

}  // namespace platform
