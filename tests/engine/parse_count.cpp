// Stands in for two functions of the shared libvorbis, whose own calls between its files bind to
// these first, and passes each call on to the library's definition.
#include "parse_count.h"

#include <dlfcn.h>

#include <atomic>

#include <vorbis/codec.h>

namespace {
std::atomic<long> headerPackets{0};
std::atomic<long> codebookBuilds{0};

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int vorbis_synthesis_headerin(vorbis_info* info, vorbis_comment* comment, ogg_packet* packet) {
  using Function = int (*)(vorbis_info*, vorbis_comment*, ogg_packet*);
  static const Function next = Next<Function>("vorbis_synthesis_headerin");
  headerPackets.fetch_add(1, std::memory_order_relaxed);
  return next(info, comment, packet);
}

// The codebook types are the library's own: only pointers pass through here.
extern "C" int vorbis_book_init_decode(void* book, const void* source) {
  using Function = int (*)(void*, const void*);
  static const Function next = Next<Function>("vorbis_book_init_decode");
  codebookBuilds.fetch_add(1, std::memory_order_relaxed);
  return next(book, source);
}

namespace velt_test {
long VorbisHeaderPackets() { return headerPackets.load(std::memory_order_relaxed); }
long VorbisCodebookBuilds() { return codebookBuilds.load(std::memory_order_relaxed); }
}  // namespace velt_test
