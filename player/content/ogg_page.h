// One Ogg page in a file held in memory: its length, its granule position, and that position
// rewritten with the page's CRC recomputed, as a decode that keeps a start mends it and tests make faults.
#pragma once

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velt_play {

// The bytes of the whole page that starts at `at`, header and body; 0 when none starts there or it
// runs past the end.
inline std::size_t OggPageBytes(const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (at > size || size - at < 27 || std::memcmp(data + at, "OggS", 4) != 0) return 0;
  const std::size_t segments = data[at + 26];
  if (size - at < 27 + segments) return 0;
  std::size_t body = 0;
  for (std::size_t i = 0; i < segments; ++i) body += data[at + 27 + i];
  const std::size_t pageBytes = 27 + segments + body;
  return pageBytes <= size - at ? pageBytes : 0;
}

// The page at `at` as libogg sees it, over the file's own bytes; pageBytes from OggPageBytes.
inline ogg_page OggPageAt(const std::uint8_t* data, std::size_t at, std::size_t pageBytes) {
  ogg_page page;
  page.header = const_cast<unsigned char*>(data + at);
  page.header_len = 27 + data[at + 26];
  page.body = page.header + page.header_len;
  page.body_len = static_cast<long>(pageBytes) - page.header_len;
  return page;
}

// The granule position of the whole page at `at`; -1 (no position) when there is none.
inline std::int64_t PageGranule(const std::vector<std::uint8_t>& file, std::size_t at) {
  if (OggPageBytes(file.data(), file.size(), at) == 0) return -1;
  std::uint64_t granule = 0;
  for (int i = 7; i >= 0; --i) granule = granule << 8 | file[at + 6 + static_cast<std::size_t>(i)];
  return static_cast<std::int64_t>(granule);
}

// The file with the granule position of the page at pageOffset set to granule, its CRC recomputed;
// unchanged when no whole page starts there.
inline void SetPageGranule(std::vector<std::uint8_t>* file, std::size_t pageOffset, std::int64_t granule) {
  std::vector<std::uint8_t>& f = *file;
  const std::size_t pageBytes = OggPageBytes(f.data(), f.size(), pageOffset);
  if (pageBytes == 0) return;
  for (int i = 0; i < 8; ++i) {
    f[pageOffset + 6 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(granule) >> (8 * i));
  }
  ogg_page page = OggPageAt(f.data(), pageOffset, pageBytes);
  ogg_page_checksum_set(&page);
}

}  // namespace velt_play
