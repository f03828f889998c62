// velt-play fix: each kind of WAV the plug-in refuses or misreads, converted and then loaded by the
// plug-in with the same audio as libsndfile reads from the input at 16 bits.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "player/content/fix.h"
#include "player/session/session.h"
#include "player/content/wav_info.h"
#include "samples/sample.h"
#include "tests/player/content_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace velt_play;
using namespace velt_test;

// Makes sound files with known peculiarities, runs FixWav on them and judges its result message
// and the file it wrote. Inputs come from libsndfile, from hand-set WAV headers or from the Ogg
// encoder, some then altered by the fixture helpers. Outputs are read back with ReadSoundFile or
// loaded through a HostSession, and compared with the input's own decode or with sox's conversion.
// Several Ogg tests first assert that the input has its peculiarity, so a change in encoder or
// decoder shows there and not as a failure of fix. A test calls TestDir once, at its start,
// because the call empties the test's folder.
fs::path TestDir() { return EmptyScratchDir("fix"); }

// Writes the samples through libsndfile in the given container and encoding.
void WriteWithSndfile(const fs::path& path, int format, int channels, int rate, const std::vector<double>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // ASSERT returns from this helper alone, which is why it returns void; the calling test goes on
  // and fails later on the absent file.
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // The samples are interleaved and libsndfile counts frames here, hence the division by the
  // channels.
  sf_writef_double(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
  // Closing also brings the header up to date with the length written, so the file must not be
  // read before this.
  sf_close(file);
}

std::vector<double> Wave(int frames, int channels) {
  std::vector<double> out(static_cast<std::size_t>(frames) * channels);
  for (int f = 0; f < frames; ++f) {
    // Channel c runs at c + 1 times the base frequency, so swapped or mixed channels change the
    // samples. The peak of 0.6 stays clear of clipping in every encoding.
    for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(f) * channels + c] = 0.6 * std::sin(0.01 * f * (c + 1));
  }
  return out;
}

// The input as libsndfile gives it at 16 bits: what the fixed file must hold.
std::vector<std::int16_t> As16Bit(const fs::path& path) { return ReadSoundFile(path.string(), AudioRead::Samples).samples; }

// What the plug-in holds after loading the file as the game does.
std::vector<std::int16_t> PluginPcm(const fs::path& path, Sample* copy) {
  SessionConfig config;
  // The file's folder becomes the session's root, so Load below is given the bare file name.
  config.root = path.parent_path().string();
  config.messages = nullptr;
  std::string error;
  std::unique_ptr<HostSession> session = HostSession::Start(config, &error);
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded here and
  // the next line leaves with an empty result.
  EXPECT_TRUE(session) << error;
  if (!session) return {};
  LoadedSound* sound = session->Load("f", path.filename().string(), velt_host::SoundSettings());
  const Sample* sample = sound->hostSound->sample;
  *copy = *sample;
  // An empty vector thus means that the plug-in holds no audio for the file. The first test relies
  // on this to show that an input was refused before it was fixed.
  if (sample->channels == 0 || sample->data == nullptr) return {};
  const std::int16_t* at = reinterpret_cast<const std::int16_t*>(sample->data);
  // Two bytes make a sample, so this count is right for 16-bit data. The audio is copied out while
  // the session still exists; callers take the format fields from copy and the samples from this
  // vector.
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
  // The extensible 16-bit row already has the right sample size, so its header form alone sets it
  // apart from a plain WAV.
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
    // A quarter of a second at the row's own rate, for example 2000 frames for A-law at 8000 Hz.
    WriteWithSndfile(in, kind.format, kind.channels, kind.rate, Wave(kind.rate / 4, kind.channels));
    Sample before{};
    // Shows that the input needs fixing at all; otherwise the comparison after the fix would prove
    // nothing.
    EXPECT_TRUE(PluginPcm(in, &before).empty()) << "the plug-in already took it";

    FixResult result = FixWav(in.string(), out.string(), false);
    ASSERT_TRUE(result.ok) << result.message;
    WavLayout layout;
    std::string error;
    ASSERT_TRUE(ReadWavLayout(out.string(), &layout, &error));
    // 12 bytes of RIFF header, 24 for the format chunk with its own header and 8 for the data
    // chunk's header make 44.
    EXPECT_EQ(layout.dataOffset, 44);
    // The file ends where the data ends, so no chunk or stray byte follows the audio.
    EXPECT_EQ(layout.fileBytes, 44 + static_cast<std::int64_t>(layout.dataChunkBytes));
    EXPECT_EQ(layout.chunks.size(), 2u);

    Sample after{};
    std::vector<std::int16_t> played = PluginPcm(out, &after);
    EXPECT_EQ(after.kind, SAMPLE_PCM);
    EXPECT_EQ(after.rate, kind.rate);
    EXPECT_EQ(after.channels, kind.channels);
    EXPECT_EQ(after.bits, 16);
    // Read from the input file and not taken from Wave, because the encoding has already rounded
    // the samples, A-law coarsely. What is left to compare is the conversion alone, and it must
    // match exactly.
    std::vector<std::int16_t> expected = As16Bit(in);
    ASSERT_EQ(played.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a failure does not print the contents of both vectors.
    EXPECT_TRUE(played == expected);
  }
}

