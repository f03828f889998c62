// Builds WAV files in memory for the tests: canonical 44-byte headers, or with extra chunks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velt_test {

// Assembles WAV images byte by byte, little-endian whatever the machine. MakeWavBytes writes the
// fields of a WavHeader through the Put functions, then the extra chunks and the data, and fills
// in the RIFF size last. The fields are written as given and not checked against the data, so a
// test can claim a wrong size, rate or format. ToBytes turns 16-bit samples into the data
// argument.
inline void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Low half first: 0x00010002 becomes 02 00 01 00.
inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
// Copies exactly four characters without a terminator, so the tag must have at least four.
inline void PutTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

struct WavHeader {
  std::uint16_t channels = 1;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
  std::uint16_t formatTag = 1;
  std::uint32_t formatChunkBytes = 16;
  std::int64_t bytesPerSecond = -1;  // -1: rate * block align
  // Signed and 64 bits wide, so that -1 stays apart from every 32-bit size, 0xFFFFFFFF included.
  std::int64_t dataChunkBytes = -1;  // -1: the bytes given
  const char* riff = "RIFF";
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunksBeforeData;
};

inline std::vector<std::uint8_t> MakeWavBytes(const WavHeader& h, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  PutTag(out, h.riff);
  Put32(out, 0);  // patched below
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put32(out, h.formatChunkBytes);
  // Bytes per frame: 2 channels of 16 bits give 4.
  std::uint16_t blockAlign = static_cast<std::uint16_t>(h.channels * h.bits / 8);
  Put16(out, h.formatTag);
  Put16(out, h.channels);
  Put32(out, h.rate);
  Put32(out, h.bytesPerSecond >= 0 ? static_cast<std::uint32_t>(h.bytesPerSecond) : h.rate * blockAlign);
  Put16(out, blockAlign);
  Put16(out, h.bits);
  // The fields above take 16 bytes; a claimed 18 adds two zeros, while a claim below 16 removes
  // nothing.
  for (std::uint32_t extra = 16; extra < h.formatChunkBytes; ++extra) out.push_back(0);
  for (const auto& chunk : h.chunksBeforeData) {
    PutTag(out, chunk.first.c_str());
    Put32(out, static_cast<std::uint32_t>(chunk.second.size()));
    out.insert(out.end(), chunk.second.begin(), chunk.second.end());
    // RIFF chunks start on even offsets. The pad byte is not in the chunk's size: 3 bytes are
    // stored as size 3 and take up 4.
    if (chunk.second.size() & 1) out.push_back(0);
  }
  PutTag(out, "data");
  Put32(out, h.dataChunkBytes >= 0 ? static_cast<std::uint32_t>(h.dataChunkBytes) : static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // The RIFF size leaves out its own tag and size field: a 44-byte header with 4 data bytes makes
  // 48 bytes and stores 40.
  std::uint32_t riffBytes = static_cast<std::uint32_t>(out.size() - 8);
  std::memcpy(out.data() + 4, &riffBytes, 4);
  return out;
}

inline std::vector<std::uint8_t> ToBytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// A sequence no two neighbouring stretches share, so a shifted or repeated block shows.
inline std::vector<std::int16_t> Pattern(std::size_t count, std::uint32_t seed = 1) {
  std::vector<std::int16_t> samples(count);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    // The mask gives 0 to 32767, so samples run from -16383 to 16384.
    samples[i] = static_cast<std::int16_t>((state >> 16) & 0x7FFF) - 0x3FFF;  // below full scale: no saturation
  }
  return samples;
}

}  // namespace velt_test
