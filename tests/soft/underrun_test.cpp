// Underruns: the halves of a streaming buffer that the software DirectSound played again because
// their refill came too late, counted and checked against what came out of the mixer.
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "soft_fixture.h"

namespace {

using soft_test::Pcm;

class SoftUnderruns : public soft_test::SoftDirectSound {};

constexpr std::uint32_t kPollMs = 10;

// A writer that keeps a looping buffer of half a second streaming, as the engine does: whenever the
// cursor has left a half, it fills that half with the next block (every byte one value), except
// while the clock is inside [lateFromMs, lateFromMs + lateForMs).
class HalfWriter {
 public:
  HalfWriter(ds::Buffer* buffer, const ds::WaveFormat& format) : buffer_(buffer), format_(format) {}

  static std::uint32_t BufferBytes(const ds::WaveFormat& format) { return format.samplesPerSec / 2 * format.blockAlign; }

  void Fill(std::uint32_t half) {
    void* region = nullptr;
    std::uint32_t regionBytes = 0;
    ASSERT_EQ(buffer_->Lock(0, 0, &region, &regionBytes, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER), ds::DS_OK);
    const std::uint32_t halfBytes = regionBytes / 2;
    auto* bytes = static_cast<std::uint8_t*>(region);
    const std::uint32_t begin = half == 0 ? 0 : halfBytes;
    const std::uint32_t end = half == 0 ? halfBytes : regionBytes;
    ++block_;
    for (std::uint32_t at = begin; at < end; ++at) {
      if (format_.bitsPerSample == 8) {
        bytes[at] = static_cast<std::uint8_t>(128 + block_);
      } else {
        const std::int16_t value = static_cast<std::int16_t>(block_ * 256);
        std::memcpy(&bytes[at & ~1u], &value, 2);
      }
    }
    ASSERT_EQ(buffer_->Unlock(region, regionBytes, nullptr, 0), ds::DS_OK);
    due_[half] = false;
  }

  // Polls for durationMs; the clock starts at startMs.
  void Run(std::uint32_t startMs, std::uint32_t durationMs, std::uint32_t lateFromMs, std::uint32_t lateForMs) {
    for (std::uint32_t ms = startMs; ms < startMs + durationMs; ms += kPollMs) {
      std::uint32_t play = 0;
      std::uint32_t write = 0;
      ASSERT_EQ(buffer_->GetCurrentPosition(&play, &write), ds::DS_OK);
      const std::uint32_t cursorHalf = play >= HalfWriter::BufferBytes(format_) / 2 ? 1 : 0;
      if (cursorHalf != lastHalf_) due_[lastHalf_] = true;
      lastHalf_ = cursorHalf;
      const bool late = ms >= lateFromMs && ms < lateFromMs + lateForMs;
      if (!late && due_[1 - cursorHalf]) Fill(1 - cursorHalf);
      soft::AdvanceMs(kPollMs);
    }
  }

