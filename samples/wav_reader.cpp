#include <cstdlib>
#include <cstring>

#include "engine/globals.h"
#include "plugin/plugin_state.h"
#include "samples/readers.h"
#include "samples/sample.h"

namespace {

constexpr std::int32_t kHeaderBytes = 44;
constexpr std::uint16_t kFormatPcm = 1;
// Other chunks between the format and the data are skipped; a file with more than this many is refused.
constexpr int kMaxSkippedChunks = 64;

std::uint32_t Read32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint16_t Read16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// Hosts differ in what FileRead returns, so bounds come from the file size FileOpen reported.
void ReadFile(void* file, void* destination, std::int32_t bytes) { hostServices->FileRead(destination, bytes, file); }

bool Reject() {
  VELT_Log(" Unsupported or BAD sample format");
  return false;
}

}  // namespace

bool ReadWav(Sample* sample, void* file, std::int32_t fileBytes) {
  sample->kind = SAMPLE_PCM;
  std::uint8_t header[kHeaderBytes] = {};
  if (fileBytes < kHeaderBytes) return Reject();
  ReadFile(file, header, kHeaderBytes);

  std::uint32_t formatChunkBytes = Read32(header + 16);
  std::uint16_t formatTag = Read16(header + 20);
  std::uint16_t channelsPerFrame = Read16(header + 22);
  std::uint32_t bytesPerSecond = Read32(header + 28);
  std::uint16_t bitsPerSample = Read16(header + 34);
  if (formatChunkBytes != 16 || bitsPerSample < 8 || channelsPerFrame == 0) return Reject();
  // The channel buffers play 16-bit little-endian PCM only; other encodings would play as noise.
  if (std::memcmp(header, "RIFX", 4) == 0 || formatTag != kFormatPcm || bitsPerSample != 16) return Reject();

  // Canonical files hold the data chunk at byte 36; otherwise skip the chunks before it.
  std::int64_t dataStart = kHeaderBytes;
  std::uint32_t declaredDataBytes = Read32(header + 40);
  std::uint8_t chunk[8];
  std::memcpy(chunk, header + 36, 8);
  for (int skipped = 0; std::memcmp(chunk, "data", 4) != 0; ++skipped) {
    std::uint32_t chunkBytes = Read32(chunk + 4);
    std::int64_t next = dataStart + chunkBytes + (chunkBytes & 1u);  // chunks are padded to even sizes
    if (skipped == kMaxSkippedChunks || next + 8 > fileBytes || hostServices->FileSeek == nullptr) return Reject();
    hostServices->FileSeek(file, static_cast<std::int32_t>(next), 0);
    ReadFile(file, chunk, 8);
    dataStart = next + 8;
    declaredDataBytes = Read32(chunk + 4);
  }

  sample->channels = channelsPerFrame;
  sample->bits = bitsPerSample;
  sample->rate = static_cast<std::int32_t>(bytesPerSecond / (bitsPerSample / 8u) / channelsPerFrame);

  // Only what the file holds after the header is kept, whatever the data chunk claims.
  std::int64_t availableBytes = fileBytes - dataStart;
  if (availableBytes < 0) availableBytes = 0;
  std::int64_t dataBytes = declaredDataBytes;
  if (dataBytes > availableBytes) dataBytes = availableBytes;
  // Whole frames only: a broken last frame would shift whatever plays after it in a play list.
  dataBytes -= dataBytes % (static_cast<std::int64_t>(channelsPerFrame) * (bitsPerSample / 8));
  sample->dataBytes = static_cast<std::int32_t>(dataBytes);

  double seconds = static_cast<double>(sample->dataBytes) /
                   (static_cast<double>(sample->rate) * sample->channels * sample->bits / 8);
  VELT_Log(" %d/%d/%d WAV (%.2fs)", sample->rate, sample->bits, sample->channels, seconds);

  // Zeroed, so a host that reads less than it reported leaves silence rather than old heap bytes.
  sample->data = static_cast<std::uint8_t*>(std::calloc(sample->dataBytes > 0 ? sample->dataBytes : 1, 1));
  if (sample->data == nullptr) {
    VELT_Log(" out of memory");
    return false;
  }
  if (sample->dataBytes > 0) ReadFile(file, sample->data, sample->dataBytes);
  return true;
}
