/*
 * Examines a sound file in two independent ways. ReadWavLayout walks the RIFF chunks itself and
 * reports what their heads claim, without decoding. ReadSoundFile decodes: a file starting with
 * "OggS" goes to OggFileDecoder, the rest to libsndfile, whose blocks pass through ReadFrames16
 * and, for floating-point encodings, ToPcm16. Results are built in local objects, so no call
 * depends on an earlier one.
 */
#include "player/content/wav_info.h"
#include "host/utf8_path.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "player/content/ogg_decode.h"

namespace velt_play {
namespace {

// No bounds check: the caller makes sure four bytes exist from at. Each byte is widened to
// unsigned first, because a byte of 128 or more shifted by 24 would not fit a signed int. 44 AC 00
// 00 gives 0xAC44, which is 44100.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::int64_t at) {
  std::size_t i = static_cast<std::size_t>(at);
  return static_cast<std::uint32_t>(b[i]) | static_cast<std::uint32_t>(b[i + 1]) << 8 |
         static_cast<std::uint32_t>(b[i + 2]) << 16 | static_cast<std::uint32_t>(b[i + 3]) << 24;
}

std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::int64_t at) {
  std::size_t i = static_cast<std::size_t>(at);
  return static_cast<std::uint16_t>(b[i] | b[i + 1] << 8);
}

// Needs four bytes from at. Spaces are kept, which the "fmt " comparison relies on; a byte of 0 or
// 200 turns into '?', so the result is always printable.
std::string Tag(const std::vector<std::uint8_t>& b, std::int64_t at) {
  std::string tag;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = b[static_cast<std::size_t>(at) + i];
    tag += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
  }
  return tag;
}

}  // namespace

bool ReadWavLayout(const std::string& path, WavLayout* layout, std::string* error) {
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(velt_host::PathOf(path), ec);
  const std::uintmax_t size = regular ? std::filesystem::file_size(velt_host::PathOf(path), ec) : 0;
  std::ifstream in(path, std::ios::binary);
  // ec also catches a file_size that failed after the type check; its return value would otherwise
  // pass for a huge file.
  if (!regular || ec || !in) {
    *error = "cannot read '" + path + "'";
    return false;
  }
  // Only the chunk heads and the format chunk are read, wherever they are: never the audio.
  auto read = [&in](std::int64_t at, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // A read that hit the end of the file leaves the stream failed, and later reads would do
    // nothing without this.
    in.clear();
    in.seekg(at);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return bytes;
  };
  WavLayout result;
  result.fileBytes = static_cast<std::int64_t>(size);
  // A file shorter than 12 bytes is no error: container or wave keep their defaults, no chunks are
  // followed and the function still returns true.
  std::vector<std::uint8_t> head = read(0, 12);
  if (head.size() >= 4) result.container = Tag(head, 0);
  if (head.size() >= 12) result.wave = Tag(head, 8) == "WAVE";
  // Chunks are read little-endian; a RIFX file's big-endian sizes are not followed.
  std::int64_t at = 12;
  if (result.container == "RIFF" && result.wave) {
    while (at + 8 <= result.fileBytes) {
      std::vector<std::uint8_t> chunkHead = read(at, 8);
      if (chunkHead.size() < 8) break;
      WavChunk chunk{Tag(chunkHead, 0), at, Le32(chunkHead, 4)};
      result.chunks.push_back(chunk);
      std::int64_t body = at + 8;
      // Only the first format chunk ahead of the data counts, and its 16 basic bytes must lie
      // within the file; any other is just listed in chunks.
      if (chunk.tag == "fmt " && !result.hasFormat && result.dataOffset < 0 && body + 16 <= result.fileBytes) {
        // 26 bytes reach to the end of the sub-format code at offset 24. With a plain 16-byte
        // chunk the read runs into what follows, which is why subFormat also asks for a chunk of
        // at least 40 bytes.
        std::vector<std::uint8_t> format = read(body, 26);
        if (format.size() < 16) break;
        result.hasFormat = true;
        result.formatChunkBytes = chunk.bytes;
        result.formatTag = Le16(format, 0);
        result.channels = Le16(format, 2);
        result.sampleRate = Le32(format, 4);
        result.bytesPerSecond = Le32(format, 8);
        result.blockAlign = Le16(format, 12);
        result.bits = Le16(format, 14);
        // Extensible: the real encoding is the first two bytes of its sub-format GUID.
        if (result.formatTag == 0xFFFE && chunk.bytes >= 40 && format.size() >= 26) result.subFormat = Le16(format, 24);
      }
      if (chunk.tag == "data" && result.dataOffset < 0) {
        result.dataOffset = body;
        result.dataChunkBytes = chunk.bytes;
      }
      // An odd-sized chunk is followed by a pad byte: a body at 44 with 5 bytes gives 44 + 5 + 1 =
      // 50. The sum is 64-bit, so a size near 4 GiB does not wrap.
      std::int64_t next = body + chunk.bytes + (chunk.bytes & 1u);
      if (next > result.fileBytes) {
        // A data chunk that claims more than the file holds is common (a cut file); others are damage.
        if (chunk.tag != "data" && result.dataOffset >= 0 && chunk.offset >= result.dataOffset) {
          // In a 1000-byte file with 800 data bytes from 44, a bogus head at 844 is dropped again
          // and 1000 - 844 = 156 bytes are reported as the tail.
          result.chunks.pop_back();  // bytes after the data that are no chunk (audio the data size left out?)
          result.unaccountedTailBytes = result.fileBytes - at;
        } else {
          // A data chunk that runs off leaves this false; comparing dataOffset plus dataChunkBytes
          // with fileBytes shows that case.
          result.chunksRunOff = chunk.tag != "data";
        }
        at = result.fileBytes;
        break;
      }
      at = next;
    }
    if (at < result.fileBytes && result.dataOffset >= 0) result.unaccountedTailBytes = result.fileBytes - at;
    // A few zero bytes at the end are padding some writers add, not lost audio.
    bool zeros = result.unaccountedTailBytes > 0 && result.unaccountedTailBytes < 8;
    // at still marks the start of the tail here: a tail set inside the loop held a whole 8-byte
    // head, so it is too long for this test.
    if (zeros) {
      for (std::uint8_t b : read(at, static_cast<std::size_t>(result.unaccountedTailBytes))) zeros = zeros && b == 0;
    }
    if (zeros) result.unaccountedTailBytes = 0;
  }
  *layout = result;
  return true;
}

