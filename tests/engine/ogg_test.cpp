/*
 * Encodes signals to Ogg Vorbis, plays them through the engine on a clock the tests move by hand,
 * and compares the 16-bit output with reference decodes. A typical test registers the bytes as a
 * memory file, loads them decoded to PCM or still compressed, drains the output, starts a play,
 * advances the clock and reads what was heard. Load flags 2 and 4 decode at load, LOAD_STREAMED
 * keeps the stream compressed, and 0 lets the length decide. Output and log lines pile up in
 * shared state, so they have to be emptied just before the step being judged. Other tests cover
 * refused and damaged files, the memory file callbacks and the closing of decoders.
 */
#include <algorithm>
#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

#include <ogg/ogg.h>

#include "engine/channels.h"
#include "engine_fixture.h"
#include "player/content/ogg_page.h"
#include "samples/memory_file.h"
#include "samples/ogg_parse.h"
#include "samples/ogg_stream.h"
#include "tests/support/ogg_encoder.h"

namespace velt_test {
namespace {

// Largest step by which Run moves the clock.
constexpr std::uint32_t kPassMs = 52;

class OggTest : public PlaybackTest {
 protected:
  // Registers the bytes under the name first, since the load finds them by that name. Callers vary
  // the name with the case and flags so that one load is not confused with another.
  Sample* LoadOgg(const std::string& name, const std::vector<std::uint8_t>& file, std::uint32_t flags = 0) {
    velt_host::AddMemoryFile(name, file);
    return VELT_LoadSample(name.c_str(), flags);
  }
  // Cuts the time into steps of at most kPassMs, the last one shortened to end exactly at ms:
  // Run(1000) makes 19 steps of 52 ms and one of 12.
  static void Run(std::uint32_t ms) {
    for (std::uint32_t t = 0; t < ms; t += kPassMs) soft::AdvanceMs(std::min(kPassMs, ms - t));
  }
  static std::vector<std::int16_t> Output() { return soft::TakeOutput(); }
  // The output is interleaved stereo whatever the sample's format, so a mono reference needs each
  // value twice before it can be compared: {5, 9} becomes {5, 5, 9, 9}. Stereo input is returned
  // as it is.
  static std::vector<std::int16_t> AsStereo(const std::vector<std::int16_t>& samples, int channels) {
    if (channels == 2) return samples;
    std::vector<std::int16_t> stereo;
    for (std::int16_t v : samples) {
      stereo.push_back(v);
      stereo.push_back(v);
    }
    return stereo;
  }
  // Gives the index of the first differing value, or the shorter length when the common part
  // agrees. Comparing the result with expected.size() therefore also demands that at least that
  // much was heard.
  static std::size_t Mismatch(const std::vector<std::int16_t>& heard, const std::vector<std::int16_t>& expected) {
    std::size_t n = std::min(heard.size(), expected.size());
    return static_cast<std::size_t>(std::mismatch(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(n),
                                                  expected.begin()).first - heard.begin());
  }
};

// The threshold counts decoded bytes, not frames: 128000 mono frames and 64000 stereo frames both
// make 256000 bytes and are decoded, while one frame more gives 256002 or 256004 and stays
// compressed. The flagged cases override the length in both directions, and the upper-case
// extension must be recognised too.
TEST_F(OggTest, LengthAndFlagsDecideBetweenDecodingAndStreaming) {
  struct Case {
    const char* name;
    int frames;
    int channels;
    std::uint32_t flags;
    std::int32_t kind;
  };
  // With flags 0 a stream decodes at load up to 256000 bytes of PCM and stays compressed above.
  const Case cases[] = {
      {"one.ogg", 44100, 2, 0, SAMPLE_PCM},
      {"two.ogg", 88200, 2, 0, SAMPLE_OGG},
      {"one-streamed.ogg", 44100, 2, LOAD_STREAMED, SAMPLE_OGG},
      {"two-flag2.OGG", 88200, 2, 2, SAMPLE_PCM},
      {"at-threshold-mono.ogg", 128000, 1, 0, SAMPLE_PCM},
      {"past-threshold-mono.ogg", 128001, 1, 0, SAMPLE_OGG},
      {"at-threshold-stereo.ogg", 64000, 2, 0, SAMPLE_PCM},
      {"past-threshold-stereo.ogg", 64001, 2, 0, SAMPLE_OGG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> file = EncodeOggVorbis(Tone(c.frames, c.channels, 44100, 440.0), c.channels, 44100);
    // Without this the joined log would still hold the previous case's line and the exact
    // comparison below would fail.
    LogLines().clear();
    Sample* sample = LoadOgg(c.name, file, c.flags);
    char log[128];
    std::snprintf(log, sizeof log, " 44100/16/%d Ogg (%.2fs) %s\n", c.channels, c.frames / 44100.0,
                  c.kind == SAMPLE_OGG ? "streamed" : "decoded to PCM");
    EXPECT_EQ(JoinedLog(), log);
    EXPECT_EQ(sample->kind, c.kind);
    EXPECT_EQ(sample->channels, c.channels);
    EXPECT_EQ(sample->rate, 44100);
    EXPECT_EQ(sample->bits, 16);
    std::int32_t pcmBytes = c.frames * 2 * c.channels;
    // A compressed sample keeps the file's bytes as its data, while pcmBytes tells how long it
    // will be once decoded. The two lengths must not be mixed up: dataBytes bounds what may be
    // read from data.
    if (c.kind == SAMPLE_OGG) {
      EXPECT_EQ(sample->pcmBytes, pcmBytes);
      EXPECT_EQ(sample->dataBytes, static_cast<std::int32_t>(file.size()));
      EXPECT_TRUE(std::equal(file.begin(), file.end(), sample->data));
    } else {
      // An assertion that stops the test, because the memcmp below reads pcmBytes from both
      // buffers and would run past the end of a shorter one.
      ASSERT_EQ(sample->dataBytes, pcmBytes);
      int channels = 0, rate = 0;
      std::vector<std::int16_t> reference = DecodeOggVorbis(file, &channels, &rate);
      ASSERT_EQ(reference.size() * 2, static_cast<std::size_t>(pcmBytes));
      EXPECT_EQ(std::memcmp(reference.data(), sample->data, static_cast<std::size_t>(pcmBytes)), 0);
    }
  }
}

// Claims a length in the last page's granule position, as a damaged or hostile file may.
std::vector<std::uint8_t> WithClaimedFrames(std::vector<std::uint8_t> file, std::uint64_t frames) {
  // Ends up as the offset of the last "OggS" capture pattern, which opens an Ogg page. The total
  // length of a stream is taken from its final granule position, so that is the page to alter.
  std::size_t last = 0;
  // 27 bytes is the fixed part of an Ogg page header. Adding to the offset, instead of subtracting
  // from the unsigned size, keeps a file shorter than that from wrapping the bound; the loop then
  // does not run.
  for (std::size_t at = 0; at + 27 <= file.size(); ++at) {
    if (std::memcmp(file.data() + at, "OggS", 4) == 0) last = at;
  }
  velt_play::SetPageGranule(&file, last, static_cast<std::int64_t>(frames));
  return file;
}

TEST_F(OggTest, ALengthNoSigned32BitByteCountHoldsIsRefused) {
  std::vector<std::uint8_t> file = EncodeOggVorbis(Tone(44100, 2, 44100, 440.0), 2, 44100);
  // 2.4e9 and 4.4e9 bytes of PCM; in 32-bit arithmetic the second wraps to a playable 105032704.
  // Near the top of a granule position, frames * 16 wraps even in 64 bits (2^62 to 0).
  for (std::uint64_t claimed : {600000000ull, 1100000000ull, 1ull << 62, 0x7FFFFFFFFFFFFFF0ull}) {
    std::vector<std::uint8_t> huge = WithClaimedFrames(file, claimed);
    // Establishes that vorbisfile itself accepts the altered file and reports the claimed length,
    // so the refusal below comes from the engine's own length check and not from a broken page.
    ASSERT_EQ(OvPcmTotal(huge), static_cast<std::int64_t>(claimed));
    for (std::uint32_t flags : {0u, LOAD_STREAMED, 4u}) {
      SCOPED_TRACE(std::to_string(claimed) + " frames, flags " + std::to_string(flags));
      LogLines().clear();
      Sample* sample = LoadOgg("huge" + std::to_string(claimed) + "-" + std::to_string(flags) + ".ogg", huge, flags);
      // A refused load still returns a record, marked SAMPLE_NULL and with no channels, rather
      // than a null pointer.
      EXPECT_EQ(sample->kind, SAMPLE_NULL);
      EXPECT_EQ(sample->channels, 0);
      EXPECT_EQ(JoinedLog(), " Ogg stream too long to play FAILED\n");
    }
  }
  // The accepted side of the limit: 500000000 stereo frames are 2000000000 bytes, under the signed
  // 32-bit maximum of 2147483647. Loading it streamed avoids decoding two gigabytes.
  Sample* fits = LoadOgg("fits.ogg", WithClaimedFrames(file, 500000000ull), LOAD_STREAMED);
  EXPECT_EQ(fits->kind, SAMPLE_OGG);
  EXPECT_EQ(fits->pcmBytes, 2000000000);
}

// A logical stream that is not Vorbis: one page whose first packet is no identification header.
std::vector<std::uint8_t> OtherStream(int serial) {
  ogg_stream_state stream;
  ogg_stream_init(&stream, serial);
  std::vector<std::uint8_t> out;
  // The first byte is the type of a Vorbis identification header, but the word "vorbis" that must
  // follow it is absent. The rest of the 40 bytes are zero.
  unsigned char bytes[40] = "\x01not vorbis at all";
  for (int n = 0; n < 2; ++n) {
    // The first packet carries the beginning-of-stream mark and the second the end-of-stream mark;
    // n also serves as granule position and packet number.
    ogg_packet packet{bytes, sizeof bytes, n == 0, n == 1, n, n};
    ogg_stream_packetin(&stream, &packet);
    ogg_page page;
    // Flushing forces a page out after each packet instead of waiting for a full one. The page
    // only points into memory owned by the stream state, so header and body are copied before the
    // next libogg call and before the clear.
    while (ogg_stream_flush(&stream, &page) != 0) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  }
  ogg_stream_clear(&stream);
  return out;
}

// Under a sanitizer the heap is the sanitizer's (AddressSanitizer's leak check at exit judges there).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapMeasured = false;
#else
// When false, the refused loads below still run and their results are checked; just the comparison
// of heap sizes is left out.
constexpr bool kHeapMeasured = true;
#endif

// Bytes currently allocated from the C heap, for the whole process, so only the difference between
// two readings says anything about the code in between.
std::size_t HeapInUse() {
#if defined(__GLIBC__)
  return mallinfo2().uordblks;
#elif defined(_WIN32)
  // The walk starts at the first heap entry because the zeroed record holds no position yet; each
  // call then advances it. Free blocks are met as well and count as 0.
  _HEAPINFO entry{};
  std::size_t used = 0;
  while (_heapwalk(&entry) == _HEAPOK) used += entry._useflag == _USEDENTRY ? entry._size : 0;
  return used;
#else
  // Stands for "cannot be measured"; the test that uses it skips itself on such platforms.
  return 0;
#endif
}

// A chain whose last link is no Vorbis stream is refused after the links before it were read;
// refusing it must give back what reading them took, load after load.
TEST_F(OggTest, ARefusedChainedFileLosesNothing) {
#if !defined(__GLIBC__) && !defined(_WIN32)
  GTEST_SKIP() << "the heap in use is read from glibc or the C runtime's heap walk";
#endif
  // Two good links with different channel counts come first, so the reader has built up state for
  // both before it meets the third. The serial numbers 1, 2 and 3 keep the links apart as separate
  // logical streams.
  std::vector<std::uint8_t> chained = ChainOggVorbis(
      {EncodeOggVorbis(Tone(4000, 1, 44100, 440.0), 1, 44100, 0.4f, 1),
       EncodeOggVorbis(Tone(4000, 2, 44100, 550.0), 2, 44100, 0.4f, 2), OtherStream(3)});
  ASSERT_EQ(OvStreams(chained), 0) << "vorbisfile refuses it";
  velt_host::AddMemoryFile("refused.ogg", chained);
  for (std::uint32_t flags : {0u, LOAD_STREAMED, 4u}) {
    SCOPED_TRACE(flags);
    std::size_t before = 0;
    for (int load = 0; load < 60; ++load) {
      // Loads 0 to 9 are a warm-up, so growth that happens once is not taken for a loss. The
      // reading is made before the eleventh load, leaving 50 loads between it and the final one.
      if (load == 10) before = HeapInUse();  // after the store's and the log's first growth
      LogLines().clear();
      Sample* sample = VELT_LoadSample("refused.ogg", flags);
      ASSERT_EQ(sample->kind, SAMPLE_NULL);
      ASSERT_EQ(JoinedLog(), "Input does not appear to be an Ogg bitstream.\n FAILED\n");
      // Gives the record back each round, so that what remains in use can be blamed on the refused
      // parsing and not on samples piling up.
      VELT_FreeSample(sample);
    }
    if (!kHeapMeasured) continue;
    std::size_t after = HeapInUse();
    EXPECT_GT(before, 0u) << "the heap in use could be read";
    // The allowance absorbs small noise yet catches a steady loss: 328 bytes per load makes 16400
    // after 50 loads and fails. Adding to before, not subtracting, lets a heap that shrank pass
    // without unsigned wrap-around.
    EXPECT_LT(after, before + 16384) << after - before << " bytes more in use after 50 refused loads";
  }
}

// Inputs the stream fuzz target found that stopped the process inside the decoder: each loads,
// plays to its end and loops without stopping it.
TEST_F(OggTest, DamagedFilesTheFuzzerFoundPlayWithoutStoppingTheProcess) {
#if !defined(VELT_FUZZ_REGRESSIONS)
  GTEST_SKIP() << "the fuzz regressions are read from the source tree natively";
#else
  const char* names[] = {"residue-phrasebook-without-dimension.ogg"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::FILE* in = std::fopen((std::string(VELT_FUZZ_REGRESSIONS) + "/ogg_stream_fuzz/" + name).c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<std::uint8_t> file;
    // The character is kept in an int so that a data byte of 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(in)) != EOF;) file.push_back(static_cast<std::uint8_t>(c));
    std::fclose(in);
    Sample* sample = LoadOgg(name, file, LOAD_STREAMED);
    ASSERT_EQ(sample->kind, SAMPLE_OGG);
    // First a single play, then a looping one, which also takes the damaged data through the
    // rewind.
    for (std::int32_t flags : {0, 1}) {
      std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, flags);
      ASSERT_NE(id, 0);
      Run(2000);
      VELT_StopChannel(id);
    }
    // The same bytes go through the decode at load as well, under another name because the first
    // one is still loaded as a stream.
    Sample* decoded = LoadOgg(std::string("pcm-") + name, file, 4);
    EXPECT_EQ(decoded->kind, SAMPLE_PCM);
  }
#endif
}

// The seek cases run in order on one file and build on each other: 7 from the current position
// gives 12 because the case before left it at 5. Origins 0, 1 and 2 count from the start, the
// current position and the end; the unknown origin 7 leaves the position alone and still returns
// 0.
TEST_F(OggTest, MemoryCallbacksStayInsideTheData) {
  std::uint8_t bytes[100];
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  MemoryFile file{bytes, 100, 0};
  struct Case {
    std::int64_t offset;
    int origin;
    std::int32_t position;
  };
  for (const Case c : {Case{-10, 2, 90}, Case{0, 2, 100}, Case{5, 0, 5}, Case{7, 1, 12}, Case{50, 7, 12}}) {
    EXPECT_EQ(MemoryFileSeek(&file, c.offset, c.origin), 0);
    EXPECT_EQ(file.position, c.position) << c.offset << " from " << c.origin;
    EXPECT_EQ(MemoryFileTell(&file), c.position);
  }
  std::uint8_t out[64] = {};
  file.position = 70;
  // The result counts bytes, not items as fread would: 40 are asked for, 30 remain after position
  // 70, and 30 is returned.
  EXPECT_EQ(MemoryFileRead(out, 4, 10, &file), 30u) << "10 items of 4 bytes with 30 left";
  EXPECT_EQ(out[0], 70);
  EXPECT_EQ(MemoryFileRead(out, 1, 1, &file), 0u);
  // Negative offsets, one near the 32-bit limit and one beyond it. Whatever position the seek
  // leaves, a read from outside 0 to 99 must give 0 bytes and touch nothing.
  for (std::int64_t wild : {-1LL, -100000LL, 0x7FFFFFF0LL, 0x1234567890LL}) {
    MemoryFileSeek(&file, wild, 0);
    EXPECT_EQ(MemoryFileRead(out, 1, 64, &file), file.position >= 0 && file.position < 100 ? std::size_t(std::min(64, 100 - file.position)) : 0u);
  }
  EXPECT_EQ(MemoryFileClose(&file), 0);
}

// At volume 1, centre pan and pitch 1 the values must come through unchanged, which is why the
// comparison is exact and has no tolerance.
TEST_F(OggTest, StreamedPlayComesOutAsTheDecodeAtLoad) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    std::vector<std::uint8_t> file = EncodeOggVorbis(Tone(3 * 44100, channels, 44100, 300.0 * channels), channels, 44100);
    Sample* decoded = LoadOgg("d" + std::to_string(channels) + ".ogg", file, 4);
    Sample* streamed = LoadOgg("s" + std::to_string(channels) + ".ogg", file, LOAD_STREAMED);
    ASSERT_EQ(decoded->kind, SAMPLE_PCM);
    ASSERT_EQ(streamed->kind, SAMPLE_OGG);
    std::vector<std::int16_t> reference(decoded->dataBytes / 2);
    std::memcpy(reference.data(), decoded->data, static_cast<std::size_t>(decoded->dataBytes));
    std::vector<std::int16_t> expected = AsStereo(reference, channels);
    // Throws away what was rendered before the play, so that heard[0] belongs to its first frame.
    Output();
    std::int32_t id = VELT_PlaySample(streamed, 1.0f, 0.0f, 1.0f, 0);
    ASSERT_NE(id, 0);
    // Half a second longer than the three-second stream, which leaves a tail to check for silence
    // and time for the channel to be released.
    Run(3500);
    std::vector<std::int16_t> heard = Output();
    ASSERT_GE(heard.size(), expected.size());
    EXPECT_EQ(Mismatch(heard, expected), expected.size());
    EXPECT_TRUE(std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(expected.size()), heard.end(),
                            [](std::int16_t v) { return v == 0; }))
        << "silence after the stream's end";
    EXPECT_EQ(VELT_GetChannelSample(id), nullptr) << "ended by its decoded length";
    EXPECT_FALSE(ChannelOf(id) != nullptr);
  }
}