TEST(Fix, ExtraChunksAreDroppedAndTheAudioKept) {
  fs::path dir = TestDir();
  WavHeader h;
  h.channels = 2;
  // 31 is an odd size, and RIFF puts a pad byte after such a chunk that its size does not count. A
  // reader has to step over it to find the next chunk.
  h.chunksBeforeData.push_back({"LIST", std::vector<std::uint8_t>(31, 'x')});
  h.chunksBeforeData.push_back({"cue ", std::vector<std::uint8_t>(28, 0)});
  std::vector<std::int16_t> audio = Pattern(2000 * 2);
  WriteBytes(dir / "tagged.wav", MakeWavBytes(h, ToBytes(audio)));
  FixResult result = FixWav((dir / "tagged.wav").string(), (dir / "plain.wav").string(), false);
  ASSERT_TRUE(result.ok) << result.message;
  // Chunk names are four characters long, so the space in 'cue ' belongs to the name.
  EXPECT_NE(result.message.find("dropped the chunks 'LIST', 'cue '"), std::string::npos) << result.message;
  Sample after{};
  EXPECT_TRUE(PluginPcm(dir / "plain.wav", &after) == audio);
  // 2000 stereo frames are 4000 samples or 8000 bytes, so the file has 8044 bytes with its header.
  EXPECT_EQ(fs::file_size(dir / "plain.wav"), 44u + audio.size() * 2);
}

