// Writes the seed corpora of the reader fuzz targets, one directory per target under the given
// one: small files of each kind the readers meet, so every run starts near the interesting paths.
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/engine/wav_builder.h"
#include "tests/support/ogg_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Creates the target's directory on each call and ignores the failure when it is already there.
// mkdir makes one level only, so main has to create the root before the first call.
void Write(const std::string& dir, const std::string& name, const Bytes& bytes) {
  ::mkdir(dir.c_str(), 0755);
  std::FILE* file = std::fopen((dir + "/" + name).c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Frames count once for all channels: 48 stereo frames need 96 samples.
Bytes Wav(velt_test::WavHeader header, std::size_t frames) {
  return velt_test::MakeWavBytes(header, velt_test::ToBytes(velt_test::Pattern(frames * header.channels)));
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Adds nothing between the parts, so text parts must bring their own line breaks.
Bytes Join(std::vector<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_reader_seeds DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  ::mkdir(root.c_str(), 0755);

  velt_test::WavHeader mono;
  velt_test::WavHeader stereo;
  stereo.channels = 2;
  velt_test::WavHeader chunks;
  // The LIST payload has an odd length, 5 bytes. RIFF follows such a chunk with a pad byte, so a
  // reader has to step over 6 bytes to find the next chunk.
  chunks.chunksBeforeData = {{"LIST", Bytes{'I', 'N', 'F', 'O', 'a'}}, {"fact", Bytes{4, 0, 0, 0}}};
  velt_test::WavHeader longClaim;
  // The largest signed 32-bit value, claimed by a file with 16 frames: the reader has to limit it
  // by the file's real size, and adding even 1 to it would overflow an int32.
  longClaim.dataChunkBytes = 0x7FFFFFFF;
  velt_test::WavHeader extensible;
  // A plain PCM format chunk has 16 bytes; the extensible form, tag 0xFFFE, has 40, so the data
  // chunk starts later.
  extensible.formatChunkBytes = 40;
  extensible.formatTag = 0xFFFE;
  velt_test::WavHeader eightBit;
  eightBit.bits = 8;
  const std::string wav = root + "/wav_reader_fuzz";
  Write(wav, "mono.wav", Wav(mono, 64));
  Write(wav, "stereo.wav", Wav(stereo, 48));
  Write(wav, "chunks.wav", Wav(chunks, 32));
  Write(wav, "long-claim.wav", Wav(longClaim, 16));
  Write(wav, "extensible.wav", Wav(extensible, 16));
  Write(wav, "eight-bit.wav", Wav(eightBit, 16));
  Bytes cut = Wav(mono, 64);
  // A plain PCM header takes 44 bytes, which leaves 2 bytes of sound where the header promises 64
  // frames.
  cut.resize(46);
  Write(wav, "cut.wav", cut);

  // The smallest valid streams keep these targets fast; the encoder's own files seed the whole-path target.
  const Bytes tone = velt_test::MinimalVorbis(1, 22050, 12, 1, 3);
  const Bytes pair = velt_test::MinimalVorbis(2, 44100, 10, 2, 1);
  const Bytes other = velt_test::MinimalVorbis(2, 11025, 6, 3, 2);
  // Small encoder files too: their packets are long enough to span pages when paged oddly.
  const Bytes music = velt_test::EncodeOggVorbis(velt_test::Music(3000, 1, 22050, 2), 1, 22050, 0.1f, 5, 2);
  const Bytes music2 = velt_test::EncodeOggVorbis(velt_test::Music(2000, 2, 11025, 3), 2, 11025, 0.1f, 6, 3);
  // Both targets get the same files, so loading and streaming each start from the same shapes.
  for (const char* target : {"ogg_load_fuzz", "ogg_stream_fuzz"}) {
    const std::string dir = root + "/" + target;
    Write(dir, "mono.ogg", tone);
    Write(dir, "stereo.ogg", pair);
    // Both links are stereo, but the rate falls from 44100 to 11025 at the join.
    Write(dir, "chained.ogg", velt_test::ChainOggVorbis({pair, other}));
    Write(dir, "holes.ogg", velt_test::DamageAudioPages(pair, 1, 2));
    Write(dir, "headers-only.ogg", velt_test::MinimalVorbis(1, 22050, 0));
    Write(dir, "rate-96k.ogg", velt_test::MinimalVorbis(1, 96000, 4, 4));
    // Damaged, chained and oddly paged: the shapes that reach the Ogg layer's resync and rewind paths.
    Write(dir, "music.ogg", music);
    Write(dir, "music-lost-sync.ogg", velt_test::DamageAudioPages(music, 1, 2, velt_test::Damage::kLostSync));
    Write(dir, "music-holes.ogg", velt_test::DamageAudioPages(music2, 2, 1));
    Write(dir, "music-small-pages.ogg", velt_test::Repage(music, 40));
    Write(dir, "music-tiny-pages.ogg", velt_test::Repage(music2, 1));
    Write(dir, "chained-music.ogg", velt_test::ChainOggVorbis({music2, tone, velt_test::Repage(music, 100)}));
    // The damaged link stands between two whole ones, so a reader that loses its place still has a
    // good link ahead to find.
    Write(dir, "chained-damaged-link.ogg",
          velt_test::ChainOggVorbis({pair, velt_test::DamageAudioPages(music2, 0, 2, velt_test::Damage::kLostSync), other}));
    // Both links are the same bytes and so share a serial number; a change of serial cannot mark
    // where the second begins.
    Write(dir, "chained-same-serial.ogg", velt_test::ChainOggVorbis({tone, tone}));
    Bytes cutChain = velt_test::ChainOggVorbis({music2, music});
    // Keeps about the whole first link and half of the second, so the file ends inside a link that
    // began properly.
    cutChain.resize(music2.size() + music.size() / 2);
    Write(dir, "chained-cut.ogg", cutChain);
  }

  const std::string list = root + "/play_list_fuzz";
  // One input carries the list and then its members, each after a "#file" line. The marker starts
  // with a line break because the sound bytes before it need not end in one.
  Write(list, "wav-members", Join({Text("a.wav\r\nb.wav\n\n\ta.wav\na.wav\n"), Text("\n#file a.wav\n"), Wav(mono, 32),
                                   Text("\n#file b.wav\n"), Wav(mono, 20)}));
  Write(list, "ogg-members", Join({Text("m.ogg\nm.ogg\nn.ogg\n"), Text("\n#file m.ogg\n"), tone, Text("\n#file n.ogg\n"), pair}));
  // The members differ in channel count, stereo first and then mono, and missing.wav is listed
  // without a section of its own.
  Write(list, "mixed-formats", Join({Text("s.wav\nm.wav\nmissing.wav\n"), Text("\n#file s.wav\n"), Wav(stereo, 16),
                                     Text("\n#file m.wav\n"), Wav(mono, 16)}));
  // The first name is 604 characters long; the short one after it shows whether reading picks up
  // again at the next line.
  Write(list, "long-line", Text(std::string(600, 'x') + ".wav\nshort.wav\n"));
  return 0;
}