// At 22050 and 11025 Hz twice the rate in bytes does not split into two halves of whole frames;
// every output rate must still play every kind of sample as the decode at load does.
TEST_F(OggTest, EveryOutputRatePlaysEveryKindAsTheDecodeAtLoad) {
  // For 11025 Hz, 22050 bytes halve to 11025, which is odd and cuts a mono frame; for 22050 Hz,
  // 44100 halve to 22050, which is no multiple of a 4-byte stereo frame.
  for (std::int32_t rate : {11025, 22050, 44100, 48000}) {
    for (int channels : {1, 2}) {
      std::string tag = std::to_string(rate) + "-" + std::to_string(channels);
      SCOPED_TRACE(tag);
      // The output rate is given when the engine starts, so each combination needs a shutdown and
      // a new start before its samples are loaded.
      VELT_ShutdownAudio();
      FreshWorld();
      ASSERT_TRUE(Start(rate, kChannels));
      // Member ends fall inside halves, at a different place in each cycle.
      std::vector<std::uint8_t> fileA = EncodeOggVorbis(Tone(rate * 13 / 10 + 7, channels, rate, 440.0), channels, rate);
      // The two lengths add up to slightly more than two seconds, so the joins drift from cycle to
      // cycle: at 44100 Hz they are 57337 and 30873 frames, together 88210, ten over.
      std::vector<std::uint8_t> fileB = EncodeOggVorbis(Tone(rate * 7 / 10 + 3, channels, rate, 610.0), channels, rate);
      Sample* pcmA = LoadOgg("pa" + tag + ".ogg", fileA, 4);
      Sample* pcmB = LoadOgg("pb" + tag + ".ogg", fileB, 4);
      Sample* oggA = LoadOgg("sa" + tag + ".ogg", fileA, LOAD_STREAMED);
      Sample* oggB = LoadOgg("sb" + tag + ".ogg", fileB, LOAD_STREAMED);
      ASSERT_EQ(pcmA->kind, SAMPLE_PCM);
      ASSERT_EQ(oggA->kind, SAMPLE_OGG);
      auto decoded = [channels](const Sample* s) {
        std::vector<std::int16_t> pcm(static_cast<std::size_t>(s->dataBytes / 2));
        std::memcpy(pcm.data(), s->data, static_cast<std::size_t>(s->dataBytes));
        return AsStereo(pcm, channels);
      };
      std::vector<std::int16_t> a = decoded(pcmA), b = decoded(pcmB);
      // Builds a play list by hand: the null load supplies an empty record, and the kind, format,
      // members and count are then filled in to match both members.
      auto list = [&](const std::string& name, Sample* first, Sample* second) {
        Sample* dyn = VELT_LoadSample((name + tag + ".mpl").c_str(), LOAD_NULL);
        dyn->kind = SAMPLE_DYNAMIC;
        dyn->channels = channels;
        dyn->bits = 16;
        dyn->rate = rate;
        dyn->members[0] = first;
        dyn->members[1] = second;
        dyn->memberCount = 2;
        return dyn;
      };
      // A list starts again at its first member after its last, so a, b, a covers both the join
      // between members and the wrap. That is about 3.3 seconds, just inside the 3.4 played below.
      std::vector<std::int16_t> cycle = a;
      cycle.insert(cycle.end(), b.begin(), b.end());
      cycle.insert(cycle.end(), a.begin(), a.end());
      struct Kind {
        const char* name;
        Sample* sample;
        const std::vector<std::int16_t>* expected;
        bool endsInSilence;
      };
      const Kind kinds[] = {
          {"pcm", pcmA, &a, true},
          {"ogg", oggA, &a, true},
          {"pcm list", list("pl", pcmA, pcmB), &cycle, false},
          {"ogg list", list("ol", oggA, oggB), &cycle, false},
      };
      for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Output();
        std::int32_t id = VELT_PlaySample(kind.sample, 1.0f, 0.0f, 1.0f, 0);
        ASSERT_NE(id, 0);
        Run(3400);
        std::vector<std::int16_t> heard = Output();
        VELT_StopChannel(-1);
        std::size_t n = std::min(heard.size(), kind.expected->size());
        // Guards against an empty success: with n at 0 the comparison below would hold without
        // comparing anything. A list must have been heard for at least one full cycle.
        ASSERT_GE(n, kind.endsInSilence ? a.size() : a.size() + b.size());
        EXPECT_EQ(Mismatch(heard, *kind.expected), n);
        // Lists are left out here because they go on playing past the expected cycle.
        if (kind.endsInSilence) {
          EXPECT_TRUE(std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(n), heard.end(),
                                  [](std::int16_t v) { return v == 0; }));
        }
      }
    }
  }
}