// An extensible file gives just "extensible"; the encoding inside is named by passing subFormat
// instead. Unlisted tags keep their number, so 0x0161 gives "format tag 0x0161".
std::string FormatTagName(std::uint16_t tag) {
  switch (tag) {
    case 1: return "PCM";
    case 2: return "Microsoft ADPCM";
    case 3: return "IEEE float";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x11: return "IMA ADPCM";
    case 0x55: return "MP3";
    case 0xFFFE: return "extensible";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "format tag 0x%04X", tag);
      return text;
    }
  }
}

namespace {

bool DecodesToFloat(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return true;
    default:
      return false;
  }
}

}  // namespace

// out must have room for frames times channels values. For integer encodings scratch and *clipped
// stay untouched.
sf_count_t ReadFrames16(SNDFILE* file, const SF_INFO& info, short* out, sf_count_t frames, std::vector<double>* scratch,
                        std::int64_t* clipped) {
  // libsndfile's own float-to-short read does not scale (a full-scale float becomes 1), and its
  // Vorbis one wraps what decodes past full scale.
  if (!DecodesToFloat(info.format)) return std::max<sf_count_t>(0, sf_readf_short(file, out, frames));
  const std::size_t values = static_cast<std::size_t>(frames) * static_cast<std::size_t>(info.channels);
  // Only grows, so a caller that passes the same vector for each block of one size allocates once.
  if (scratch->size() < values) scratch->resize(values);
  sf_count_t read = sf_readf_double(file, scratch->data(), frames);
  if (read <= 0) return 0;
  const std::size_t count = static_cast<std::size_t>(read) * static_cast<std::size_t>(info.channels);
  for (std::size_t i = 0; i < count; ++i) out[i] = ToPcm16((*scratch)[i], clipped);
  return read;
}

short ToPcm16(double sample, std::int64_t* clipped) {
  double scaled = std::floor(sample * 32768.0 + 0.5);
  // Negated so that NaN, which fails both comparisons, gets in here and is counted too; converting
  // it or an out-of-range value to short would be undefined.
  if (!(scaled <= 32767.0 && scaled >= -32768.0)) {
    *clipped += 1;
    scaled = scaled > 0.0 ? 32767.0 : scaled < 0.0 ? -32768.0 : 0.0;  // NaN as silence
  }
  return static_cast<short>(scaled);
}