 private:
  ds::Buffer* buffer_;
  ds::WaveFormat format_;
  std::int32_t block_ = 0;
  bool due_[2] = {false, false};
  std::uint32_t lastHalf_ = 0;
};

// Halves the mixer played again: runs of one value (longer than an interpolated edge) whose value
// an earlier run had. Every block the writer makes has a value of its own.
std::uint64_t RepeatsHeard(const std::vector<std::int16_t>& frames) {
  std::set<std::int16_t> heard;
  std::uint64_t repeats = 0;
  std::size_t i = 0;
  while (i + 1 < frames.size()) {
    std::size_t end = i;
    while (end + 1 < frames.size() && frames[end] == frames[i]) end += 2;
    if ((end - i) / 2 > 8 && frames[i] != 0) {
      if (!heard.insert(frames[i]).second) ++repeats;
    }
    i = end == i ? i + 2 : end;
  }
  return repeats;
}

TEST_F(SoftUnderruns, LateRefillsCountAsTheHalvesHeardAgainInEveryFormat) {
  struct Case {
    std::uint16_t channels;
    std::uint16_t bits;
    std::uint32_t rate;
    std::uint32_t outputRate;
    std::uint32_t lateFromMs;
    std::uint32_t lateForMs;
    std::uint64_t underruns;
  };
  // Half a second per lap: the cursor enters half 1 at 250 ms and half 0 again at 500 ms.
  const Case cases[] = {
      {1, 16, 44100, 44100, 0, 0, 0},        // on time throughout
      {2, 16, 48000, 48000, 0, 0, 0},
      {1, 8, 11025, 22050, 0, 0, 0},
      {2, 16, 22050, 44100, 0, 0, 0},
      {1, 16, 44100, 44100, 240, 300, 1},    // half 0's refill misses the cursor's return
      {2, 8, 22050, 22050, 740, 300, 1},
      {1, 16, 11025, 48000, 240, 300, 1},
      {2, 16, 44100, 11025, 240, 300, 1},
      {1, 16, 44100, 44100, 240, 1300, 5},   // a stall of five halves: the whole buffer loops
      {2, 16, 48000, 44100, 990, 800, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << "x" << c.bits << " at " << c.rate << " into " << c.outputRate
                                    << ", late from " << c.lateFromMs << " for " << c.lateForMs);
    Restart();
    SetOutputRate(c.outputRate);
    const ds::WaveFormat format = Pcm(c.channels, c.bits, c.rate);
    ds::Buffer* buffer = Make(format, std::vector<std::uint8_t>(HalfWriter::BufferBytes(format)));
    ASSERT_NE(buffer, nullptr);
    HalfWriter writer(buffer, format);
    writer.Fill(0);
    writer.Fill(1);
    soft::TakeOutput();
    ASSERT_EQ(buffer->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
    writer.Run(0, 3000, c.lateFromMs, c.lateForMs);
    EXPECT_EQ(soft::Underruns(), c.underruns);
    EXPECT_EQ(RepeatsHeard(soft::TakeOutput()), c.underruns) << "what the mixer played";
  }
}

TEST_F(SoftUnderruns, OnlyStreamingBuffersCountAndStopOrResetForgets) {
  const ds::WaveFormat format = Pcm(1, 16, 44100);
  const std::vector<std::uint8_t> silence(HalfWriter::BufferBytes(format));

  // Written once and looped, as a keep-alive plays: its halves repeat by design.
  ds::Buffer* looped = Make(format, silence);
  ASSERT_EQ(looped->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
  soft::AdvanceMs(3000);
  EXPECT_EQ(soft::Underruns(), 0u);
  ASSERT_EQ(looped->Stop(), ds::DS_OK);

  // A one-shot is not looping: its cursor never comes back.
  ds::Buffer* oneShot = Make(format, silence);
  ASSERT_EQ(oneShot->Play(0, 0, 0), ds::DS_OK);
  soft::AdvanceMs(1000);
  EXPECT_EQ(soft::Underruns(), 0u);

  // The first refill while playing comes after the cursor came back to the stale half 0: it counts
  // once the buffer shows it streams.
  ds::Buffer* late = Make(format, silence);
  HalfWriter writer(late, format);
  writer.Fill(0);
  ASSERT_EQ(late->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
  soft::AdvanceMs(600);
  EXPECT_EQ(soft::Underruns(), 0u) << "not yet known to stream";
  writer.Fill(1);
  EXPECT_EQ(soft::Underruns(), 1u);

  // Stopped, refilled and started again: the old staleness is forgotten.
  ASSERT_EQ(late->Stop(), ds::DS_OK);
  ASSERT_EQ(late->SetCurrentPosition(0), ds::DS_OK);
  writer.Fill(0);
  writer.Fill(1);
  ASSERT_EQ(late->Play(0, 0, ds::DSBPLAY_LOOPING), ds::DS_OK);
  writer.Run(600, 2000, 0, 0);
  EXPECT_EQ(soft::Underruns(), 1u);

  soft::Reset();
  EXPECT_EQ(soft::Underruns(), 0u);
}

}  // namespace
