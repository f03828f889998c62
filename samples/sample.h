// A loaded sound or play list in the engine's store.
#pragma once

#include <atomic>
#include <cstdint>

struct OggParse;

constexpr std::int32_t SAMPLE_NULL = 0;     // a name only; plays silence
constexpr std::int32_t SAMPLE_PCM = 1;      // PCM bytes in memory
constexpr std::int32_t SAMPLE_OGG = 2;      // a whole Ogg Vorbis file in memory, decoded while playing
constexpr std::int32_t SAMPLE_DYNAMIC = 3;  // members played one after another

constexpr std::uint32_t LOAD_STREAMED = 1;  // an Ogg Vorbis file stays compressed whatever its length
constexpr std::uint32_t LOAD_NULL = 8;      // a SAMPLE_NULL record for the name, no file opened

constexpr int kSampleStoreSize = 512;
constexpr int kMaxDynMembers = 64;

struct Sample {
  char* name;                        // heap copy of the load name; null marks a free record
  std::int32_t playing;              // plays of this sample now running
  std::int32_t kind;                 // SAMPLE_*
  std::uint32_t flags;               // load flags given to VELT_LoadSample
  std::int32_t channels;             // 1 or 2; 0 when nothing was loaded
  std::int32_t bits;                 // bits per sample value
  std::int32_t rate;                 // samples per second
  std::uint8_t* data;                // PCM bytes, or the whole Ogg file
  std::int32_t dataBytes;            // bytes at data
  std::int32_t pcmBytes;             // SAMPLE_OGG: decoded length in bytes
  OggParse* oggParse;                // SAMPLE_OGG: the load's headers, links and codebooks; every play decodes from them
  Sample* members[kMaxDynMembers];   // SAMPLE_DYNAMIC: members in play order, not owned
  std::int32_t memberCount;          // SAMPLE_DYNAMIC: 0 to 64
};

extern Sample sampleStore[kSampleStoreSize];
extern Sample fallbackSample;  // handed to every caller that finds the store full
// Loads now waiting for another thread's load of their name; a snapshot, for tests and diagnostics.
extern std::atomic<std::int32_t> sampleLoadWaiters;

// Frees every sample's name and data; runs after the update thread has ended, under EngineLock.
void FreeAllSamples();
// Copies the record under EngineLock, with the count of its frees, if it still holds name; false
// when it was freed, and perhaps taken by another name, since it was handed out. A record outside
// the store (the fallback) is copied as it is, with the count 0.
bool ReadSampleAsNamed(const Sample* sample, const char* name, Sample* copy, std::uint32_t* freeCount);
// Gives the play list the kind, format and members of staged in one step under EngineLock, so a
// list read again while it plays never shows the update thread half of its old or new members.
// False, and nothing written, when the list was freed since its free count was read as
// listFreeCount; a member freed since it was staged (memberFreeCounts, one per member) is left out.
bool PublishPlayList(Sample* list, std::uint32_t listFreeCount, const Sample& staged,
                     const std::uint32_t* memberFreeCounts);