// Each play must have a read position of its own although both use the same compressed bytes. If
// they shared one, the second play would start in the middle or pull the first one along.
TEST_F(OggTest, TwoChannelsOnOneSampleDecodeIndependently) {
  std::vector<std::uint8_t> file = EncodeOggVorbis(Tone(2 * 44100, 1, 44100, 500.0, 0.3), 1, 44100);
  Sample* sample = LoadOgg("shared.ogg", file, LOAD_STREAMED);
  int channels = 0, rate = 0;
  std::vector<std::int16_t> reference = DecodeOggVorbis(file, &channels, &rate);
  Output();
  std::int32_t first = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);
  Run(1000);
  std::int32_t second = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);
  Run(1000);
  std::vector<std::int16_t> heard = Output();
  ASSERT_EQ(heard.size(), 2u * 88200u);
  // Looks at the second during which both plays sound. Output frame 44100 must be reference[44100]
  // + reference[0]. The plain sum is the right expectation only while it fits in 16 bits.
  for (std::size_t frame = 44100; frame < 88200; ++frame) {
    std::int32_t expected = reference[frame] + reference[frame - 44100];
    ASSERT_EQ(heard[2 * frame], expected) << frame;
  }
}

// The stream lasts a tenth of a second, so filling one half takes several rewinds. Any gap or
// repeated value at a join would shift everything after it: frame 4410 has to be reference[0]
// again.
TEST_F(OggTest, ALoopingStreamShorterThanAHalfRewindsWithinTheFill) {
  std::vector<std::uint8_t> file = EncodeOggVorbis(Tone(4410, 1, 44100, 1000.0), 1, 44100);
  Sample* sample = LoadOgg("short.ogg", file, LOAD_STREAMED);
  int channels = 0, rate = 0;
  std::vector<std::int16_t> reference = DecodeOggVorbis(file, &channels, &rate);
  ASSERT_EQ(reference.size(), 4410u);
  Output();
  VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  Run(1000);
  std::vector<std::int16_t> heard = Output();
  for (std::size_t frame = 0; frame < heard.size() / 2; ++frame) {
    ASSERT_EQ(heard[2 * frame], reference[frame % reference.size()]) << frame;
  }
}

