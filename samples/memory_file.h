// The memory callbacks vorbisfile reads a whole Ogg file through while it is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vorbis/vorbisfile.h>

struct MemoryFile {
  const std::uint8_t* data;  // the file's bytes
  std::int32_t size;         // their number
  std::int32_t position;     // offset of the next byte to read
};

// Reads and seeks shared by the load-time and the per-channel callbacks: a read never leaves the
// bytes, whatever position was asked for; a seek keeps only the offset's low 32 bits.
std::size_t CopyFromMemory(void* destination, std::size_t size, std::size_t count, const std::uint8_t* data,
                           std::int32_t dataBytes, std::int32_t* position);
void SeekInMemory(ogg_int64_t offset, int origin, std::int32_t dataBytes, std::int32_t* position);

std::size_t MemoryFileRead(void* destination, std::size_t size, std::size_t count, void* source);
int MemoryFileSeek(void* source, ogg_int64_t offset, int origin);
int MemoryFileClose(void* source);
long MemoryFileTell(void* source);