TEST(Fix, RefusesWhatItCannotConvertAndNeverOverwritesItsInputUnlessAsked) {
  fs::path dir = TestDir();
  WriteWithSndfile(dir / "quad.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4, 44100, Wave(1000, 4));
  WriteWithSndfile(dir / "tri.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 44100, Wave(1000, 3));
  WriteText(dir / "notes.wav", "not a sound at all, just words in a file with a sound's name");
  WriteWithSndfile(dir / "deep.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 44100, Wave(1000, 1));
  // Kept to show after the refusals that the attempt to write deep.wav onto itself left its length
  // alone.
  std::uintmax_t deepBytes = fs::file_size(dir / "deep.wav");
  struct Refusal {
    std::string in;
    std::string out;
    const char* says;
  };
  // deep.wav can be converted, as the end of this test shows, so its two rows are refused for the
  // output name alone.
  const Refusal refusals[] = {
      {"quad.wav", "quad.fixed.wav", "mono and stereo only"},
      {"tri.wav", "tri.fixed.wav", "it has 3 channels and the plug-in plays mono and stereo only"},
      {"notes.wav", "notes.fixed.wav", "libsndfile cannot read it"},
      {"missing.wav", "missing.fixed.wav", "no such file"},
      {"deep.wav", "deep.wav", "is the input; it is not overwritten unless asked (--overwrite-input)"},
      {"deep.wav", "deep.ogg", "name it .wav"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.in + " -> " + r.out);
    FixResult result = FixWav((dir / r.in).string(), (dir / r.out).string(), false);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(r.says), std::string::npos) << result.message;
    // A refusal leaves no output behind. The row that names its input as output is left out, since
    // that file exists anyway.
    if (r.in != r.out) EXPECT_FALSE(fs::exists(dir / r.out));
  }
  EXPECT_EQ(fs::file_size(dir / "deep.wav"), deepBytes);

  // Asked: the input is replaced by its fixed form.
  std::vector<std::int16_t> expected = As16Bit(dir / "deep.wav");
  // The expected samples had to be read before this call, because afterwards the 24-bit original
  // is gone.
  FixResult inPlace = FixWav((dir / "deep.wav").string(), (dir / "deep.wav").string(), true);
  ASSERT_TRUE(inPlace.ok) << inPlace.message;
  Sample after{};
  EXPECT_TRUE(PluginPcm(dir / "deep.wav", &after) == expected);
  // No temporary file may stay beside the result once it has taken the input's place.
  EXPECT_FALSE(fs::exists(dir / "deep.wav.velt-fix.tmp"));
}

}  // namespace

namespace {

// sox's own 16-bit conversion of a file, undithered: the reference for float and decoded input.
std::vector<std::int16_t> SoxTo16Bit(const fs::path& in, const fs::path& dir) {
  fs::path out = dir / (in.stem().string() + ".sox.wav");
  // -D turns dithering off; its random noise would make the reference differ from run to run. The
  // paths stand in single quotes for the shell, so a file name used here must not contain one.
  std::string command = "sox -D '" + in.string() + "' -b 16 -e signed-integer '" + out.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return As16Bit(out);
}

std::vector<std::uint8_t> FloatBytes(const std::vector<double>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float f = static_cast<float>(samples[i]);
    // Copies the float in the machine's own byte order, which is the order a WAV needs on a
    // little-endian machine.
    std::memcpy(bytes.data() + i * 4, &f, 4);
  }
  return bytes;
}

// A sine of the given peak on every channel.
std::vector<double> SineOfPeak(int frames, int channels, double peak) {
  std::vector<double> out(static_cast<std::size_t>(frames) * channels);
  for (int f = 0; f < frames; ++f) {
    // A period is about 88 frames (2 pi / 0.0712), so some samples land very close to the peak.
    // The clipping and loudness checks depend on that.
    for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(f) * channels + c] = peak * std::sin(0.0712 * f);
  }
  return out;
}

}  // namespace

// Floats and decoded Ogg Vorbis come out at full 16-bit range as sox converts them, within one
// step; what went past full scale is clipped (never wrapped round) and counted.
TEST(Fix, FloatAndOverFullScaleInputAsSoxConvertsIt) {
  fs::path dir = TestDir();
  std::vector<std::int16_t> square(2 * 22050);
  // i / 2 is the frame, so both channels are equal: 50 frames high and 50 low, which is 441 Hz at
  // 44100. A lossy codec cannot keep such steep edges and overshoots at them, past full scale.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 2) % 100 < 50 ? 32767 : -32768;
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> write;
    // Whether the result message has to speak of clipping; it must not do so for the other rows.
    bool clips;
  };
  const Row rows[] = {
      {"float at 0 dBFS in a 16-byte format chunk",
       [](const fs::path& p) {
         WavHeader h;
         // Tag 3 marks IEEE float samples in a WAV format chunk.
         h.formatTag = 3;
         h.bits = 32;
         h.channels = 2;
         // 0.999 comes to about 32734 of 32767, close to full scale without passing it, so nothing
         // may be reported as clipped.
         WriteBytes(p, MakeWavBytes(h, FloatBytes(SineOfPeak(11025, 2, 0.999))));
       },
       false},
      {"float past full scale in a 16-byte format chunk",
       [](const fs::path& p) {
         WavHeader h;
         h.formatTag = 3;
         h.bits = 32;
         // 1.5 times full scale is 49152 in 16-bit steps. Wrapped round it would turn into -16384,
         // while clipping holds it at 32767.
         WriteBytes(p, MakeWavBytes(h, FloatBytes(SineOfPeak(11025, 1, 1.5))));
       },
       true},
      {"extensible float",
       [](const fs::path& p) { WriteWithSndfile(p, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 2, 44100, SineOfPeak(11025, 2, 0.9)); },
       false},
      {"64-bit float past full scale",
       [](const fs::path& p) { WriteWithSndfile(p, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 48000, SineOfPeak(12000, 1, 1.25)); },
       true},
      {"Ogg Vorbis overshooting a full-scale square",
       [&square](const fs::path& p) { WriteBytes(p, EncodeOggVorbis(square, 2, 44100)); }, true},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The Ogg row gets its own extension. The index is raised on the next line, after both names
    // have used it, so in3 belongs to out3.
    fs::path in = dir / ("in" + std::to_string(index) + (std::string(row.name).find("Ogg") == 0 ? ".ogg" : ".wav"));
    fs::path out = dir / ("out" + std::to_string(index++) + ".wav");
    row.write(in);
    FixResult result = FixWav(in.string(), out.string(), false);
    ASSERT_TRUE(result.ok) << result.message;
    std::vector<std::int16_t> written = As16Bit(out);
    std::vector<std::int16_t> reference = SoxTo16Bit(in, dir);
    ASSERT_EQ(written.size(), reference.size());
    int worst = 0;
    for (std::size_t i = 0; i < written.size(); ++i) worst = std::max(worst, std::abs(written[i] - reference[i]));
    // One step of difference is allowed, for converters that round the same value differently.
    EXPECT_LE(worst, 1);
    std::int16_t peak = 0;
    // 32768 does not fit in 16 bits, so -32768 is raised to -32767 before its sign is dropped.
    for (std::int16_t v : written) peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(std::max<int>(v, -32767))));
    // The quietest row has a peak of 0.9, about 29490, so 29000 lies just below every row's peak.
    EXPECT_GE(peak, 29000) << "written far below full scale";
    EXPECT_EQ(result.message.find("clipped") != std::string::npos, row.clips) << result.message;
  }
}

