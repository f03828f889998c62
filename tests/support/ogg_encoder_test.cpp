/*
 * Checks the Ogg Vorbis test content itself, so that other tests can build on it. The tests encode
 * synthetic signals, decode them again with vorbisfile, and compare format, length, energy or
 * pitch instead of exact samples, as the codec is lossy. Damage is judged by the sequence of
 * ov_read results, and repaging by getting the same decoded samples from other pages. Hand-written
 * minimal streams are checked for size, length and silence.
 */
#include "tests/support/ogg_encoder.h"

#include <gtest/gtest.h>
#include <vorbis/codec.h>

#include <cmath>
#include <cstddef>

namespace velt_test {
namespace {

// The range must lie inside pcm; an empty range gives 0 instead of dividing by zero.
double Rms(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t count) {
  double sum = 0;
  for (std::size_t i = from; i < from + count; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
  return count ? std::sqrt(sum / count) : 0.0;
}

// Zero counts as positive. The first comparison is inside the range, so a jump between two
// neighbouring ranges is counted in neither.
int ZeroCrossings(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t count) {
  int crossings = 0;
  for (std::size_t i = from + 1; i < from + count; ++i) crossings += (pcm[i - 1] < 0) != (pcm[i] < 0);
  return crossings;
}

struct RoundTrip {
  int channels;
  int rate;
  int frames;
  int packetsPerPage;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, DecodesToTheSameShapeLengthAndEnergy) {
  const RoundTrip& p = GetParam();
  auto input = Tone(p.frames, p.channels, p.rate, 440.0);
  auto file = EncodeOggVorbis(input, p.channels, p.rate, 0.4f, 1, p.packetsPerPage);
  int channels = 0, rate = 0;
  auto output = DecodeOggVorbis(file, &channels, &rate);
  EXPECT_EQ(channels, p.channels);
  EXPECT_EQ(rate, p.rate);
  // The encoder works in whole blocks, so an exact total shows that the end of the stream is
  // trimmed to the input length.
  EXPECT_EQ(OvPcmTotal(file), p.frames);
  ASSERT_EQ(output.size(), input.size());
  // Very short inputs are left out: the one-frame tone is a single zero sample, and its energy
  // ratio would divide by zero.
  if (p.frames >= 1000) {
    double in = Rms(input, 0, input.size()), out = Rms(output, 0, output.size());
    EXPECT_NEAR(out / in, 1.0, 0.1);
  }
}

// 2049 frames are two full encoder chunks and one frame over, and 1000 frames just reach the
// energy check.
INSTANTIATE_TEST_SUITE_P(Shapes, RoundTripTest,
                         ::testing::Values(RoundTrip{1, 44100, 44100, 0}, RoundTrip{2, 22050, 1000, 0},
                                           RoundTrip{2, 48000, 1, 0}, RoundTrip{1, 8000, 3000, 1},
                                           RoundTrip{2, 44100, 2049, 1}));

TEST(EncodeOggVorbis, IsDeterministicAndCarriesTheSerial) {
  auto input = Tone(5000, 2, 44100, 330.0);
  auto a = EncodeOggVorbis(input, 2, 44100, 0.4f, 0x01020304);
  EXPECT_EQ(a, EncodeOggVorbis(input, 2, 44100, 0.4f, 0x01020304));
  // Guards the fixed offsets below. The serial is stored in bytes 14 to 17, lowest byte first, so
  // 0x01020304 begins with 04 and ends with 01.
  ASSERT_GT(a.size(), 18u);
  EXPECT_EQ(a[14], 0x04);
  EXPECT_EQ(a[17], 0x01);
  EXPECT_NE(a, EncodeOggVorbis(input, 2, 44100, 0.4f, 9));
}

TEST(ChainOggVorbis, DecodesBothLinksInOrder) {
  auto first = EncodeOggVorbis(Tone(8000, 1, 44100, 300.0), 1, 44100, 0.4f, 1);
  auto second = EncodeOggVorbis(Tone(6000, 1, 44100, 1200.0), 1, 44100, 0.4f, 2);
  auto chain = ChainOggVorbis({first, second});
  EXPECT_EQ(OvStreams(chain), 2);
  EXPECT_EQ(OvPcmTotal(chain), 14000);
  auto pcm = DecodeOggVorbis(chain, nullptr, nullptr);
  ASSERT_EQ(pcm.size(), 14000u);
  // 300 Hz then 1200 Hz: the second link crosses zero about four times as often per frame.
  double low = ZeroCrossings(pcm, 0, 8000) / 8000.0, high = ZeroCrossings(pcm, 8000, 6000) / 6000.0;
  // Expected are about 109 crossings in the first 8000 frames and 327 in the next 6000, or 0.0136
  // and 0.0544 per frame. Links in the wrong order would give a ratio near 0.25.
  EXPECT_NEAR(high / low, 4.0, 0.4);
}

struct DamageCase {
  Damage how;
  int firstPage;
  int pageCount;
  int holes;  // negative ov_read results, all in one run
};

class DamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, GivesOneRunOfHolesThenData) {
  const DamageCase& p = GetParam();
  // One packet per page, so the number of damaged pages is also the number of lost packets.
  auto file = EncodeOggVorbis(Tone(61440, 1, 44100, 440.0), 1, 44100, 0.4f, 1, 1);
  // Leaves more than five good audio pages after the run, so data can follow the holes.
  ASSERT_GT(AudioPageCount(file), p.firstPage + p.pageCount + 5);
  auto damaged = DamageAudioPages(file, p.firstPage, p.pageCount, p.how);
  auto results = OvReadResults(damaged);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back(), 0);
  // Finds the first negative result, then the end of that run. Good data must come before and
  // after it, and the last loop rules out a second run.
  std::size_t start = 0;
  while (start < results.size() && results[start] >= 0) ++start;
  ASSERT_LT(start, results.size());
  EXPECT_GT(start, 0u);
  std::size_t end = start;
  while (end < results.size() && results[end] < 0) EXPECT_EQ(results[end++], OV_HOLE);
  EXPECT_EQ(static_cast<int>(end - start), p.holes);
  ASSERT_LT(end, results.size());
  EXPECT_GT(results[end], 0);
  for (std::size_t i = end; i < results.size(); ++i) EXPECT_GE(results[i], 0);
  auto pcm = DecodeOggVorbis(damaged, nullptr, nullptr);
  // Lost audio is missing from the output, not filled with silence.
  EXPECT_LT(pcm.size(), 61440u);
  EXPECT_GT(pcm.size(), 0u);
}

// 34 holes are one more than LoopWithPcmSeek passes over in a row. The same 34 pages with
// kLostSync give a single hole.
INSTANTIATE_TEST_SUITE_P(Runs, DamageTest,
                         ::testing::Values(DamageCase{Damage::kHolePerPage, 5, 1, 1},
                                           DamageCase{Damage::kHolePerPage, 5, 3, 3},
                                           DamageCase{Damage::kHolePerPage, 3, 34, 34},
                                           DamageCase{Damage::kLostSync, 5, 1, 1},
                                           DamageCase{Damage::kLostSync, 3, 34, 1}));

TEST(HeadersOnly, OpensAndYieldsNoSamples) {
  auto file = HeadersOnly(2, 22050);
  EXPECT_EQ(file, EncodeOggVorbis({}, 2, 22050));
  EXPECT_EQ(AudioPageCount(file), 0);
  int channels = 0, rate = 0;
  EXPECT_TRUE(DecodeOggVorbis(file, &channels, &rate).empty());
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(OvPcmTotal(file), 0);
  // The very first read reports the end, with no error before it.
  EXPECT_EQ(OvReadResults(file), std::vector<long>{0});
}

TEST(Synthesizers, MakeTheAskedShape) {
  auto tone = Tone(100, 2, 8000, 1000.0, 0.25);
  ASSERT_EQ(tone.size(), 200u);
  EXPECT_EQ(tone[0], 0);
  // At 8000 Hz a 1000 Hz period is 8 frames, so the quarter period is frame 2, index 4 in stereo.
  // 0.25 * 32767 is 8191.75, which rounds to 8192.
  EXPECT_EQ(tone[4], 8192);  // a quarter period in, at a quarter of full scale
  EXPECT_EQ(tone[5], tone[4]);
  auto clicks = Clicks(10, 2, 4);
  ASSERT_EQ(clicks.size(), 20u);
  // Looks at the second channel, where the clicks fall on frames 0, 4 and 8.
  for (int f = 0; f < 10; ++f) EXPECT_EQ(clicks[2 * f + 1], f % 4 == 0 ? 30000 : 0) << f;
}

}  // namespace
}  // namespace velt_test

