#include <mutex>
#include <new>

#include "platform/platform.h"

namespace platform {
namespace {

using Native = std::recursive_mutex;
constexpr std::size_t kStorageBytes = 64;
static_assert(sizeof(Native) <= kStorageBytes, "std::recursive_mutex must fit RecursiveLock::storage_");
static_assert(alignof(Native) <= 8, "std::recursive_mutex must fit RecursiveLock::storage_'s alignment");

}  // namespace

RecursiveLock::RecursiveLock() {
  static_assert(sizeof(storage_) == kStorageBytes, "storage size changed in platform.h");
  new (storage_) Native;
}

RecursiveLock::~RecursiveLock() { std::launder(reinterpret_cast<Native*>(storage_))->~Native(); }

void RecursiveLock::Enter() { std::launder(reinterpret_cast<Native*>(storage_))->lock(); }

void RecursiveLock::Leave() { std::launder(reinterpret_cast<Native*>(storage_))->unlock(); }

}  // namespace platform