// A looping stream rewinds without seeking; what it plays must stay what vorbisfile's seek to 0
// gave, for every shape of content: mono and stereo, shorter than a half, chained, small pages.
TEST_F(OggTest, ALoopingStreamPlaysAsPlainVorbisfileRewindingWithASeek) {
  // These two are reused as links of the chained cases, hence their own serial numbers.
  std::vector<std::uint8_t> mono = EncodeOggVorbis(Music(30000, 1, 44100, 3), 1, 44100, 0.4f, 1);
  std::vector<std::uint8_t> stereo = EncodeOggVorbis(Music(26000, 2, 44100, 4), 2, 44100, 0.5f, 2);
  struct Case {
    const char* name;
    int channels;
    std::vector<std::uint8_t> file;
  };
  const Case cases[] = {
      {"mono", 1, mono},
      {"stereo", 2, stereo},
      {"mono shorter than a half", 1, EncodeOggVorbis(Tone(3001, 1, 44100, 900.0), 1, 44100)},
      {"stereo shorter than a half", 2, EncodeOggVorbis(Tone(2500, 2, 44100, 700.0), 2, 44100)},
      {"one page per packet", 1, EncodeOggVorbis(Music(20000, 1, 44100, 5), 1, 44100, 0.4f, 3, 1)},
      {"seven packets a page", 2, EncodeOggVorbis(Music(20000, 2, 44100, 6), 2, 44100, 0.4f, 4, 7)},
      {"chained, one format", 1, ChainOggVorbis({mono, EncodeOggVorbis(Tone(9000, 1, 44100, 300.0), 1, 44100, 0.4f, 5)})},
      {"chained, then another format", 2,
       ChainOggVorbis({stereo, EncodeOggVorbis(Tone(9000, 1, 22050, 300.0), 1, 22050, 0.4f, 6)})},
      {"chained, three links", 2,
       ChainOggVorbis({EncodeOggVorbis(Tone(3000, 2, 44100, 500.0), 2, 44100, 0.4f, 7), stereo,
                       EncodeOggVorbis(Tone(7000, 2, 44100, 250.0), 2, 44100, 0.4f, 8, 2)})},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample* sample = LoadOgg("loop" + std::to_string(index++) + ".ogg", c.file, LOAD_STREAMED);
    ASSERT_EQ(sample->kind, SAMPLE_OGG);
    // A chained file takes its format from the first link, also where a later link has another
    // one.
    ASSERT_EQ(sample->channels, c.channels);
    Output();
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
    ASSERT_NE(id, 0);
    Run(3000);
    std::vector<std::int16_t> heard = Output();
    VELT_StopChannel(id);
    // The output holds two values per frame, so its size is halved and multiplied by the channel
    // count to ask the reference for as many values as the stream itself supplies. Three seconds
    // give 132300 frames, enough for the 30000-frame mono file to loop more than four times.
    std::vector<std::int16_t> expected = AsStereo(LoopWithPcmSeek(c.file, heard.size() / 2 * c.channels), c.channels);
    ASSERT_EQ(expected.size(), heard.size());
    EXPECT_EQ(Mismatch(heard, expected), expected.size());
  }
}