namespace {

// What an Ogg stream carries, from the start of its first packet.
std::string OggCodec(const std::vector<char>& head) {
  // Built from the range, not as a C string, so zero bytes in the page header do not end the
  // search.
  const std::string text(head.begin(), head.end());
  if (text.find("\x01vorbis") != std::string::npos) return "Vorbis whose headers cannot be read (damaged)";
  if (text.find("OpusHead") != std::string::npos) return "Opus";
  // The literal is split because F is a hex digit and would be read as part of the \x7F escape.
  if (text.find("\x7F" "FLAC") != std::string::npos) return "FLAC";
  if (text.find("Speex") != std::string::npos) return "Speex";
  if (text.find("theora") != std::string::npos) return "Theora video";
  return "an unknown or damaged codec";
}

// The mode decides only whether samples are kept; frames come from a full decode even for
// AudioRead::Header.
SoundFileAudio ReadOggFile(const std::string& path, AudioRead what) {
  SoundFileAudio audio;
  audio.reader = "vorbisfile";
  OggFileDecoder ogg;
  if (!ogg.Open(path)) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> head(96);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    audio.error = "an Ogg stream of " + OggCodec(head);
    return audio;
  }
  audio.opened = true;
  audio.rate = ogg.rate();
  audio.channels = ogg.channels();
  audio.isOggVorbis = true;
  audio.subtype = SF_FORMAT_VORBIS;
  audio.description = "Ogg Vorbis";
  // Counted by decoding, in blocks, whatever is asked: a stream tells its length only when seeked.
  constexpr std::int64_t kBlockFrames = 16384;
  std::vector<short> block(static_cast<std::size_t>(kBlockFrames) * static_cast<std::size_t>(audio.channels));
  for (std::int64_t n; (n = ogg.Read(block.data(), kBlockFrames, &audio.clippedSamples)) > 0;) {
    audio.frames += n;
    if (what == AudioRead::Samples) {
      audio.samples.insert(audio.samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n * audio.channels));
    }
  }
  return audio;
}

}  // namespace

SoundFileAudio ReadSoundFile(const std::string& path, AudioRead what) {
  SoundFileAudio audio;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(velt_host::PathOf(path), ec)) {
    audio.error = "not a regular file";
    return audio;
  }
  {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    // Checked before sf_open, so libsndfile is not handed a file that starts with these bytes. A
    // file under four bytes fails the read and goes on to libsndfile.
    if (in.read(magic, 4) && std::string(magic, 4) == "OggS") return ReadOggFile(path, what);
  }
  // Zeroed because sf_open expects format to be 0 when it is to detect the type itself.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    audio.error = sf_strerror(nullptr);
    return audio;
  }
  audio.opened = true;
  audio.rate = info.samplerate;
  audio.channels = info.channels;
  audio.frames = info.frames;
  audio.subtype = info.format & SF_FORMAT_SUBMASK;
  int major = info.format & SF_FORMAT_TYPEMASK;
  audio.isWav = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX;
  audio.isOggVorbis = major == SF_FORMAT_OGG && audio.subtype == SF_FORMAT_VORBIS;
  SF_FORMAT_INFO majorInfo{};
  majorInfo.format = major;
  SF_FORMAT_INFO subInfo{};
  subInfo.format = audio.subtype;
  std::string majorName = sf_command(nullptr, SFC_GET_FORMAT_INFO, &majorInfo, sizeof majorInfo) == 0 && majorInfo.name
                              ? majorInfo.name : "unknown container";
  std::string subName = sf_command(nullptr, SFC_GET_FORMAT_INFO, &subInfo, sizeof subInfo) == 0 && subInfo.name
                            ? subInfo.name : "unknown encoding";
  audio.description = majorName + ", " + subName;
  if (what != AudioRead::Header && info.channels > 0 && info.frames > 0) {
    // In blocks, to the real end: the header's count may claim far more than the file holds.
    constexpr sf_count_t kBlockFrames = 16384;
    std::vector<short> block(static_cast<std::size_t>(kBlockFrames) * static_cast<std::size_t>(info.channels));
    std::vector<double> scratch;
    std::int64_t frames = 0;
    // 40000 frames come as 16384, 16384 and 7232, then 0 ends the loop. ReadFrames16 also returns
    // 0 on an error, so a damaged file yields the frames read before it.
    for (sf_count_t n; (n = ReadFrames16(file, info, block.data(), kBlockFrames, &scratch, &audio.clippedSamples)) > 0;) {
      frames += n;
      if (what == AudioRead::Samples) {
        audio.samples.insert(audio.samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n * info.channels));
      }
    }
    audio.frames = frames;
  }
  sf_close(file);
  return audio;
}

// Counts other than 1 and 2 are spelled out: 48000, 6, 24 gives "48000 Hz 6 channels 24-bit".
std::string FormatText(std::int32_t rate, std::int32_t channels, std::int32_t bits) {
  std::string shape = channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
  return std::to_string(rate) + " Hz " + shape + " " + std::to_string(bits) + "-bit";
}

}  // namespace velt_play
