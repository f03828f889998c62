// The streamed WAV: what is written is what is read back, and a render cut short leaves a file
// whose header counts what was written up to its last update.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/session/wav_stream.h"

namespace {

std::uint32_t U32At(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint8_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WavStream, HeaderAndSamplesLittleEndianAndKeptUpToDateWhileWriting) {
  const std::string dir = std::string(VELT_TEST_SCRATCH_DIR) + "/wav_stream";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/out.wav";
  std::filesystem::remove(path);
  velt_play::WavStream wav;
  std::string error;
  ASSERT_TRUE(wav.Open(path, 22050, &error)) << error;
  std::vector<std::int16_t> block(2 * 4096);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>(i * 37 - 30000);
  // 2^19 frames and a block more: the header has been brought up to date once on the way.
  const std::size_t blocks = (1u << 19) / 4096 + 1;
  for (std::size_t b = 0; b < blocks; ++b) wav.Write(block.data(), 4096);
  // Until the close the render is a temporary file beside its name.
  EXPECT_FALSE(std::filesystem::exists(path));
  std::string unclosed = ReadAll(wav.temporaryPath());
  ASSERT_GE(unclosed.size(), 44u);
  EXPECT_EQ(unclosed.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(U32At(unclosed, 40), (1u << 19) * 4u) << "the data size at the update";
  ASSERT_TRUE(wav.Close());

  std::string bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), 44u + blocks * 4096u * 4u);
  EXPECT_EQ(bytes.compare(8, 8, "WAVEfmt "), 0);
  EXPECT_EQ(U32At(bytes, 4), 36u + blocks * 4096u * 4u);
  EXPECT_EQ(U32At(bytes, 24), 22050u);
  EXPECT_EQ(U32At(bytes, 28), 22050u * 4u);
  EXPECT_EQ(U32At(bytes, 40), blocks * 4096u * 4u);
  for (std::size_t i = 0; i < block.size(); i += 101) {
    std::int16_t value = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[44 + i * 2]) |
                                                   static_cast<std::uint8_t>(bytes[44 + i * 2 + 1]) << 8);
    ASSERT_EQ(value, block[i]) << i;
  }

  velt_play::WavStream nowhere;
  EXPECT_FALSE(nowhere.Open(dir + "/no/such/folder/out.wav", 44100, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