// The file has headers but no audio, so a rewind leads straight to the end again. A fill that kept
// rewinding until its half was full would never return.
TEST_F(OggTest, LoopingStreamWithoutAudioPlaysSilenceInsteadOfRewindingForever) {
  Sample* sample = LoadOgg("empty.ogg", HeadersOnly(1, 44100), LOAD_STREAMED);
  ASSERT_EQ(sample->kind, SAMPLE_OGG);
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  ASSERT_NE(id, 0);
  Run(600);
  for (std::int16_t v : Output()) ASSERT_EQ(v, 0);
  // A looping play has no end to reach, so the channel stays taken although it gives nothing but
  // silence.
  EXPECT_EQ(VELT_GetChannelSample(id), sample);
}

TEST_F(OggTest, ThirtyThreeHolesInARowArePassedOverTheThirtyFourthEndsTheDecoding) {
  std::vector<std::int16_t> tone = Tone(4 * 44100, 1, 44100, 440.0);
  std::vector<std::uint8_t> clean = EncodeOggVorbis(tone, 1, 44100, 0.4f, 1, 1);
  // Leaves plenty of intact pages behind the damaged run, so that whether the decoding went on can
  // be heard at the end.
  ASSERT_GT(AudioPageCount(clean), 60);
  struct Case {
    int holes;
    bool decodesOn;
  };
  for (const Case c : {Case{33, true}, Case{34, false}}) {
    SCOPED_TRACE(c.holes);
    std::vector<std::uint8_t> damaged = DamageAudioPages(clean, 5, c.holes);
    LogLines().clear();
    Sample* decoded = LoadOgg("hole" + std::to_string(c.holes) + ".ogg", damaged, 4);
    ASSERT_EQ(decoded->kind, SAMPLE_PCM);
    std::size_t errorLines = static_cast<std::size_t>(
        std::count(LogLines().begin(), LogLines().end(), std::string("\nError Decoding Ogg Vorbis stream\n")));
    // One line per hole, the 34th included: it is reported first and then ends the decoding.
    EXPECT_EQ(errorLines, static_cast<std::size_t>(c.holes));
    const std::int16_t* pcm = reinterpret_cast<const std::int16_t*>(decoded->data);
    std::size_t frames = static_cast<std::size_t>(decoded->dataBytes / 2);
    // Samples the stretch from one second to half a second before the end. The record keeps its
    // full length even when decoding stopped early, so silence there, and not a shorter sample,
    // shows the stop.
    bool soundNearTheEnd = std::any_of(pcm + frames - 44100, pcm + frames - 22050, [](std::int16_t v) { return v != 0; });
    EXPECT_EQ(soundNearTheEnd, c.decodesOn);

    // The same rule in a streamed play: after 34 holes in a row the rest of that half is silent.
    Sample* streamed = LoadOgg("stream" + std::to_string(c.holes) + ".ogg", damaged, LOAD_STREAMED);
    Output();
    VELT_PlaySample(streamed, 1.0f, 0.0f, 1.0f, 0);
    Run(1000);
    std::vector<std::int16_t> heard = Output();
    // Counts left-channel zeros among the 44100 frames of one second. The bounds lie far apart,
    // about 5 and 23 percent, so zeros belonging to the tone itself do not decide the outcome.
    std::size_t silentFrames = 0;
    for (std::size_t i = 0; i < heard.size(); i += 2) silentFrames += heard[i] == 0;
    if (c.decodesOn) {
      EXPECT_LT(silentFrames, 2000u);
    } else {
      EXPECT_GT(silentFrames, 10000u);
    }
    VELT_StopChannel(-1);
  }
}