namespace velt_test {
namespace {

TEST(MinimalVorbis, OpensSmallAndDecodesItsSilence) {
  for (int channels : {1, 2}) {
    for (int rate : {11025, 96000}) {
      // Nine audio packets at four per page make pages of 4, 4 and 1, the three counted below.
      auto file = MinimalVorbis(channels, rate, 9, 7, 4);
      EXPECT_LT(file.size(), 300u);
      int gotChannels = 0, gotRate = 0;
      auto pcm = DecodeOggVorbis(file, &gotChannels, &gotRate);
      EXPECT_EQ(gotChannels, channels);
      EXPECT_EQ(gotRate, rate);
      // The first packet only primes the overlap with the next, so nine packets give eight times
      // 128 frames.
      EXPECT_EQ(OvPcmTotal(file), 8 * 128);
      ASSERT_EQ(pcm.size(), static_cast<std::size_t>(8 * 128 * channels));
      for (std::int16_t value : pcm) ASSERT_EQ(value, 0);
      EXPECT_EQ(AudioPageCount(file), 3);
    }
  }
  EXPECT_EQ(OvPcmTotal(MinimalVorbis(1, 8000, 0)), 0);
  EXPECT_EQ(OvStreams(ChainOggVorbis({MinimalVorbis(1, 8000, 3, 1), MinimalVorbis(2, 44100, 3, 2)})), 2);
}

TEST(Repage, SmallPagesSplitPacketsAndDecodeAsBefore) {
  // The links differ in channels and rate, so the repaging has to keep their streams apart.
  auto file = ChainOggVorbis({EncodeOggVorbis(Music(6000, 2, 22050, 2), 2, 22050, 0.1f, 1),
                              EncodeOggVorbis(Tone(3000, 1, 11025, 300.0), 1, 11025, 0.1f, 2)});
  for (int bodyBytes : {1, 40, 300}) {
    SCOPED_TRACE(bodyBytes);
    auto repaged = Repage(file, bodyBytes);
    EXPECT_GT(AudioPageCount(repaged), AudioPageCount(file));
    EXPECT_EQ(OvPcmTotal(repaged), OvPcmTotal(file));
    EXPECT_EQ(OvStreams(repaged), 2);
    // Exact equality is fair here: the packets are not encoded again, only put on other pages.
    EXPECT_EQ(DecodeOggVorbis(repaged, nullptr, nullptr), DecodeOggVorbis(file, nullptr, nullptr));
  }
}

}  // namespace
}  // namespace velt_test
