// Streamed Ogg files are parsed once, at their load: every play, loop and play-list member after
// that decodes from what the load kept, and sounds as the decode at load.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/channels.h"
#include "engine_fixture.h"
#include "tests/support/ogg_encoder.h"
#if defined(VELT_PARSE_COUNT)
#include "parse_count.h"
#endif

namespace velt_test {
namespace {

constexpr std::uint32_t kPassMs = 52;
constexpr int kFileRate = 44100;

class StreamOnceTest : public PlaybackTest {
 protected:
  Sample* LoadOgg(const std::string& name, const std::vector<std::uint8_t>& file, std::uint32_t flags) {
    velt_host::AddMemoryFile(name, file);
    return VELT_LoadSample(name.c_str(), flags);
  }
  static void Run(std::uint32_t ms) {
    for (std::uint32_t t = 0; t < ms; t += kPassMs) soft::AdvanceMs(std::min(kPassMs, ms - t));
  }
  static Sample* ListOf(const std::string& name, Sample* member, int times) {
    Sample* list = VELT_LoadSample(name.c_str(), LOAD_NULL);
    list->kind = SAMPLE_DYNAMIC;
    list->channels = member->channels;
    list->bits = 16;
    list->rate = member->rate;
    for (int slot = 0; slot < times; ++slot) list->members[slot] = member;
    list->memberCount = times;
    return list;
  }
  // What the mixer puts out for one way of playing the sample (and the list naming it thrice).
  enum class Playing { kTwoAtOnce, kLooping, kListThrice };
  // Each way of playing starts at the same phase of the output frames and of the update passes, so
  // two renders of it line up frame for frame.
  static std::vector<std::int16_t> Hear(Playing playing, Sample* sample, Sample* list, std::uint32_t lengthMs) {
    constexpr std::uint64_t kPhaseUs = 13000000;  // whole frames at every rate, and whole passes
    const std::uint64_t now = soft::NowUs();
    Run(static_cast<std::uint32_t>((kPhaseUs - now % kPhaseUs) / 1000));
    soft::TakeOutput();
    switch (playing) {
      case Playing::kTwoAtOnce: {
        EXPECT_NE(VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0), 0);
        Run(3 * kPassMs + 11);  // the second starts inside a half of the first
        EXPECT_NE(VELT_PlaySample(sample, 0.5f, 0.0f, 1.0f, 0), 0);
        Run(lengthMs + 600);
        break;
      }
      case Playing::kLooping: {
        EXPECT_NE(VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1), 0);
        Run(lengthMs * 5 / 2 + 30);  // ends inside a half at every rate here
        break;
      }
      case Playing::kListThrice: {
        EXPECT_NE(VELT_PlaySample(list, 1.0f, 0.0f, 1.0f, 0), 0);
        Run(lengthMs * 3 + 300);
        break;
      }
    }
    VELT_StopChannel(-1);
    return soft::TakeOutput();
  }
  // The index of the first value that differs; the common length when none does.
  static std::size_t FirstMismatch(const std::vector<std::int16_t>& heard, const std::vector<std::int16_t>& expected) {
    std::size_t n = std::min(heard.size(), expected.size());
    return static_cast<std::size_t>(
        std::mismatch(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(n), expected.begin()).first -
        heard.begin());
  }
};

// Two plays of one streamed file at once, a looping play, and a play list naming the file three
// times, against the same plays of the file decoded at its load, at two output rates, mono and
// stereo, of a plain file and of a chain of two links of one format. The header parses and the
// codebook builds are counted where the library's calls can be hooked: the load's only.
TEST_F(StreamOnceTest, EveryPlayOfAStreamedFileSoundsAsTheDecodeAtLoadAndParsesNothing) {
  struct Content {
    const char* name;
    bool chained;
  };
  for (std::int32_t rate : {22050, 44100}) {
    for (int channels : {1, 2}) {
      for (const Content content : {Content{"plain", false}, Content{"chain", true}}) {
        std::string tag = std::to_string(rate) + "-" + std::to_string(channels) + "-" + content.name;
        SCOPED_TRACE(tag);
        VELT_ShutdownAudio();
        FreshWorld();
        ASSERT_TRUE(Start(rate, kChannels));
        const int frames = kFileRate * 13 / 10 + 7;  // a member's end falls inside a half
        std::vector<std::uint8_t> file = EncodeOggVorbis(Music(frames, channels, kFileRate, 3), channels, kFileRate);
        if (content.chained) {
          std::vector<std::uint8_t> second =
              EncodeOggVorbis(Tone(frames / 2, channels, kFileRate, 520.0), channels, kFileRate, 0.4f, 2);
          file = ChainOggVorbis({file, second});
        }
#if defined(VELT_PARSE_COUNT)
        const long packetsBefore = VorbisHeaderPackets();
        const long booksBefore = VorbisCodebookBuilds();
#endif
        Sample* streamed = LoadOgg("s" + tag + ".ogg", file, LOAD_STREAMED);
#if defined(VELT_PARSE_COUNT)
        const long packetsAtLoad = VorbisHeaderPackets() - packetsBefore;
        const long booksAtLoad = VorbisCodebookBuilds() - booksBefore;
        EXPECT_EQ(packetsAtLoad, content.chained ? 6 : 3) << "three header packets for each link";
        EXPECT_GT(booksAtLoad, 0) << "the hook on the codebook builds counts";
#endif
        Sample* decoded = LoadOgg("d" + tag + ".ogg", file, 4);
        ASSERT_EQ(streamed->kind, SAMPLE_OGG);
        ASSERT_EQ(decoded->kind, SAMPLE_PCM);
        const std::uint32_t lengthMs =
            static_cast<std::uint32_t>(static_cast<std::int64_t>(decoded->dataBytes) * 1000 / (kFileRate * 2 * channels));
        Sample* streamedList = ListOf("ls" + tag + ".mpl", streamed, 3);
        Sample* decodedList = ListOf("ld" + tag + ".mpl", decoded, 3);
#if defined(VELT_PARSE_COUNT)
        const long packetsBeforePlays = VorbisHeaderPackets();
        const long booksBeforePlays = VorbisCodebookBuilds();
#endif
        struct Way {
          const char* name;
          Playing playing;
        };
        for (const Way way : {Way{"two at once", Playing::kTwoAtOnce}, Way{"looping", Playing::kLooping},
                              Way{"list naming it thrice", Playing::kListThrice}}) {
          SCOPED_TRACE(way.name);
          std::vector<std::int16_t> expected = Hear(way.playing, decoded, decodedList, lengthMs);
          std::vector<std::int16_t> heard = Hear(way.playing, streamed, streamedList, lengthMs);
          ASSERT_GT(std::count_if(expected.begin(), expected.end(), [](std::int16_t v) { return v != 0; }),
                    static_cast<std::ptrdiff_t>(expected.size() / 2));
          EXPECT_EQ(heard.size(), expected.size());
          EXPECT_EQ(FirstMismatch(heard, expected), expected.size()) << "of " << expected.size() << " values";
        }
#if defined(VELT_PARSE_COUNT)
        EXPECT_EQ(VorbisHeaderPackets() - packetsBeforePlays, 0) << "header packets parsed by the plays";
        EXPECT_EQ(VorbisCodebookBuilds() - booksBeforePlays, 0) << "codebooks built by the plays";
#endif
      }
    }
  }
#if !defined(VELT_PARSE_COUNT)
  std::printf("[ note     ] the parses are counted only natively, where the shared libvorbis's calls can be hooked\n");
#endif
}

}  // namespace
}  // namespace velt_test