TEST_F(OggTest, DecoderOpenAndCloseLogTheirWarningsOnce) {
  std::vector<std::uint8_t> file = EncodeOggVorbis(Tone(44100, 1, 44100, 440.0), 1, 44100);
  Sample* sample = LoadOgg("w.ogg", file, LOAD_STREAMED);
  std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  Channel* channel = ChannelOf(id);
  LogLines().clear();
  // The play has already opened the decoder, so the first call closes it quietly and the second
  // finds nothing to close and warns. Opening twice works the same way, except that the second
  // call still reports success.
  EndOggVorbisDecoding(channel);
  EXPECT_TRUE(LogLines().empty());
  EndOggVorbisDecoding(channel);
  EXPECT_EQ(JoinedLog(), "VELT: EndOggVorbisDecoding, Warning, ogg decoding not started!\n");
  LogLines().clear();
  EXPECT_TRUE(BeginOggVorbisDecoding(channel));
  EXPECT_TRUE(BeginOggVorbisDecoding(channel));
  EXPECT_EQ(JoinedLog(), "VELT: BeginOggVorbisDecoding, Warning, ogg decoding already started!\n");

  // Compressed bytes that are no longer a stream, in a record that kept no parse of them (as the
  // load of a file whose codebooks do not build): one line at the opening, then silent fills.
  VELT_StopChannel(-1);
  // Done after the channels are stopped, since an open decoder reads these bytes. Without the
  // stream's opening bytes the next play cannot open it.
  std::memset(sample->data, 0x55, 64);
  ReleaseOggParse(sample->oggParse);
  // Cleared together with the release, so the record does not keep pointing at a parse it has
  // given up.
  sample->oggParse = nullptr;
  LogLines().clear();
  Output();
  VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  Run(1000);
  EXPECT_EQ(JoinedLog(), "cb: Input does not appear to be an Ogg bitstream.\n");
  for (std::int16_t v : Output()) ASSERT_EQ(v, 0);
}

