// Files of the shapes found in the wild, made in memory: WAV format chunks of every common size,
// chunks around the data, odd and cut data, RIFX, many channels, rates from 4 Hz to 192 kHz, other
// sample widths; Ogg tiny, silent, 96 kHz, shorter than reported, chained, RIFF-wrapped. The native
// suite and the Wine run of the DLL load the same list and expect the same outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/wav_builder.h"
#include "tests/support/ogg_encoder.h"

namespace velt_test {

using Bytes = std::vector<std::uint8_t>;

// The loader's three outcomes. kLoadsSilent differs from kRefused in that the load itself succeeds
// and there is just nothing to hear, as with 300 channels or an Ogg stream of a single frame.
enum class Expect { kPlays, kLoadsSilent, kRefused };

// One row of the list. The extension in name is part of the test: the same RIFF-wrapped bytes are
// expected to play as wrapped.ogg and to be refused as wrapped.wav. Names repeat between rows
// ("fmt.wav", "rate.wav", "many.wav"), so a name does not identify a row.
struct Variety {
  const char* what;
  const char* name;
  Bytes bytes;
  Expect expect;
};

namespace variety {

// Rounds the sample count up so that an odd size is covered, then sets the exact length: 8001
// bytes ask for 4001 samples, and the resize trims the result to 8001.
inline Bytes Frames(std::size_t bytes) {
  if (bytes == 0) return {};
  std::vector<std::int16_t> pattern = Pattern((bytes + 1) / 2, 5);
  Bytes out = ToBytes(pattern);
  out.resize(bytes);
  return out;
}

inline Bytes Wav(WavHeader header, std::size_t dataBytes) { return MakeWavBytes(header, Frames(dataBytes)); }

// The defaults describe plain PCM: tag 1 and a 16-byte format chunk. Fields not set here keep
// whatever WavHeader gives them.
inline WavHeader Format(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t tag = 1,
                 std::uint32_t formatBytes = 16) {
  WavHeader header;
  header.channels = channels;
  header.rate = rate;
  header.bits = bits;
  header.formatTag = tag;
  header.formatChunkBytes = formatBytes;
  return header;
}

// Adds a chunk at the end of a finished RIFF file and corrects the file's own size. The file must
// already hold its 8-byte RIFF header, since bytes 4 to 7 are overwritten in place.
inline void AppendChunk(Bytes& file, const char* tag, const Bytes& payload) {
  PutTag(file, tag);
  Put32(file, static_cast<std::uint32_t>(payload.size()));
  file.insert(file.end(), payload.begin(), payload.end());
  // RIFF chunks start on even offsets. The pad byte is not counted in the chunk's size field, so a
  // 51-byte LIST still says 51 but takes 60 bytes with its 8-byte header.
  if (payload.size() & 1) file.push_back(0);
  // The RIFF size leaves out the tag and the size field themselves, hence the 8. It is stored low
  // byte first, and a second append simply overwrites it.
  std::uint32_t riffBytes = static_cast<std::uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(riffBytes >> (8 * i));
}

// Sizes written in the header stay as they were, so a shortened file claims more data than it has.
// A keep beyond the current length would add zeros instead.
inline Bytes Cut(Bytes bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// The Ogg file inside a RIFF WAVE file, as some converters write it: format tag 0x674f.
inline Bytes RiffWrapped(const Bytes& ogg) {
  Bytes file = MakeWavBytes(Format(1, 44100, 16, 0x674f), ogg);
  return file;
}

}  // namespace variety

inline std::vector<Variety> Varieties() {
  using namespace variety;
  std::vector<Variety> all;
  // The samples are the same in each of these files; just the 16-byte format chunk is expected to
  // play, and longer ones are refused even though their tag is still 1.
  for (std::uint32_t formatBytes : {16u, 18u, 20u, 26u, 40u, 50u}) {
    all.push_back({"format chunk of this many bytes", "fmt.wav", Wav(Format(1, 44100, 16, 1, formatBytes), 8000),
                   formatBytes == 16 ? Expect::kPlays : Expect::kRefused});
  }
  WavHeader before = Format(1, 44100, 16);
  before.chunksBeforeData = {{"LIST", Bytes(37, 'i')}, {"fact", Bytes{4, 0, 0, 0}}, {"JUNK", Bytes(1000, 0)}};
  all.push_back({"chunks before the data", "before.wav", Wav(before, 8000), Expect::kPlays});
  Bytes after = Wav(Format(2, 44100, 16), 8000);
  AppendChunk(after, "LIST", Bytes(51, 'x'));
  AppendChunk(after, "id3 ", Bytes(128, 0));
  all.push_back({"chunks after the data", "after.wav", after, Expect::kPlays});
  // 8001 bytes of 16-bit mono are 4000 whole samples and one stray byte. The pad is added by hand
  // here, and the next row leaves it off.
  Bytes oddPadded = Wav(Format(1, 44100, 16), 8001);
  oddPadded.push_back(0);
  all.push_back({"odd data size with its pad byte", "odd-pad.wav", oddPadded, Expect::kPlays});
  all.push_back({"odd data size without a pad byte", "odd.wav", Wav(Format(1, 44100, 16), 8001), Expect::kPlays});
  all.push_back({"data cut short of its size", "cut.wav", Cut(Wav(Format(1, 44100, 16), 8000), 3000), Expect::kPlays});
  // A format chunk right after the 12-byte RIFF header spans bytes 12 to 36, so a cut at 30 falls
  // inside it.
  all.push_back({"cut inside the header", "header.wav", Cut(Wav(Format(1, 44100, 16), 8000), 30), Expect::kRefused});
  Bytes noData = Wav(Format(1, 44100, 16), 0);
  noData.resize(36);  // up to the end of the format chunk
  AppendChunk(noData, "LIST", Bytes(20, 'z'));
  all.push_back({"no data chunk", "nodata.wav", noData, Expect::kRefused});
  WavHeader rifx = Format(1, 44100, 16);
  rifx.riff = "RIFX";
  all.push_back({"big-endian RIFX", "rifx.wav", Wav(rifx, 8000), Expect::kRefused});
  // Two bytes per sample make channels * 200 bytes exactly 100 frames whatever the count: 3
  // channels give 600 bytes in frames of 6.
  for (std::uint16_t channels : {3, 6, 8, 255, 300}) {
    all.push_back({"more channels than a buffer has", "many.wav", Wav(Format(channels, 44100, 16), channels * 200u),
                   Expect::kLoadsSilent});
  }
  // The same 4000 samples last 1000 s at 4 Hz and about 21 ms at 192 kHz.
  for (std::uint32_t rate : {4u, 8000u, 11025u, 96000u, 192000u}) {
    all.push_back({"sample rate", "rate.wav", Wav(Format(1, rate, 16), 8000), Expect::kPlays});
  }
  all.push_back({"8-bit", "u8.wav", Wav(Format(1, 44100, 8), 8000), Expect::kRefused});
  // A 24-bit stereo frame is 6 bytes, so 6000 bytes give 1000 whole frames where 8000 would leave
  // a partial one.
  all.push_back({"24-bit", "s24.wav", Wav(Format(2, 44100, 24), 6000), Expect::kRefused});
  all.push_back({"32-bit", "s32.wav", Wav(Format(2, 44100, 32), 8000), Expect::kRefused});
  all.push_back({"32-bit float", "f32.wav", Wav(Format(2, 44100, 32, 3), 8000), Expect::kRefused});
  // 0xFFFE is the WAVE_FORMAT_EXTENSIBLE tag, whose format chunk is 40 bytes. The samples are
  // ordinary 16-bit ones, yet the file is refused.
  all.push_back({"extensible 16-bit", "ext.wav", Wav(Format(2, 44100, 16, 0xFFFE, 40), 8000), Expect::kRefused});

  const Bytes tone = EncodeOggVorbis(Tone(30000, 2, 44100, 440.0), 2, 44100);
  all.push_back({"Ogg: tiny", "tiny.ogg", EncodeOggVorbis(Tone(1, 1, 44100, 440.0), 1, 44100), Expect::kLoadsSilent});
  all.push_back({"Ogg: silent", "silent.ogg", EncodeOggVorbis(std::vector<std::int16_t>(20000, 0), 1, 44100),
                 Expect::kLoadsSilent});
  all.push_back({"Ogg: 96 kHz", "hi.ogg", EncodeOggVorbis(Tone(40000, 1, 96000, 440.0), 1, 96000), Expect::kPlays});
  all.push_back({"Ogg: decodes shorter than reported", "short.ogg", DamageAudioPages(EncodeOggVorbis(Tone(30000, 2, 44100, 440.0), 2, 44100, 0.4f, 1, 2), 12, 6, Damage::kLostSync),
                 Expect::kPlays});
  // The second link halves the rate and doubles the channels, so both links decode to 88200 bytes
  // a second, while 20000 frames last about 0.45 s in the first and 0.91 s in the second.
  all.push_back({"Ogg: chained with a format change", "chain.ogg",
                 ChainOggVorbis({EncodeOggVorbis(Tone(20000, 1, 44100, 440.0), 1, 44100, 0.4f, 1),
                                 EncodeOggVorbis(Tone(20000, 2, 22050, 330.0), 2, 22050, 0.4f, 2)}),
                 Expect::kPlays});
  all.push_back({"Ogg: RIFF-wrapped", "wrapped.ogg", RiffWrapped(tone), Expect::kPlays});
  all.push_back({"Ogg: RIFF-wrapped under a .wav name", "wrapped.wav", RiffWrapped(tone), Expect::kRefused});
  all.push_back({"Ogg: headers only", "empty.ogg", HeadersOnly(2, 44100), Expect::kLoadsSilent});
  all.push_back({"Ogg: cut in its headers", "cutogg.ogg", Cut(tone, 200), Expect::kRefused});
  // The tone is left whole here, so the name is the one thing that can cause the refusal.
  all.push_back({"Ogg under an .oga name", "tone.oga", tone, Expect::kRefused});
  return all;
}

}  // namespace velt_test
