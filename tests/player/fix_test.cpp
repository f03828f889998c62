// velt-play fix: each kind of WAV the plug-in refuses or misreads, converted and then loaded by the
// plug-in with the same audio as libsndfile reads from the input at 16 bits.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "player/content/fix.h"
#include "player/session/session.h"
#include "player/content/wav_info.h"
#include "samples/sample.h"
#include "tests/player/content_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace velt_play;
using namespace velt_test;

fs::path TestDir() {
  fs::path dir = fs::path(VELT_TEST_SCRATCH_DIR) / "fix" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Writes the samples through libsndfile in the given container and encoding.
void WriteWithSndfile(const fs::path& path, int format, int channels, int rate, const std::vector<double>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_double(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
  sf_close(file);
}

std::vector<double> Wave(int frames, int channels) {
  std::vector<double> out(static_cast<std::size_t>(frames) * channels);
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(f) * channels + c] = 0.6 * std::sin(0.01 * f * (c + 1));
  }
  return out;
}

// The input as libsndfile gives it at 16 bits: what the fixed file must hold.
std::vector<std::int16_t> As16Bit(const fs::path& path) { return ReadSoundFile(path.string(), true).samples; }

// What the plug-in holds after loading the file as the game does.
std::vector<std::int16_t> PluginPcm(const fs::path& path, Sample* copy) {
  SessionConfig config;
  config.root = path.parent_path().string();
  config.messages = nullptr;
  std::string error;
  std::unique_ptr<HostSession> session = HostSession::Start(config, &error);
  EXPECT_TRUE(session) << error;
  if (!session) return {};
  LoadedSound* sound = session->Load("f", path.filename().string(), velt_host::SoundSettings());
  const Sample* sample = sound->hostSound->sample;
  *copy = *sample;
  if (sample->channels == 0 || sample->data == nullptr) return {};
  const std::int16_t* at = reinterpret_cast<const std::int16_t*>(sample->data);
  return std::vector<std::int16_t>(at, at + sample->dataBytes / 2);
}

TEST(Fix, EachConvertibleKindBecomesA16BitWavThePluginPlaysAlike) {
  fs::path dir = TestDir();
  struct Kind {
    const char* name;
    int format;
    int channels;
    int rate;
  };
  const Kind kinds[] = {
      {"8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 22050},
      {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000},
      {"32-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 44100},
      {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100},
      {"extensible 16-bit", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, 11025},
      {"extensible float", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 1, 48000},
      {"A-law", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 8000},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    fs::path in = dir / (std::string(kind.name) + ".wav");
    fs::path out = dir / (std::string(kind.name) + ".fixed.wav");
    WriteWithSndfile(in, kind.format, kind.channels, kind.rate, Wave(kind.rate / 4, kind.channels));
    Sample before{};
    EXPECT_TRUE(PluginPcm(in, &before).empty()) << "the plug-in already took it";

    FixResult result = FixWav(in.string(), out.string(), false);
    ASSERT_TRUE(result.ok) << result.message;
    WavLayout layout;
    std::string error;
    ASSERT_TRUE(ReadWavLayout(out.string(), &layout, &error));
    EXPECT_EQ(layout.dataOffset, 44);
    EXPECT_EQ(layout.fileBytes, 44 + static_cast<std::int64_t>(layout.dataChunkBytes));
    EXPECT_EQ(layout.chunks.size(), 2u);

    Sample after{};
    std::vector<std::int16_t> played = PluginPcm(out, &after);
    EXPECT_EQ(after.kind, SAMPLE_PCM);
    EXPECT_EQ(after.rate, kind.rate);
    EXPECT_EQ(after.channels, kind.channels);
    EXPECT_EQ(after.bits, 16);
    std::vector<std::int16_t> expected = As16Bit(in);
    ASSERT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected);
  }
}

TEST(Fix, ExtraChunksAreDroppedAndTheAudioKept) {
  fs::path dir = TestDir();
  WavHeader h;
  h.channels = 2;
  h.chunksBeforeData.push_back({"LIST", std::vector<std::uint8_t>(31, 'x')});
  h.chunksBeforeData.push_back({"cue ", std::vector<std::uint8_t>(28, 0)});
  std::vector<std::int16_t> audio = Pattern(2000 * 2);
  WriteBytes(dir / "tagged.wav", MakeWavBytes(h, ToBytes(audio)));
  FixResult result = FixWav((dir / "tagged.wav").string(), (dir / "plain.wav").string(), false);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_NE(result.message.find("dropped the chunks 'LIST', 'cue '"), std::string::npos) << result.message;
  Sample after{};
  EXPECT_TRUE(PluginPcm(dir / "plain.wav", &after) == audio);
  EXPECT_EQ(fs::file_size(dir / "plain.wav"), 44u + audio.size() * 2);
}

TEST(Fix, RefusesWhatItCannotConvertAndNeverOverwritesItsInputUnlessAsked) {
  fs::path dir = TestDir();
  WriteWithSndfile(dir / "quad.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4, 44100, Wave(1000, 4));
  WriteText(dir / "notes.wav", "not a sound at all, just words in a file with a sound's name");
  WriteWithSndfile(dir / "deep.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 44100, Wave(1000, 1));
  std::uintmax_t deepBytes = fs::file_size(dir / "deep.wav");
  struct Refusal {
    std::string in;
    std::string out;
    const char* says;
  };
  const Refusal refusals[] = {
      {"quad.wav", "quad.fixed.wav", "mono and stereo only"},
      {"notes.wav", "notes.fixed.wav", "libsndfile cannot read it"},
      {"missing.wav", "missing.fixed.wav", "no such file"},
      {"deep.wav", "deep.wav", "is the input; it is not overwritten unless asked (--overwrite-input)"},
      {"deep.wav", "deep.ogg", "name the output .wav"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.in + " -> " + r.out);
    FixResult result = FixWav((dir / r.in).string(), (dir / r.out).string(), false);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(r.says), std::string::npos) << result.message;
    if (r.in != r.out) EXPECT_FALSE(fs::exists(dir / r.out));
  }
  EXPECT_EQ(fs::file_size(dir / "deep.wav"), deepBytes);

  // Asked: the input is replaced by its fixed form.
  std::vector<std::int16_t> expected = As16Bit(dir / "deep.wav");
  FixResult inPlace = FixWav((dir / "deep.wav").string(), (dir / "deep.wav").string(), true);
  ASSERT_TRUE(inPlace.ok) << inPlace.message;
  Sample after{};
  EXPECT_TRUE(PluginPcm(dir / "deep.wav", &after) == expected);
  EXPECT_FALSE(fs::exists(dir / "deep.wav.velt-fix.tmp"));
}

}  // namespace