// Stereo 22050 Hz data played in the mono 44100 Hz format of the first link would be noise. Both
// ways of loading must play the first link's 44100 frames and then zeros for the rest of the three
// seconds.
TEST_F(OggTest, ChainedLinkOfAnotherFormatIsCutNotPlayedAsNoise) {
  std::vector<std::uint8_t> mono = EncodeOggVorbis(Tone(44100, 1, 44100, 440.0), 1, 44100, 0.4f, 1);
  std::vector<std::uint8_t> stereo = EncodeOggVorbis(Tone(44100, 2, 22050, 440.0), 2, 22050, 0.4f, 2);
  std::vector<std::uint8_t> chained = ChainOggVorbis({mono, stereo});
  int channels = 0, rate = 0;
  std::vector<std::int16_t> first = DecodeOggVorbis(mono, &channels, &rate);
  for (std::uint32_t flags : {4u, LOAD_STREAMED}) {
    SCOPED_TRACE(flags);
    Sample* sample = LoadOgg("chain" + std::to_string(flags) + ".ogg", chained, flags);
    ASSERT_EQ(sample->channels, 1);
    Output();
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);
    ASSERT_NE(id, 0);
    Run(3000);
    std::vector<std::int16_t> heard = Output();
    for (std::size_t frame = 0; frame < first.size(); ++frame) ASSERT_EQ(heard[2 * frame], first[frame]) << frame;
    for (std::size_t frame = first.size(); frame < heard.size() / 2; ++frame) ASSERT_EQ(heard[2 * frame], 0) << frame;
  }
}

