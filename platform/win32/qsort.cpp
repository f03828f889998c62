// libvorbis sorts every codebook's codewords with qsort when a stream opens. The C runtime's qsort
// swaps elements byte by byte through a call per comparison and costs a stream start about a
// twentieth of its time, so the DLL links this one, the C++ library's sort, in its place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
using CompareFn = int (*)(const void*, const void*);
}  // namespace

extern "C" void qsort(void* base, std::size_t count, std::size_t size, CompareFn compare) {
  if (base == nullptr || count < 2 || size == 0 || compare == nullptr) return;
  auto before = [compare](const auto& a, const auto& b) { return compare(&a, &b) < 0; };
  if (size == sizeof(std::uint32_t)) {  // the decoder's case: arrays of pointers or ints
    auto* items = static_cast<std::uint32_t*>(base);
    std::sort(items, items + count, before);
    return;
  }
  // Other sizes: sort the elements' addresses, then move the elements into that order.
  auto* bytes = static_cast<unsigned char*>(base);
  std::vector<const unsigned char*> order(count);
  for (std::size_t n = 0; n < count; ++n) order[n] = bytes + n * size;
  std::sort(order.begin(), order.end(),
            [compare](const unsigned char* a, const unsigned char* b) { return compare(a, b) < 0; });
  std::vector<unsigned char> sorted(count * size);
  for (std::size_t n = 0; n < count; ++n) std::memcpy(sorted.data() + n * size, order[n], size);
  std::memcpy(base, sorted.data(), sorted.size());
}