// A written file is checked before it takes the output's name: data after another chunk, though
// the plug-in plays it, is not the canonical layout fix promises; nor is a file the plug-in reads short.
TEST(Fix, TheWrittenFileIsCheckedForTheCanonicalLayout) {
  fs::path dir = TestDir();
  std::vector<std::int16_t> audio = Pattern(2000 * 2);
  WriteBytes(dir / "plain.wav", PcmWav(audio, 2, 44100));
  WavHeader listed;
  listed.channels = 2;
  listed.chunksBeforeData.push_back({"LIST", std::vector<std::uint8_t>(4, 'x')});
  WriteBytes(dir / "listed.wav", MakeWavBytes(listed, ToBytes(audio)));
  struct Row {
    const char* file;
    std::int64_t frames;
    bool ok;
  };
  // The second row holds the same audio as the first behind a LIST chunk, so its layout alone
  // fails it. The third asks for 2001 frames of a file that has 2000.
  const Row rows[] = {{"plain.wav", 2000, true}, {"listed.wav", 2000, false}, {"plain.wav", 2001, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    std::string why;
    EXPECT_EQ(CheckFixedFile((dir / row.file).string(), row.frames, 2, &why), row.ok) << why;
  }
}

// Granules behind the samples make the plug-in stop at the claimed length; fix writes all the decode holds.
TEST(Fix, AnOggClaimingLessThanItHoldsIsWrittenWhole) {
  fs::path dir = TestDir();
  // All page positions go back by 4410 frames, so the file holds 22050 frames but claims 17640.
  std::vector<std::uint8_t> behind = GranulesBehind(EncodeOggVorbis(Sine(22050, 2, 44100, 440.0, 0.4), 2, 44100, 0.4f, 1, 8), 4410);
  WriteBytes(dir / "behind.ogg", behind);
  int channels = 0;
  int rate = 0;
  const std::size_t held = DecodeOggVorbis(behind, &channels, &rate).size() / 2;
  // These two lines establish the mismatch: the decode gives the full length while the stream's
  // stated total is short.
  ASSERT_EQ(held, 22050u);
  ASSERT_EQ(OvPcmTotal(behind), 22050 - 4410);
  FixResult result = FixWav((dir / "behind.ogg").string(), (dir / "behind.wav").string(), false);
  ASSERT_TRUE(result.ok) << result.message;
  // Nothing was left out, so the message must not say that something was.
  EXPECT_EQ(result.message.find("not written"), std::string::npos) << result.message;
  SoundFileAudio out = ReadSoundFile((dir / "behind.wav").string(), AudioRead::Header);
  EXPECT_EQ(static_cast<std::size_t>(out.frames), held);
}

// An Ogg is decoded front to back over every link, as a stream is read; what one WAV cannot hold
// (a link of another format) and what a file claims but lacks are said, never passed over.
TEST(Fix, WhatIsNotWrittenIsSaid) {
  fs::path dir = TestDir();
  std::vector<std::uint8_t> first = EncodeOggVorbis(Sine(22050, 2, 44100, 440.0, 0.4), 2, 44100, 0.4f, 1);
  std::vector<std::uint8_t> second = EncodeOggVorbis(Sine(22050, 2, 44100, 660.0, 0.4), 2, 44100, 0.4f, 2);
  // 11025 frames at 22050 Hz also last half a second, but the rate and the channel count differ
  // from the first link's, so one WAV cannot take both.
  std::vector<std::uint8_t> other = EncodeOggVorbis(Sine(11025, 1, 22050, 440.0, 0.4), 1, 22050, 0.4f, 3);
  WriteBytes(dir / "chain.ogg", ChainOggVorbis({first, second}));
  WriteBytes(dir / "mixed.ogg", ChainOggVorbis({first, other}));
  WavHeader cut;
  cut.channels = 2;
  // The header claims 44100 frames of 4 bytes, 176400 bytes, while the audio below has 22050
  // frames, 88200 bytes. Half a second is missing.
  cut.dataChunkBytes = 44100 * 4;
  WriteBytes(dir / "cut.wav", MakeWavBytes(cut, ToBytes(Pattern(22050 * 2))));

  int channels = 0;
  int rate = 0;
  std::vector<std::int16_t> whole = DecodeOggVorbis(ChainOggVorbis({first, second}), &channels, &rate);
  FixResult chain = FixWav((dir / "chain.ogg").string(), (dir / "chain.wav").string(), false);
  ASSERT_TRUE(chain.ok) << chain.message;
  std::vector<std::int16_t> written = As16Bit(dir / "chain.wav");
  // Equal lengths are required before the loop below, which indexes both vectors with one counter.
  ASSERT_EQ(written.size(), whole.size()) << "both links, " << whole.size() / 2 << " frames";
  int worst = 0;
  for (std::size_t i = 0; i < written.size(); ++i) worst = std::max(worst, std::abs(written[i] - whole[i]));
  // Ogg Vorbis decodes to floats, so the rounding to 16 bits may differ by one step.
  EXPECT_LE(worst, 1);
  EXPECT_EQ(chain.message.find("not written"), std::string::npos) << chain.message;

  struct Row {
    const char* in;
    const char* out;
    // The length the output must have, which is the part that could be written.
    double seconds;
    const char* says;
  };
  const Row rows[] = {
      {"mixed.ogg", "mixed.wav", 0.5, "not written: link 2, 22050 Hz mono, 0.50 s: another format than the first link's"},
      {"cut.wav", "cut.fixed.wav", 0.5, "not written: 0.50 s its data chunk claims past the end of the file (176400 bytes, the file holds 88200)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    FixResult result = FixWav((dir / row.in).string(), (dir / row.out).string(), false);
    // Leaving something out is not a failure: the result is ok and the message names the missing
    // part.
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_NE(result.message.find(row.says), std::string::npos) << result.message;
    SoundFileAudio out = ReadSoundFile((dir / row.out).string(), AudioRead::Header);
    EXPECT_NEAR(static_cast<double>(out.frames) / out.rate, row.seconds, 0.02);
  }
}

namespace {

// Every frame of the written WAV against the reference, within the last bit of a float decode.
int WorstDifference(const std::vector<std::int16_t>& written, const std::vector<std::int16_t>& reference, std::size_t at) {
  int worst = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    // A sample missing from the written file counts as 65536, more than two 16-bit values can
    // differ, so it fails any tolerance. Samples beyond the reference go unnoticed here, which is
    // why the tests check the size as well.
    worst = std::max(worst, at + i < written.size() ? std::abs(written[at + i] - reference[i]) : 65536);
  }
  return worst;
}

}  // namespace

// The plug-in's seeking reader passes over a chain's first link when its audio is one page: fix
// reads the file through and writes all of it, saying so; what no reader finds is said not written.
TEST(Fix, AnOggTheSeekingReaderDecodesShortIsReadThroughAndTheRestSaid) {
  fs::path dir = TestDir();
  const std::vector<std::uint8_t> first = SingleAudioPage(EncodeOggVorbis(Sine(4410, 2, 44100, 440.0, 0.4), 2, 44100, 0.4f, 1));
  const std::vector<std::uint8_t> second = EncodeOggVorbis(Sine(22050, 2, 44100, 660.0, 0.4), 2, 44100, 0.4f, 2);
  const std::vector<std::uint8_t> skipped = ChainOggVorbis({first, second});
  int channels = 0;
  int rate = 0;
  // The input has to meet three conditions: link 1 has a single audio page, the stated total
  // covers both links with 26460 frames, and the seeking decode still returns just the 22050 of
  // link 2.
  ASSERT_EQ(AudioPageCount(first), 1);
  ASSERT_EQ(OvPcmTotal(skipped), 4410 + 22050);
  ASSERT_EQ(DecodeOggVorbis(skipped, &channels, &rate).size(), 22050u * 2) << "the seeking reader passes over link 1";
  // Decoded on its own, link 1 is read in full, which gives a reference that the chained file
  // cannot give.
  const std::vector<std::int16_t> link1 = DecodeOggVorbis(first, &channels, &rate);
  const std::vector<std::int16_t> link2 = DecodeOggVorbis(second, &channels, &rate);
  ASSERT_EQ(link1.size(), 4410u * 2);
  WriteBytes(dir / "skipped.ogg", skipped);
  // 22050 frames are there and 44100 more are claimed, so the file claims 66150 frames or 1.5 s.
  WriteBytes(dir / "longer.ogg", ClaimLonger(second, 44100));

  FixResult result = FixWav((dir / "skipped.ogg").string(), (dir / "skipped.wav").string(), false);
  ASSERT_TRUE(result.ok) << result.message;
  const std::vector<std::int16_t> written = As16Bit(dir / "skipped.wav");
  ASSERT_EQ(written.size(), (4410u + 22050u) * 2);
  EXPECT_LE(WorstDifference(written, link1, 0), 1) << "link 1 first";
  // Link 2 has to begin right after link 1, at sample 8820, with no gap or overlap.
  EXPECT_LE(WorstDifference(written, link2, link1.size()), 1) << "then link 2";
  EXPECT_TRUE(result.notWritten.empty()) << result.message;
  // 0.50 s is link 2 alone, 22050 frames at 44100. The input has a quirk worth telling, although
  // notWritten is empty.
  EXPECT_NE(result.message.find("the plug-in's own decode of the input gives only 0.50 s (it passes over link 1)"), std::string::npos)
      << result.message;

  // Granules that claim a second past the last sample: that second is in no page, and is said so.
  result = FixWav((dir / "longer.ogg").string(), (dir / "longer.wav").string(), false);
  ASSERT_TRUE(result.ok) << result.message;
  // The last block is no longer trimmed to a granule, so a few frames more than the original's.
  EXPECT_NEAR(static_cast<double>(As16Bit(dir / "longer.wav").size() / 2), 22050.0, 64.0);
  ASSERT_EQ(result.notWritten.size(), 1u) << result.message;
  // The few extra frames at the end shorten the missing second a little: 64 frames are about 1.5
  // ms, within the 2 ms allowed.
  EXPECT_NEAR(result.notWritten[0].seconds, 1.0, 0.002);
  EXPECT_NE(result.message.find("not written: the last 1.00 s it claims (1.50 s): its pages hold no audio for it"), std::string::npos)
      << result.message;
}

// fix --json: what was read, written, clipped and left out, and a refusal with its status.
TEST(Fix, TheJsonSaysWhatWasWrittenAndWhatWasNot) {
  fs::path dir = TestDir();
  const std::vector<std::uint8_t> first = EncodeOggVorbis(Sine(22050, 2, 44100, 440.0, 0.4), 2, 44100, 0.4f, 1);
  const std::vector<std::uint8_t> other = EncodeOggVorbis(Sine(11025, 1, 22050, 440.0, 0.4), 1, 22050, 0.4f, 3);
  WriteBytes(dir / "mixed.ogg", ChainOggVorbis({first, other}));
  WriteWithSndfile(dir / "three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 44100, Wave(4410, 3));

  nlohmann::json done = nlohmann::json::parse(FormatFixJson(FixWav((dir / "mixed.ogg").string(), (dir / "mixed.wav").string(), false)));
  EXPECT_EQ(done["written"], true);
  // The status is 0 although link 2 was left out; the loss is told by not_written and not by the
  // status.
  EXPECT_EQ(done["status"], 0);
  EXPECT_EQ(done["input"], (dir / "mixed.ogg").string());
  EXPECT_EQ(done["rate"], 44100);
  EXPECT_EQ(done["channels"], 2);
  // Frames and seconds describe what was written, here link 1 alone.
  EXPECT_EQ(done["frames"], 22050);
  EXPECT_EQ(done["seconds"], 0.5);
  EXPECT_EQ(done["clipped_samples"], 0);
  ASSERT_EQ(done["not_written"].size(), 1u) << done.dump();
  EXPECT_EQ(done["not_written"][0]["part"], "link 2, 22050 Hz mono, 0.50 s");
  EXPECT_EQ(done["not_written"][0]["seconds"], 0.5);
  EXPECT_EQ(done["not_written"][0]["why"], "another format than the first link's, which one WAV cannot hold");

  nlohmann::json refused = nlohmann::json::parse(FormatFixJson(FixWav((dir / "three.wav").string(), (dir / "three.fixed.wav").string(), false)));
  EXPECT_EQ(refused["written"], false);
  EXPECT_EQ(refused["status"], 1);
  // Nothing was written, so there is no rate to give; the field is present as null instead of a
  // misleading 0.
  EXPECT_TRUE(refused["rate"].is_null());
  EXPECT_NE(refused["message"].get<std::string>().find("3 channels"), std::string::npos) << refused.dump();
  EXPECT_FALSE(fs::exists(dir / "three.fixed.wav"));
}

// A first granule position behind its samples drops the start in every decoder: fix mends it in
// the decode (the input stays as it was) and writes the start too.
TEST(Fix, AnOggThatLosesItsStartIsWrittenWithIt) {
  fs::path dir = TestDir();
  const std::vector<std::uint8_t> encoded = EncodeOggVorbis(Music(22050, 2, 44100), 2, 44100, 0.4f, 1);
  // Two packets to a page, and the first audio page's position set back by 128 frames.
  const std::vector<std::uint8_t> behind = AudioPagedEvery(encoded, 2, 128);
  int channels = 0;
  int rate = 0;
  // The same paging without the shift decodes to the full length. The loss asserted below
  // therefore comes from the shifted position and not from the new pages.
  const std::vector<std::int16_t> all = DecodeOggVorbis(AudioPagedEvery(encoded, 2), &channels, &rate);
  ASSERT_EQ(all.size(), 22050u * 2);
  ASSERT_EQ(DecodeOggVorbis(behind, &channels, &rate).size(), (22050u - 128u) * 2) << "the first 128 frames dropped";
  WriteBytes(dir / "behind.ogg", behind);
  FixResult result = FixWav((dir / "behind.ogg").string(), (dir / "behind.wav").string(), false);
  ASSERT_TRUE(result.ok) << result.message;
  // 128 frames at 44100 Hz are 2.9 ms.
  EXPECT_NE(result.message.find("kept 128 frames (2.9 ms) at 0.00 s, which every decoder of the input drops"), std::string::npos) << result.message;
  const std::vector<std::int16_t> written = As16Bit(dir / "behind.wav");
  ASSERT_EQ(written.size(), all.size());
  // Compared from the first frame on, so a start that was lost or filled with silence would show
  // as a large difference.
  EXPECT_LE(WorstDifference(written, all, 0), 1);
  std::ifstream in(dir / "behind.ogg", std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), behind) << "the input is as it was";
}