// One round is 30000 + 25000 = 55000 frames. Three seconds give 132300, so the comparison covers
// two full rounds and part of a third, with joins from PCM to Ogg and back.
TEST_F(OggTest, DynamicSampleMixesPcmAndOggMembersWithoutAGap) {
  std::vector<std::int16_t> pcm = Pattern(30000);
  Sample* pcmMember = LoadWav("m0.wav", pcm);
  std::vector<std::uint8_t> file = EncodeOggVorbis(Tone(25000, 1, 44100, 700.0), 1, 44100);
  Sample* oggMember = LoadOgg("m1.ogg", file, LOAD_STREAMED);
  int channels = 0, rate = 0;
  std::vector<std::int16_t> ogg = DecodeOggVorbis(file, &channels, &rate);
  Sample* dyn = VELT_LoadSample("mixed.mpl", LOAD_NULL);
  dyn->kind = SAMPLE_DYNAMIC;
  dyn->channels = 1;
  dyn->bits = 16;
  dyn->rate = 44100;
  dyn->members[0] = pcmMember;
  dyn->members[1] = oggMember;
  dyn->memberCount = 2;
  std::vector<std::int16_t> expected;
  for (int round = 0; round < 3; ++round) {
    expected.insert(expected.end(), pcm.begin(), pcm.end());
    expected.insert(expected.end(), ogg.begin(), ogg.end());
  }
  Output();
  std::int32_t id = VELT_PlaySample(dyn, 1.0f, 0.0f, 1.0f, 0);
  Run(3000);
  std::vector<std::int16_t> heard = Output();
  std::vector<std::int16_t> left;
  for (std::size_t i = 0; i < heard.size(); i += 2) left.push_back(heard[i]);
  std::size_t n = std::min(left.size(), expected.size());
  left.resize(n);
  expected.resize(n);
  EXPECT_EQ(Mismatch(left, expected), n);
  VELT_StopChannel(id);
  // The :: is needed because the local int of the same name hides the engine's table. Index 0
  // relies on this play, the only one in the test, having taken the first record.
  EXPECT_FALSE(::channels[0].oggStarted) << "the stop closed the member's decoder";
}

// Run under LeakSanitizer this also shows that nothing of the decoders is lost when the next start
// clears the channel table.
TEST_F(OggTest, ShutdownClosesTheDecodersOfStreamsAndOfOggMembers) {
  struct Case {
    int channels;
    bool asMember;
  };
  for (const Case c : {Case{2, false}, Case{1, false}, Case{2, true}, Case{1, true}}) {
    SCOPED_TRACE(std::to_string(c.channels) + (c.asMember ? " member" : " stream"));
    std::string name = "s" + std::to_string(c.channels) + (c.asMember ? "m" : "") + ".ogg";
    Sample* stream = LoadOgg(name, EncodeOggVorbis(Tone(3 * 44100, c.channels, 44100, 330.0), c.channels, 44100),
                             LOAD_STREAMED);
    ASSERT_EQ(stream->kind, SAMPLE_OGG);
    Sample* played = stream;
    // Wraps the stream in a list of one member, so the decoder is opened on behalf of the list and
    // has to be closed through that path.
    if (c.asMember) {
      played = VELT_LoadSample(("list-" + name).c_str(), LOAD_NULL);
      played->kind = SAMPLE_DYNAMIC;
      played->channels = c.channels;
      played->bits = 16;
      played->rate = 44100;
      played->members[0] = stream;
      played->memberCount = 1;
    }
    std::int32_t id = VELT_PlaySample(played, 1.0f, 0.0f, 1.0f, 1);
    ASSERT_NE(id, 0);
    Run(600);
    Channel* channel = ChannelOf(id);
    ASSERT_NE(channel, nullptr);
    // Confirms that there is something to close. The stream lasts three seconds and only 0.6 have
    // passed, so its decoder is still in use; otherwise the checks after the shutdown would prove
    // nothing.
    ASSERT_TRUE(channel->oggStarted);
    ASSERT_NE(channel->ogg.datasource, nullptr) << "a decoder is open";
    VELT_ShutdownAudio();
    // Looks at the whole table, not just the channel played. A decoder still referenced here would
    // be lost when the next start clears the records.
    for (const Channel& each : ::channels) {
      EXPECT_FALSE(each.oggStarted);
      EXPECT_EQ(each.ogg.datasource, nullptr);
      EXPECT_EQ(each.ogg.vi, nullptr);
    }
    // The shutdown was part of the test, so the engine is started again for the next case to load
    // and play.
    ASSERT_TRUE(Start(44100, kChannels));
  }
}

}  // namespace
}  // namespace velt_test
