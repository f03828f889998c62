/*
 * Checks sound files by loading each through the plug-in in a session of its own and comparing
 * what the plug-in kept with what the file holds. RunCheck reads the options, CheckPaths turns
 * folders and play-list members into one growing queue, and the kind of a file picks the check
 * that fills its FileReport. A refused load shows as a missing sample or one with 0 channels, and
 * the check then explains it from the file's own bytes. The reports are printed as a table or JSON
 * and set the exit status.
 */
#include "player/check.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "player/commands.h"
#include "player/loudness.h"
#include "player/names.h"
#include "player/options.h"
#include "player/session.h"
#include "player/wav_info.h"
#include "samples/sample.h"

namespace velt_play {
namespace {

namespace fs = std::filesystem;

// Once this many lines have matched members of the loaded list, further loadable names are
// reported as dropped.
constexpr std::int32_t kMaxMembers = 64;
constexpr std::int32_t kLineLimit = 511;        // longer play-list lines are skipped by the plug-in
constexpr std::int32_t kIgnoredTailBytes = 4;   // a play list's last bytes up to this many are not read
constexpr double kJoinWindowSeconds = 0.050;    // the level on each side of a join
constexpr double kNeighbourSeconds = 0.005;     // where the neighbouring steps of a join are looked for
constexpr double kSilentDbfs = -60.0;           // both sides of a join below this: no level step to hear

// Marks a loudness that was not measured. NaN compares unequal even to itself, so test it with
// std::isfinite; the table shows it as a dash and the JSON as null.
const double kNoLoudness = std::numeric_limits<double>::quiet_NaN();

// Changes ASCII letters alone and does not depend on the locale, so the bytes of accented or
// multi-byte characters pass through as they are.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The suffix is compared as given, so it must be in lower case: "STEP.WAV" matches ".wav". The
// size test comes first because the subtraction after it would wrap for a name shorter than the
// suffix.
bool EndsWithLower(const std::string& name, const char* suffix) {
  std::string lower = Lower(name);
  std::string tail(suffix);
  return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Kib(std::int64_t bytes) { return Fixed(static_cast<double>(bytes) / 1024.0, 1) + " KiB"; }

void Add(FileReport* report, const char* code, Level level, const std::string& message) {
  report->problems.push_back(Problem{code, level, message});
}

// The store's record for a name, found as the plug-in finds it: byte for byte.
Sample* StoredSample(const std::string& name) {
  // Records without a name are passed over, since comparing a string with a null pointer is
  // undefined.
  for (Sample& sample : sampleStore) {
    if (sample.name != nullptr && name == sample.name) return &sample;
  }
  return nullptr;
}

// ---- Ogg Vorbis, decoded as the plug-in decodes it ----

struct MemoryOgg {
  // The bytes are borrowed and must outlive the decoding. OggRead and OggSeek keep position
  // between 0 and size, so the subtraction of the two cannot wrap.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
};

// Follows the contract of fread, which vorbisfile expects. With size 1, 4096 asked for and 10
// bytes left, it copies 10, moves to the end and returns 10; the next call returns 0, which means
// the end of the data.
std::size_t OggRead(void* destination, std::size_t size, std::size_t count, void* source) {
  MemoryOgg* m = static_cast<MemoryOgg*>(source);
  if (size == 0 || m->position >= m->size) return 0;
  std::size_t n = std::min(size * count, m->size - m->position);
  std::memcpy(destination, m->data + m->position, n);
  m->position += n;
  return n / size;
}

// Origins are those of fseek: 0 from the start, 1 from the current position, otherwise from the
// end. A target outside the data returns -1 and leaves the position alone; the end itself is a
// valid target, because vorbisfile seeks there to learn the length.
int OggSeek(void* source, ogg_int64_t offset, int origin) {
  MemoryOgg* m = static_cast<MemoryOgg*>(source);
  ogg_int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<ogg_int64_t>(m->position) : static_cast<ogg_int64_t>(m->size);
  ogg_int64_t target = base + offset;
  if (target < 0 || target > static_cast<ogg_int64_t>(m->size)) return -1;
  m->position = static_cast<std::size_t>(target);
  return 0;
}

long OggTell(void* source) { return static_cast<long>(static_cast<MemoryOgg*>(source)->position); }

struct OggLink {
  std::int32_t rate = 0;
  std::int32_t channels = 0;
  double seconds = 0.0;
};

struct OggDecode {
  bool opened = false;
  std::vector<OggLink> links;
  std::int64_t claimedFrames = 0;   // ov_pcm_total over every link
  std::int64_t decodedFrames = 0;   // what decoding gave before the end or a link of another format
  std::int32_t otherFormatLink = -1;  // the first link whose format differs from the first's
  std::vector<std::int16_t> samples;
};

// Decodes as the plug-in's sources do: 16-bit little-endian, stopping at a link whose rate or
// channel count is not the first link's.
OggDecode DecodeOgg(const std::uint8_t* data, std::size_t size, bool keepSamples) {
  OggDecode result;
  MemoryOgg memory{data, size, 0};
  // The close callback is null because the bytes belong to the caller, so ov_clear has nothing of
  // theirs to close.
  ov_callbacks callbacks{OggRead, OggSeek, nullptr, OggTell};
  OggVorbis_File file;
  // A failed open needs no ov_clear, since vorbisfile has already cleared the structure. The
  // caller sees opened false, no links and zero frames.
  if (data == nullptr || ov_open_callbacks(&memory, &file, nullptr, 0, callbacks) < 0) return result;
  result.opened = true;
  long streams = ov_streams(&file);
  for (long link = 0; link < streams; ++link) {
    vorbis_info* info = ov_info(&file, static_cast<int>(link));
    OggLink entry;
    if (info != nullptr) {
      entry.rate = static_cast<std::int32_t>(info->rate);
      entry.channels = info->channels;
    }
    entry.seconds = ov_time_total(&file, static_cast<int>(link));
    result.links.push_back(entry);
    // Keeps the first differing link alone. Later links do not matter for this, even ones that
    // return to the first format, because decoding ends at the first change.
    if (result.otherFormatLink < 0 && link > 0 &&
        (entry.rate != result.links[0].rate || entry.channels != result.links[0].channels)) {
      result.otherFormatLink = static_cast<std::int32_t>(link);
    }
  }
  // With -1 this is the sum over the links. It can be a negative error code, which counts as no
  // claim at all.
  ogg_int64_t total = ov_pcm_total(&file, -1);
  result.claimedFrames = total > 0 ? total : 0;
  const int channels = result.links.empty() ? 1 : std::max(1, result.links[0].channels);
  std::vector<char> buffer(16384);
  int errors = 0;
  for (;;) {
    int link = 0;
    // Asks for signed 16-bit little-endian values. A positive result is a byte count, 0 is the
    // end, and a negative one is a gap or damage that a further call may get past.
    long r = ov_read(&file, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &link);
    if (r == 0) break;
    if (r < 0) {
      // Up to 33 failures in a row are passed over and the 34th ends the decoding. A good block
      // sets the count back to 0, so scattered damage does not stop a long file.
      if (++errors > 33) break;
      continue;
    }
    errors = 0;
    vorbis_info* info = ov_info(&file, link);
    // Tested before the block is counted, so nothing of a link in another format reaches
    // decodedFrames or samples.
    if (info == nullptr || info->channels != result.links[0].channels || info->rate != result.links[0].rate) break;
    // Two bytes make one value, and a frame has one value per channel: 4096 bytes of stereo are
    // 2048 values and 1024 frames.
    std::size_t values = static_cast<std::size_t>(r) / 2;
    result.decodedFrames += static_cast<std::int64_t>(values) / channels;
    if (keepSamples) {
      std::size_t at = result.samples.size();
      result.samples.resize(at + values);
      std::memcpy(result.samples.data() + at, buffer.data(), values * 2);
    }
  }
  ov_clear(&file);
  return result;
}

// A file that cannot be opened gives an empty vector, the same as an empty file; callers get no
// separate error.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- WAV ----

// Why the plug-in's reader turned the file down, read from its header: the code of the first
// reason and all of them in words.
std::string RefusalReasons(const WavLayout& w, std::string* code) {
  // The first three cases exclude one another, since the fields of a file that is no RIFF WAVE
  // mean nothing. In the last one the reasons add up: an 18-byte format chunk with tag 3 and 32
  // bits gives three, and the code is wav-format-chunk because that one was added first.
  std::vector<std::pair<const char*, std::string>> reasons;
  if (w.fileBytes < 44) {
    reasons.emplace_back("wav-truncated", "the file is " + std::to_string(w.fileBytes) + " bytes, shorter than a 44-byte header");
  } else if (w.container == "RIFX") {
    reasons.emplace_back("wav-rifx", "it is RIFX, a big-endian WAV");
  } else if (w.container != "RIFF" || !w.wave) {
    reasons.emplace_back("wav-not-wav", "it does not start as a RIFF WAVE file (it starts with '" + w.container + "')");
  } else {
    if (!w.hasFormat) reasons.emplace_back("wav-truncated", "it has no format chunk before its data");
    if (w.hasFormat && w.formatChunkBytes != 16) {
      std::string what = w.formatChunkBytes == 18 ? " (a WAVEFORMATEX with its extra size field)"
                         : w.formatChunkBytes == 40 ? " (WAVE_FORMAT_EXTENSIBLE)" : "";
      reasons.emplace_back("wav-format-chunk", "its format chunk is " + std::to_string(w.formatChunkBytes) +
                                                   " bytes long, not 16" + what);
    }
    if (w.hasFormat && w.formatTag != 1) {
      std::string inner = w.formatTag == 0xFFFE ? " holding " + FormatTagName(w.subFormat) : "";
      reasons.emplace_back("wav-not-pcm", "its samples are " + FormatTagName(w.formatTag) + inner + ", not plain PCM");
    }
    if (w.hasFormat && w.bits != 16) reasons.emplace_back("wav-bits", "it is " + std::to_string(w.bits) + "-bit, not 16-bit");
    if (w.hasFormat && w.channels == 0) reasons.emplace_back("wav-channels", "its format says 0 channels");
    // A missing data chunk is named here when a format was found; without a format, the reason
    // above already says that the header is incomplete.
    if (w.chunksRunOff || (w.hasFormat && w.dataOffset < 0)) {
      reasons.emplace_back("wav-truncated", w.dataOffset < 0 ? "the file ends before a data chunk"
                                                             : "a chunk before the data runs past the end of the file");
    }
  }
  // The header looks playable, so the cause must lie in the walk over its chunks. A reason has to
  // be added here in any case, because front() on an empty vector is undefined.
  if (reasons.empty()) {
    std::int64_t before = 0;
    // dataOffset is at least 0 here, as a negative one would have given a reason above. The format
    // and data chunks are not counted, just the extra ones that lie in front of the data.
    for (const WavChunk& chunk : w.chunks) before += chunk.tag != "fmt " && chunk.tag != "data" && chunk.offset < w.dataOffset ? 1 : 0;
    reasons.emplace_back("wav-refused", before > 64 ? "it has " + std::to_string(before) +
                                                          " chunks before its data, and the plug-in looks past 64 at most"
                                                    : std::string("its chunks could not be followed to the data"));
  }
  *code = reasons.front().first;
  std::string text;
  for (std::size_t i = 0; i < reasons.size(); ++i) text += (i == 0 ? "" : "; ") + reasons[i].second;
  return text;
}

// Gives a second opinion on a refused file: either libsndfile's error or its description with
// rate, channels and length. A rate of 0 gives a length of 0 instead of a division by zero.
std::string WhatItIs(const SoundFileAudio& audio, const WavLayout* layout) {
  if (!audio.opened) return "libsndfile cannot read it either (" + audio.error + ")";
  std::string shape = audio.channels == 1 ? "mono" : audio.channels == 2 ? "stereo" : std::to_string(audio.channels) + " channels";
  std::string text = "libsndfile reads it as " + audio.description + ", " + std::to_string(audio.rate) + " Hz " + shape + ", " +
                     Seconds(audio.rate > 0 ? static_cast<double>(audio.frames) / audio.rate : 0.0);
  (void)layout;
  return text;
}

void CheckWav(FileReport* report, const std::string& path, const Sample* sample) {
  WavLayout layout;
  std::string error;
  ReadWavLayout(path, &layout, &error);
  SoundFileAudio audio = ReadSoundFile(path, true);
  // Decides which repair is offered for a refused file. The automatic one is named when libsndfile
  // finds at least one frame in mono or stereo; otherwise the advice is to export the file again.
  bool convertible = audio.opened && audio.channels >= 1 && audio.channels <= 2 && audio.frames > 0;
  std::string fix = convertible ? " Fix: `velt-play fix` converts it to a 16-bit PCM WAV the plug-in plays."
                                : " Fix: export it again as a 16-bit PCM WAV, mono or stereo.";

  // Both forms mean a refused load. The report then takes its figures from the header and its
  // length from libsndfile, since the plug-in has none to give, and the later comparisons are
  // skipped for want of a loaded sample.
  if (sample == nullptr || sample->channels == 0) {
    std::string code;
    std::string reasons = RefusalReasons(layout, &code);
    report->kept = "refused";
    report->rate = layout.sampleRate;
    report->channels = layout.channels;
    report->bits = layout.bits;
    if (audio.opened) report->seconds = audio.rate > 0 ? static_cast<double>(audio.frames) / audio.rate : 0.0;
    Add(report, code.c_str(), Level::Error,
        "the plug-in refuses it (" + reasons + "); " + WhatItIs(audio, &layout) +
            ". In the game the sound fails to load and plays nothing." + fix);
    return;
  }

  // Stereo at 16 bits makes 2 * 2 = 4 bytes a frame, so 176402 bytes hold 44100 whole frames and
  // the division drops the last 2 bytes. Fewer than 8 bits would make the frame size 0, hence the
  // test before dividing.
  const std::int32_t frameBytes = sample->channels * (sample->bits / 8);
  const std::int64_t pluginFrames = frameBytes > 0 ? sample->dataBytes / frameBytes : 0;
  const std::int16_t* pluginSamples = reinterpret_cast<const std::int16_t*>(sample->data);
  report->kept = "PCM";
  report->memoryBytes = sample->dataBytes;
  // The samples are read as 16-bit values, so other widths and more than two channels stay
  // unmeasured and show no figure.
  report->loudnessLufs = sample->channels <= 2 && sample->bits == 16 && pluginFrames > 0
                             ? IntegratedLoudness(pluginSamples, static_cast<std::size_t>(pluginFrames), sample->channels, sample->rate)
                             : kNoLoudness;

  if (sample->channels > 2) {
    Add(report, "wav-channels", Level::Error,
        "it has " + std::to_string(sample->channels) + " channels; the plug-in plays mono and stereo only, so it plays "
        "as noise. Fix: mix it down to stereo (sox IN.wav OUT.wav remix 1,3 2,4) and run `velt-play fix`.");
  }
  // The plug-in's rate and the header's sample rate come from different fields, so a header that
  // contradicts itself shows as a difference here. Both sides are compared as 64-bit signed
  // values, so a huge header rate does not turn negative.
  if (layout.hasFormat && static_cast<std::int64_t>(layout.sampleRate) != sample->rate) {
    Add(report, "wav-rate", Level::Error,
        "the plug-in plays it at " + std::to_string(sample->rate) + " Hz, worked out from the header's bytes per second (" +
            std::to_string(layout.bytesPerSecond) + "), but the header's sample rate says " +
            std::to_string(layout.sampleRate) + " Hz: it plays at the wrong speed and pitch. Fix: `velt-play fix` "
            "writes a header whose fields agree.");
  }
  if (layout.dataOffset >= 0 && layout.blockAlign > 0) {
    // The chunk size may promise more than the file has, so the smaller of the two counts. With
    // 1002 bytes held and 4-byte frames, 1002 % 4 leaves a partial frame of 2 bytes.
    std::int64_t held = std::min<std::int64_t>(layout.dataChunkBytes, layout.fileBytes - layout.dataOffset);
    std::int64_t part = held % layout.blockAlign;
    if (part != 0) {
      Add(report, "wav-partial-frame", Level::Warning,
          "its data is " + std::to_string(held) + " bytes, not a whole number of " + std::to_string(layout.blockAlign) +
              "-byte frames: si_velt drops the last " + std::to_string(part) + " bytes, but a reader that keeps them "
              "shifts whatever plays after this sound in a play list or a loop (channels swapped or loud noise). "
              "Fix: `velt-play fix` drops the partial frame.");
    }
  }

  // How much the plug-in plays against what the file holds, as libsndfile reads it.
  if (audio.opened && audio.channels == sample->channels) {
    // Frame counts are comparable because both readers agree on the channels. With 48510 frames
    // played against 44100 found at 44100 Hz, 4410 are too many and the message says 0.10 s.
    if (pluginFrames > audio.frames) {
      Add(report, "wav-data-size", Level::Error,
          "the plug-in plays " + Seconds(static_cast<double>(pluginFrames - audio.frames) / sample->rate) +
              " more than the audio libsndfile finds: bytes that are not sound play as noise at its end. Fix: `velt-play fix`.");
    } else if (pluginFrames < audio.frames) {
      // Losing part of the sound is a warning, but when not one frame is played the file is silent
      // in the game and that is an error.
      Add(report, "wav-data-size", pluginFrames == 0 ? Level::Error : Level::Warning,
          "its data chunk says " + std::to_string(layout.dataChunkBytes) + " bytes, so the plug-in plays " +
              Seconds(static_cast<double>(pluginFrames) / sample->rate) + " of the " +
              Seconds(static_cast<double>(audio.frames) / audio.rate) + " the file holds. Fix: `velt-play fix` writes the "
              "right size.");
    }
  }
  if (layout.dataOffset >= 0) {
    std::int64_t available = layout.fileBytes - layout.dataOffset;
    // This value has to be tested first: as a size it would also exceed what a normal file holds,
    // and the next case would call the file cut short.
    if (layout.dataChunkBytes == 0xFFFFFFFFu) {
      Add(report, "wav-data-size", Level::Warning,
          "its data size is 0xFFFFFFFF, the mark of a writer that streamed the file and never filled the size in: the "
          "plug-in plays to the end of the file, any chunk after the audio included, as noise. Fix: `velt-play fix` "
          "writes the real size.");
    } else if (static_cast<std::int64_t>(layout.dataChunkBytes) > available) {
      // The seconds come from the bytes really present. The divisor is held at 1 or more because
      // frameBytes can be 0 for an odd bit width.
      Add(report, "wav-data-size", Level::Warning,
          "its data chunk says " + std::to_string(layout.dataChunkBytes) + " bytes but the file holds " +
              std::to_string(available) + " after the header: the file was cut short, and the plug-in plays the " +
              Seconds(static_cast<double>(available / std::max(1, frameBytes)) / sample->rate) +
              " that are there. Fix: export it again (the end is missing).");
    } else if (layout.unaccountedTailBytes > 0) {
      Add(report, "wav-data-size", pluginFrames == 0 ? Level::Error : Level::Warning,
          std::to_string(layout.unaccountedTailBytes) + " bytes after the data chunk (of " + std::to_string(layout.dataChunkBytes) +
              " bytes) belong to no chunk: the data size may be too small, and they are not played. Fix: check the file in an editor; `velt-play fix` keeps what "
          "libsndfile reads.");
    }
    // A canonical header is 12 bytes of RIFF and WAVE, 24 of format chunk and 8 of data chunk
    // header, 44 in total. A chunk with 26 bytes of content in front of the data adds 8 + 26, so
    // the sound starts at byte 78.
    if (layout.dataOffset != 44) {
      std::string before;
      for (const WavChunk& chunk : layout.chunks) {
        // Builds a quoted list such as 'LIST', 'fact' of the chunks in front of the data. It stays
        // empty if there are none, and the message then leaves the bracket out.
        if (chunk.tag != "fmt " && chunk.tag != "data" && chunk.offset < layout.dataOffset) before += (before.empty() ? "'" : ", '") + chunk.tag + "'";
      }
      Add(report, "wav-data-offset", Level::Warning,
          "its sound data starts at byte " + std::to_string(layout.dataOffset) + ", not 44" +
              (before.empty() ? std::string() : " (after " + before + ")") +
              ": si_velt skips to it and plays it right, but a reader that takes the data from byte 44 plays the "
              "header bytes in between as a click. Fix: `velt-play fix` writes the canonical 44-byte header.");
    }
  }
}

// ---- Ogg ----

void CheckOgg(FileReport* report, const std::string& path, const Sample* sample, const CheckOptions& options) {
  // A refused file is opened with libsndfile just to say what it really is. A WAV file under an
  // .ogg name gets the advice to rename it, and everything else to encode it as Vorbis.
  if (sample == nullptr || sample->channels == 0) {
    SoundFileAudio audio = ReadSoundFile(path, false);
    report->kept = "refused";
    std::string what = WhatItIs(audio, nullptr);
    std::string fix = audio.opened && audio.isWav ? " Fix: it is a WAV file; name it .wav."
                                                  : " Fix: encode it as Ogg Vorbis (oggenc).";
    Add(report, "ogg-not-vorbis", Level::Error,
        "the plug-in cannot open it as an Ogg Vorbis stream; " + what + ". In the game the sound fails to load and plays nothing." + fix);
    return;
  }
  // A sample of kind SAMPLE_PCM was decoded as it was loaded; otherwise its data is still the Ogg
  // stream.
  bool decoded = sample->kind == SAMPLE_PCM;
  report->kept = decoded ? "decoded at load" : "streamed";
  report->memoryBytes = sample->dataBytes;
  std::vector<std::uint8_t> fileBytes;
  const std::uint8_t* data = sample->data;
  std::size_t size = static_cast<std::size_t>(sample->dataBytes);
  // After decoding at load, sample->data holds PCM and no longer the stream, so the Ogg bytes are
  // read from disk again. fileBytes is declared outside this block because data points into it
  // until the decoding is done.
  if (decoded) {
    fileBytes = ReadBytes(path);
    data = fileBytes.data();
    size = fileBytes.size();
  }
  OggDecode ogg = DecodeOgg(data, size, true);
  report->loudnessLufs = IntegratedLoudness(ogg.samples.data(), static_cast<std::size_t>(ogg.decodedFrames),
                                            sample->channels, sample->rate);
  // The limit is in KiB and the size in bytes. A sample of 256000 bytes is 250.0 KiB, over a limit
  // of 128; from a file of 20000 bytes the message calls it 12.8 times its file.
  if (decoded && sample->dataBytes > static_cast<std::int64_t>(options.maxDecodedKib) * 1024) {
    Add(report, "ogg-decoded-memory", Level::Warning,
        "the plug-in decodes it at load (its PCM is at most 256000 bytes): it holds " + Kib(sample->dataBytes) +
            " of PCM for as long as it is loaded, " + Fixed(static_cast<double>(sample->dataBytes) / std::max<std::size_t>(1, size), 1) +
            " times its file, over the " + std::to_string(options.maxDecodedKib) +
            " KiB allowed (--max-decoded-kib). Fix: " + (sample->channels == 2 ? "make it mono, " : std::string()) +
            "lower its rate or shorten it, or allow more with --max-decoded-kib if the memory is there.");
  }
  // Tested before the short-file case, because stopping at a link of another format also leaves
  // fewer frames decoded than claimed and would be reported there with the wrong cause.
  if (ogg.otherFormatLink > 0) {
    const OggLink& first = ogg.links[0];
    const OggLink& other = ogg.links[static_cast<std::size_t>(ogg.otherFormatLink)];
    double lost = 0.0;
    // Sums from the differing link to the end, since later links are lost too even if they have
    // the first link's format. The message counts links from 1, hence the + 1 there.
    for (std::size_t i = static_cast<std::size_t>(ogg.otherFormatLink); i < ogg.links.size(); ++i) lost += ogg.links[i].seconds;
    Add(report, "ogg-chain-format", Level::Error,
        "it is a chained Ogg whose link " + std::to_string(ogg.otherFormatLink + 1) + " is " +
            FormatText(other.rate, other.channels, 16) + " while the first is " + FormatText(first.rate, first.channels, 16) +
            ": the plug-in stops at that link, so the last " + Seconds(lost) +
            (decoded ? " play as silence." : " are not heard (the sound ends early).") +
            " Fix: encode the whole file in one format (oggenc).");
  } else if (ogg.claimedFrames - ogg.decodedFrames > sample->rate / 1000) {
    // Differences up to a thousandth of the rate are let pass: at 44100 Hz that is 44 frames, so
    // 45 or more missing ones are reported.
    double claimed = static_cast<double>(ogg.claimedFrames) / sample->rate;
    double real = static_cast<double>(ogg.decodedFrames) / sample->rate;
    Add(report, "ogg-short", Level::Warning,
        "it claims " + Seconds(claimed) + " but decodes to " + Seconds(real) + ": the channel plays silence for the last " +
            Seconds(claimed - real) + (decoded ? " (and a loop of it has that gap)." : " before the play ends.") +
            " Fix: encode it again (the file is damaged or cut short).");
  }
}

// ---- Play lists ----

struct ListEntry {
  // Sorts lines by what happens to them: a Name is looked up, an Indented one is a comment, and a
  // TooLong one is skipped. Lines made of blanks alone are Indented as well.
  enum Kind { Name, Indented, TooLong } kind = Name;
  std::int32_t line = 0;
  std::string text;
};

// The lines of a play list as the plug-in reads them: lines end at CR or LF; reading stops when
// 4 bytes or fewer are left at the start of a line.
std::vector<ListEntry> ReadListEntries(const std::vector<std::uint8_t>& bytes, std::string* ignoredTail) {
  std::vector<ListEntry> entries;
  std::size_t at = 0;
  std::int32_t line = 1;
  // The test is made where a new entry starts, and an unread LF of a CR LF pair counts among the
  // bytes left. After an LF end the last four letters "abcd" are not read; after CR LF five bytes
  // remain and they are. at never passes the size, so the subtraction cannot wrap.
  while (bytes.size() - at > static_cast<std::size_t>(kIgnoredTailBytes)) {
    std::string text;
    std::int32_t startLine = line;
    while (at < bytes.size()) {
      unsigned char c = bytes[at++];
      if (c == '\r' || c == '\n') {
        // A CR LF pair counts as one line end for the line numbers.
        bool pairEnd = c == '\r' && at < bytes.size() && bytes[at] == '\n';
        // Empty lines are consumed inside the same round without a new tail test, and startLine
        // moves along so that the entry gets the number of the line its text is on.
        if (text.empty()) {
          if (!pairEnd) ++line;
          startLine = line;
          continue;
        }
        if (!pairEnd) ++line;
        break;
      }
      text += static_cast<char>(c);
    }
    if (text.empty()) continue;
    ListEntry entry;
    entry.line = startLine;
    entry.text = text;
    // Length is judged before indentation, so an over-long line that starts with a blank is still
    // TooLong. The line end is not counted: 511 characters pass and 512 do not.
    if (static_cast<std::int32_t>(text.size()) > kLineLimit) {
      entry.kind = ListEntry::TooLong;
    } else if (text[0] == ' ' || text[0] == '\t') {
      entry.kind = ListEntry::Indented;
    }
    entries.push_back(entry);
  }
  // At most 4 bytes are left here, possibly just line ends; CheckList reports them when something
  // other than blanks is among them.
  ignoredTail->assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  return entries;
}

// Used for messages, so that a tab or carriage return inside a name can be seen there and does not
// disturb the output.
std::string Visible(const std::string& name) {
  std::string text;
  for (char c : name) {
    if (c == '\t') text += "\\t";
    else if (c == '\r') text += "\\r";
    else text += c;
  }
  return text;
}

// Tabs and carriage returns count anywhere in the name, but spaces just at the end, since a space
// inside a file name is ordinary.
bool HasStrayWhitespace(const std::string& name) {
  if (name.find('\t') != std::string::npos || name.find('\r') != std::string::npos) return true;
  return !name.empty() && name.back() == ' ';
}

std::string TrimmedName(const std::string& name) {
  // The tabs go first and the trailing spaces second. In "a.wav", space, tab, the space becomes
  // the last character once the tab is gone and can then be removed; the other order would leave
  // it.
  std::string text;
  for (char c : name) {
    if (c != '\t' && c != '\r') text += c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The audio a member plays, as its source writes it.
std::vector<std::int16_t> MemberPcm(const Sample* member) {
  if (member->kind == SAMPLE_PCM && member->bits == 16 && member->data != nullptr) {
    // Cuts the data to whole frames: 10 bytes of stereo are 2 frames of 4 bytes, so 4 values are
    // copied. Half a frame would shift the channels in the join measurement.
    std::size_t frameBytes = static_cast<std::size_t>(std::max(1, member->channels)) * 2;
    std::size_t values = static_cast<std::size_t>(member->dataBytes) / frameBytes * static_cast<std::size_t>(member->channels);
    const std::int16_t* at = reinterpret_cast<const std::int16_t*>(member->data);
    return std::vector<std::int16_t>(at, at + values);
  }
  if (member->kind == SAMPLE_OGG) {
    // A streamed member is decoded in full here, because its data is the Ogg stream and the join
    // and loudness need samples.
    return DecodeOgg(member->data, static_cast<std::size_t>(member->dataBytes), true).samples;
  }
  return {};
}

JoinReport MeasureJoin(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int channels, int rate,
                       const CheckOptions& options) {
  // Measures two things where b follows a: the jump between a's last and b's first frame, set
  // against the steps around it, and the change of level across the join. With no audio on one
  // side there is nothing to compare, and the untouched report is returned.
  JoinReport join;
  std::size_t aFrames = a.size() / static_cast<std::size_t>(channels);
  std::size_t bFrames = b.size() / static_cast<std::size_t>(channels);
  if (aFrames == 0 || bFrames == 0) return join;
  auto at = [&](const std::vector<std::int16_t>& v, std::size_t frame, int ch) {
    return static_cast<double>(v[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)]) / 32768.0;
  };
  // At 44100 Hz this is 220 frames, which give 219 steps on each side. The minimum of 2 is what it
  // takes to have one step at a very low rate.
  std::size_t near = std::max<std::size_t>(2, static_cast<std::size_t>(kNeighbourSeconds * rate));
  for (int ch = 0; ch < channels; ++ch) {
    // The largest value over the channels counts, so a click in one channel is not averaged away.
    // Samples are scaled to -1 up to just under 1, so a jump can come close to 2, which the
    // message shows as nearly 200% of full scale.
    join.jump = std::max(join.jump, std::fabs(at(b, 0, ch) - at(a, aFrames - 1, ch)));
    for (std::size_t i = aFrames > near ? aFrames - near : 0; i + 1 < aFrames; ++i) {
      join.neighbourStep = std::max(join.neighbourStep, std::fabs(at(a, i + 1, ch) - at(a, i, ch)));
    }
    for (std::size_t i = 0; i + 1 < std::min(bFrames, near); ++i) {
      join.neighbourStep = std::max(join.neighbourStep, std::fabs(at(b, i + 1, ch) - at(b, i, ch)));
    }
  }
  // The level windows are shortened to what a short member has, while one frame is the least even
  // at a tiny rate.
  std::size_t window = std::max<std::size_t>(1, static_cast<std::size_t>(kJoinWindowSeconds * rate));
  std::size_t aCount = std::min(window, aFrames);
  std::size_t bCount = std::min(window, bFrames);
  double before = RmsDbfs(a.data(), aFrames - aCount, aCount, channels, -120.0);
  double after = RmsDbfs(b.data(), 0, bCount, channels, -120.0);
  // Silence is taken as -60 dBFS: a start from silence is a step of what is heard, not of digits.
  double beforeHeard = std::max(before, kSilentDbfs);
  double afterHeard = std::max(after, kSilentDbfs);
  // From -80 to -20 dBFS counts as a step of 40 dB and not 60, because the quiet side is raised to
  // -60 first. Two sides below -60 are both raised to it and give 0.
  join.levelStepDb = afterHeard - beforeHeard;
  // Both tests must hold. With limits 0.05 and 2, a jump of 0.30 beside steps of 0.04 is a click,
  // as it exceeds 0.08; beside steps of 0.20 it is not, because the sound itself moves about that
  // fast.
  join.click = join.jump >= options.clickJump && join.jump > options.clickRatio * join.neighbourStep;
  join.levelJump = std::fabs(join.levelStepDb) > options.levelStepDb && std::max(before, after) > kSilentDbfs;
  return join;
}

// Takes a copy because it sorts. An even count gives the mean of the middle two: -20, -16, -14 and
// -10 give -15. No values give NaN, and NaN must not be passed in, as it would break the ordering
// that std::sort relies on.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  if (n == 0) return kNoLoudness;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Declared ahead because CheckList uses it and its definition comes after.
std::string NameFromRoot(const std::string& path, const std::string& root);

// Walks the file's lines beside the members of the loaded list and explains each line that did not
// become a member. It then measures loudness and joins on the members really kept. The files it
// finds go into memberFiles, so that the caller can check them in their own right.
void CheckList(FileReport* report, const std::string& path, const Sample* list, const FileNames& names,
               const CheckOptions& options, std::vector<std::string>* memberFiles) {
  std::string tail;
  std::vector<ListEntry> entries = ReadListEntries(ReadBytes(path), &tail);
  // Resolves names from the play list's own folder. It serves to recognise names written relative
  // to the list, which the game looks for under its root.
  FileNames beside(fs::path(path).parent_path().string());
  report->kept = "refused";
  if (list == nullptr || list->kind != SAMPLE_DYNAMIC) {
    Add(report, "list-refused", Level::Error, "the plug-in could not read the play list: it plays nothing.");
    return;
  }
  report->rate = list->rate;
  report->channels = list->channels;
  report->bits = list->memberCount > 0 ? list->bits : 0;
  // A list with 0 channels got no format, so it cannot play. Its lines are still walked, because
  // the row of the first name should tell why.
  bool firstFailed = list->channels == 0;

  // Moves on when a line's record is the next member, so lines that were left out do not disturb
  // the match. This relies on the list keeping its members in line order.
  std::int32_t memberIndex = 0;  // into list->members, walked with the lines
  bool firstName = true;         // the next name is the list's first, which sets its format
  std::vector<std::int32_t> droppedLines;
  const Sample* first = list->memberCount > 0 ? list->members[0] : nullptr;
  std::string firstMemberName;
  for (const ListEntry& entry : entries) {
    if (entry.kind == ListEntry::TooLong) {
      Add(report, "list-line-too-long", Level::Error,
          "line " + std::to_string(entry.line) + " is " + std::to_string(entry.text.size()) +
              " characters, over 511: the plug-in skips it. Fix: move the file to a shorter path.");
      continue;
    }
    if (entry.kind == ListEntry::Indented) {
      std::size_t start = entry.text.find_first_not_of(" \t");
      if (start == std::string::npos) continue;  // only blanks
      std::string name = entry.text.substr(start);
      // An indented line is a comment to the plug-in, so it is mentioned just when it ends like a
      // sound file and may have been meant to play.
      if (EndsWithLower(TrimmedName(name), ".wav") || EndsWithLower(TrimmedName(name), ".ogg")) {
        Add(report, "list-line-ignored", Level::Warning,
            "line " + std::to_string(entry.line) + " begins with a space or a tab, so the plug-in ignores it as a comment: '" +
                Visible(name) + "' is not played. Fix: remove the blanks at the start of the line if it is meant to play.");
      }
      continue;
    }
    const std::string& name = entry.text;
    const std::string lineText = "line " + std::to_string(entry.line) + ": '" + Visible(name) + "'";
    // Looks the line up by its exact text, since loading the list has put its members into the
    // store under the names it used. The record shows whether the name loaded; resolved shows
    // whether a file exists for it.
    Sample* record = StoredSample(name);
    ResolvedName resolved = names.Resolve(name);
    if (!resolved.path.empty()) memberFiles->push_back(resolved.path);
    bool loaded = record != nullptr && record->channels != 0;
    // Added to the message of the first name alone, because that member gives the list its format
    // and its failure takes the others with it.
    std::string wholeList = firstFailed && firstName
                                ? " As the first member it leaves the list without a format: the whole play list fails to load and plays nothing."
                                : "";
    const bool isFirst = firstName;
    firstName = false;
    MemberReport member;
    member.line = entry.line;
    member.name = name;
    member.loudnessLufs = kNoLoudness;
    if (!loaded) {
      // No file answers to the name, so likely causes are tried in turn: the name without stray
      // blanks, then the list's own folder, then simply missing. A file found by either guess is
      // queued too, so its own faults show in the same run.
      if (resolved.path.empty()) {
        ResolvedName trimmed = names.Resolve(TrimmedName(name));
        ResolvedName local = beside.Resolve(name);
        if (HasStrayWhitespace(name) && !trimmed.path.empty()) {
          Add(report, "list-name-whitespace", Level::Error,
              lineText + " has a trailing space, a tab or a carriage return in the name, so the game looks for a file that "
              "does not exist (it plays nothing there)." + wholeList + " Fix: remove it from the line.");
          memberFiles->push_back(trimmed.path);
        } else if (!local.path.empty()) {
          Add(report, "list-relative-name", Level::Error,
              lineText + " is found only next to the play list; the game takes names from its root folder" +
                  (names.root().empty() ? std::string() : " ('" + names.root() + "')") + ", where there is no such file." +
                  wholeList + " Fix: write it as '" + NameFromRoot(local.path, names.root()) + "'.");
          memberFiles->push_back(local.path);
        } else {
          Add(report, "list-member-missing", Level::Error,
              lineText + " names no file under the root folder: it is left out." + wholeList +
                  " Fix: correct the name or add the file.");
        }
      } else {
        Add(report, "list-member-refused", Level::Error,
            lineText + " is refused by the plug-in (its own row tells why): it is left out." + wholeList +
                " Fix: repair the file (`velt-play fix` for WAV files).");
      }
      report->members.push_back(member);
      continue;
    }
    member.format = FormatText(record->rate, record->channels, record->bits);
    // The same record in the same place means the plug-in kept this line. Comparing pointers is
    // enough because the list and the store refer to the same records, and a name listed twice
    // uses up one place for each line.
    if (memberIndex < list->memberCount && list->members[memberIndex] == record) {
      member.inList = true;
      ++memberIndex;
      if (firstMemberName.empty()) firstMemberName = name;
      if (resolved.caseDiffers) {
        Add(report, "list-name-case", Level::Warning,
            lineText + " is spelled '" + resolved.onDisk + "' on disk: Windows finds it, a case-sensitive file system "
            "(or an archive the game reads with exact names) does not. Fix: write the name as on disk.");
      }
      if (HasStrayWhitespace(name)) {
        Add(report, "list-name-whitespace", Level::Warning,
            lineText + " ends in a space or holds a tab, and a file of exactly that name exists: it plays, but the name is "
            "easy to break. Fix: rename the file and the line.");
      }
    } else if (memberIndex >= kMaxMembers) {
      // The sound loaded, but the 64 places are taken. The lines are collected for one message
      // after the loop instead of one each.
      droppedLines.push_back(entry.line);
    } else if (!firstFailed && first != nullptr && !isFirst) {
      // The sound loaded and there was room for it, yet it is not the next member: what remains is
      // a format other than the first member's. The first name itself is excluded because it sets
      // that format.
      Add(report, "list-member-format", Level::Error,
          lineText + " is " + member.format + " but the first member ('" + firstMemberName + "') is " +
              FormatText(first->rate, first->channels, first->bits) +
              ": the plug-in leaves it out (\"Sample format differs from the first play list sample\"). Fix: convert "
              "it to the first member's format (sox IN.wav -b 16 -r " + std::to_string(first->rate) + " -c " +
              std::to_string(first->channels) + " OUT.wav), or start the list with a member of the format meant.");
    }
    report->members.push_back(member);
  }
  if (!droppedLines.empty()) {
    // With 64 members kept and 6 loadable names after them, the message says 70. Names that failed
    // to load are not part of this figure.
    Add(report, "list-too-many", Level::Error,
        "it names " + std::to_string(kMaxMembers + static_cast<std::int32_t>(droppedLines.size())) +
            " members; the plug-in keeps the first 64 and drops the rest without a word (from line " +
            std::to_string(droppedLines.front()) + " on). Fix: split it into two play lists.");
  }
  std::string tailText;
  // A remainder made of line ends and blanks is normal, such as the LF of a final CR LF, and is
  // not worth a message.
  for (char c : tail) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') tailText += c;
  }
  if (!tailText.empty()) {
    Add(report, "list-tail-ignored", Level::Warning,
        "the file ends in '" + Visible(tail) + "', 4 bytes or fewer after the last line end: the plug-in does not read "
        "them. Fix: remove them, or end the list with the full name.");
  }
  // Without a format there is nothing to measure, so kept stays "refused" and neither joins nor
  // loudness are reported.
  if (firstFailed) return;
  report->kept = "list of " + std::to_string(list->memberCount);
  if (list->memberCount == 0) {
    Add(report, "list-empty", Level::Error,
        "it has no member: the play list loads but plays nothing. Fix: name at least one sound file in it, each on a "
        "line of its own that does not begin with a blank.");
    return;
  }

  // The members' audio, their loudness, and every join in play order (the last back to the first).
  std::map<const Sample*, std::vector<std::int16_t>> pcm;
  const int channels = std::max(1, list->channels);
  std::vector<const Sample*> order(list->members, list->members + list->memberCount);
  for (const Sample* member : order) {
    // Keyed by record, so a member that appears several times in the list is copied or decoded
    // once.
    if (pcm.count(member) == 0) pcm[member] = MemberPcm(member);
  }
  std::vector<double> loudness;
  std::size_t reportIndex = 0;
  for (std::int32_t i = 0; i < list->memberCount; ++i) {
    const std::vector<std::int16_t>& audio = pcm[order[static_cast<std::size_t>(i)]];
    double frames = static_cast<double>(audio.size() / static_cast<std::size_t>(channels));
    double lufs = IntegratedLoudness(audio.data(), audio.size() / static_cast<std::size_t>(channels), channels, list->rate);
    report->seconds += frames / std::max(1, list->rate);
    while (reportIndex < report->members.size() && !report->members[reportIndex].inList) ++reportIndex;
    // Rows of left-out lines have been stepped over, so member i meets the i-th row that is in the
    // list. The bound matters because there may be fewer such rows than members.
    if (reportIndex < report->members.size()) {
      report->members[reportIndex].seconds = frames / std::max(1, list->rate);
      report->members[reportIndex].loudnessLufs = lufs;
      ++reportIndex;
    }
    // Members without a finite loudness, such as silent ones, stay out of the median; NaN would
    // also upset the sorting there.
    if (std::isfinite(lufs)) loudness.push_back(lufs);
  }
  std::vector<const MemberReport*> inList;
  // These are pointers into report->members, so no row may be added to it from here on; growing
  // the vector would leave them dangling.
  for (const MemberReport& m : report->members) {
    if (m.inList) inList.push_back(&m);
  }
  double median = Median(loudness);
  report->loudnessLufs = median;
  // A single measured member is its own median and cannot stand out from it.
  if (loudness.size() >= 2) {
    for (const MemberReport* m : inList) {
      if (!std::isfinite(m->loudnessLufs)) continue;
      // With members at -20, -16 and -14 LUFS the median is -16. At a limit of 3 the first is
      // reported, as off is -4: 4.0 LU quieter, to be changed by 4.0 dB. The third, 2 LU louder,
      // passes.
      double off = m->loudnessLufs - median;
      if (std::fabs(off) > options.loudnessLu) {
        Add(report, "list-loudness", Level::Warning,
            "line " + std::to_string(m->line) + ": '" + Visible(m->name) + "' is " + Fixed(m->loudnessLufs, 1) +
                " LUFS, " + Fixed(std::fabs(off), 1) + " LU " + (off > 0 ? "louder" : "quieter") + " than the list's median (" +
                Fixed(median, 1) + " LUFS): it stands out as the list plays. Fix: change its gain by " + Fixed(-off, 1) + " dB.");
      }
    }
  }
  // The report's rows may be fewer than the list's members (a line the reader took that the row
  // scan did not), so a join falls back to the member's own name.
  auto memberName = [&](std::int32_t i) -> std::string {
    if (static_cast<std::size_t>(i) < inList.size()) return inList[static_cast<std::size_t>(i)]->name;
    const Sample* member = order[static_cast<std::size_t>(i)];
    return member != nullptr && member->name != nullptr ? member->name : "";
  };
  for (std::int32_t i = 0; i < list->memberCount; ++i) {
    // Wraps from the last member to the first, as the list repeats. Three members give three
    // joins, and a single one is measured against its own start.
    std::int32_t next = (i + 1) % list->memberCount;
    JoinReport join = MeasureJoin(pcm[order[static_cast<std::size_t>(i)]], pcm[order[static_cast<std::size_t>(next)]],
                                  channels, list->rate, options);
    join.from = i;
    join.to = next;
    report->joins.push_back(join);
    std::string where = "the join from '" + Visible(memberName(i)) + "' to '" + Visible(memberName(next)) + "'" +
                        (next == 0 ? " (the list repeating)" : "");
    if (join.click) {
      Add(report, "join-click", Level::Warning,
          where + " jumps by " + Fixed(join.jump * 100.0, 1) + "% of full scale from one frame to the next, " +
              Fixed(join.neighbourStep > 0 ? join.jump / join.neighbourStep : 0.0, 1) +
              " times the largest step near it: a likely click. Fix: end and start the members at a zero crossing, or "
              "with a few milliseconds of fade.");
    }
    if (join.levelJump) {
      Add(report, "join-level", Level::Warning,
          where + " changes the level by " + Fixed(join.levelStepDb, 1) + " dB (RMS of 50 ms on each side): a level jump. "
          "Fix: match the members' levels at their ends and starts.");
    }
  }
}

std::string GameName(const fs::path& file, const std::string& root);

// The name the game would need for a file found elsewhere.
std::string NameFromRoot(const std::string& path, const std::string& root) { return GameName(fs::path(path), root); }

// Works on the path text, so the file need not exist and symbolic links are not followed. With
// root "game", "game/sound/a.wav" becomes "sound/a.wav", with forward slashes on Windows too. An
// empty root stands for the current folder.
std::string GameName(const fs::path& file, const std::string& root) {
  std::error_code ec;
  fs::path base = fs::absolute(root.empty() ? fs::path(".") : fs::path(root), ec).lexically_normal();
  fs::path full = fs::absolute(file, ec).lexically_normal();
  fs::path relative = full.lexically_relative(base);
  // The file is outside the root, or on another drive, where no relative path exists; the full
  // path is used then.
  if (relative.empty() || *relative.begin() == "..") return full.generic_string();
  return relative.generic_string();
}

// Filters what a folder walk picks up. Files named directly on the command line do not pass
// through here.
bool IsContent(const fs::path& file) {
  std::string ext = Lower(file.extension().string());
  return ext == ".wav" || ext == ".ogg" || ext == ".mpl";
}

}  // namespace

bool FileReport::HasErrors() const {
  for (const Problem& p : problems) {
    if (p.level == Level::Error) return true;
  }
  return false;
}

bool FileReport::HasWarnings() const {
  for (const Problem& p : problems) {
    if (p.level == Level::Warning) return true;
  }
  return false;
}

// One error outweighs the warnings beside it, so a file with both is an error.
const char* FileReport::Verdict() const { return HasErrors() ? "error" : HasWarnings() ? "warning" : "ok"; }

// Reports come in queue order: the given paths first, then play-list members as they are
// discovered. A path that is neither a folder nor a regular file goes to missingPaths and gets no
// report.
std::vector<FileReport> CheckPaths(const std::vector<std::string>& paths, const CheckOptions& options,
                                   std::vector<std::string>* missingPaths) {
  std::vector<std::string> queue;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<std::string> found;
      // The overloads with an error code do not throw. A failure ends the walk of this folder, and
      // the files found up to then are still checked.
      for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && IsContent(it->path())) found.push_back(it->path().string());
      }
      // The order of a directory walk is unspecified; sorting keeps the report the same from run
      // to run.
      std::sort(found.begin(), found.end());
      queue.insert(queue.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(path, ec)) {
      queue.push_back(path);
    } else {
      missingPaths->push_back(path);
    }
  }

  std::vector<FileReport> reports;
  std::set<std::string> seen;
  const FileNames names(options.root);
  // Loops by index because checking a play list appends its members to the queue, which can
  // invalidate iterators.
  for (std::size_t next = 0; next < queue.size(); ++next) {
    std::error_code ec;
    std::string key = fs::weakly_canonical(queue[next], ec).string();
    // Checks a file once, however often it is named or listed. This also ends the loop when play
    // lists lead back to each other. If no canonical path can be made, the path as written serves
    // as the key.
    if (!seen.insert(key.empty() ? queue[next] : key).second) continue;
    // A copy and not a reference: the insert for a play list further down may move the queue's
    // storage while path is in use.
    const std::string path = queue[next];
    FileReport report;
    report.file = GameName(path, options.root);
    report.loudnessLufs = kNoLoudness;
    // A file named directly with another extension is treated as a WAV, and its check then says
    // what it really is.
    report.kind = EndsWithLower(path, ".mpl") ? "list" : EndsWithLower(path, ".ogg") ? "ogg" : "wav";

    // A session of its own per file, so each loads as it would on its own: a name shared with
    // another file would otherwise come back from the store as that one's record.
    SessionConfig config;
    config.root = options.root;
    config.outputRate = options.outputRate;
    config.messages = nullptr;
    std::string error;
    std::unique_ptr<HostSession> session = HostSession::Start(config, &error);
    // A failed start becomes an error in this file's report, so the run goes on and still exits
    // with a failure.
    if (!session) {
      Add(&report, "check-no-audio", Level::Error, "the plug-in could not start: " + error);
      reports.push_back(report);
      continue;
    }
    // Loaded under its name from the root, as the game would ask for it. The sample is used while
    // session lives, which is until the end of this round.
    LoadedSound* sound = session->Load("checked", report.file, velt_host::SoundSettings());
    Sample* sample = sound != nullptr && sound->hostSound != nullptr ? sound->hostSound->sample : nullptr;
    // Play lists fill in these figures themselves, since their length is the sum over the members.
    // A refused WAV has them replaced by those of its header.
    if (sample != nullptr && sample->kind != SAMPLE_DYNAMIC) {
      report.rate = sample->rate;
      report.channels = sample->channels;
      report.bits = sample->bits;
      report.seconds = sound->hostSound->duration;
    }
    if (report.kind == "list") {
      std::vector<std::string> members;
      CheckList(&report, path, sample, session->names(), options, &members);
      // Members join the end of the queue and get a row each, even when they lie outside the paths
      // given.
      queue.insert(queue.end(), members.begin(), members.end());
    } else if (report.kind == "ogg") {
      CheckOgg(&report, path, sample, options);
    } else {
      CheckWav(&report, path, sample);
    }
    reports.push_back(report);
  }
  return reports;
}

// Prints a table with one row per file, then the problems, then the totals. Column widths need the
// complete set of rows, so these are built before anything is written.
std::string FormatTable(const std::vector<FileReport>& reports) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"FILE", "KIND", "RATE", "CH", "BITS", "SECONDS", "KEPT", "MEMORY", "LUFS", "VERDICT"});
  for (const FileReport& r : reports) {
    rows.push_back({r.file, r.kind, r.rate > 0 ? std::to_string(r.rate) : "-", r.channels > 0 ? std::to_string(r.channels) : "-",
                    r.bits > 0 ? std::to_string(r.bits) : "-", Fixed(r.seconds, 2), r.kept,
                    r.memoryBytes > 0 ? Kib(r.memoryBytes) : "-", std::isfinite(r.loudnessLufs) ? Fixed(r.loudnessLufs, 1) : "-",
                    r.Verdict()});
  }
  // The heading row is always there, so rows[0] exists even without reports and a column is at
  // least as wide as its title. That is also why the padding computed from these widths cannot go
  // below zero.
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::ostringstream out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Columns 2 to 5 are rate, channels, bits and seconds, set to the right so that digits line
      // up. The last column gets no padding, which avoids blanks at the line ends.
      bool numeric = i >= 2 && i <= 5;
      std::string cell = row[i];
      std::string pad(widths[i] - cell.size(), ' ');
      line += numeric ? pad + cell : cell + (i + 1 < row.size() ? pad : "");
      if (i + 1 < row.size()) line += "  ";
    }
    out << line << "\n";
  }
  std::int32_t errors = 0;
  std::int32_t warnings = 0;
  bool header = false;
  for (const FileReport& r : reports) {
    for (const Problem& p : r.problems) {
      // The empty line that sets the problems off is written with the first of them, so a run
      // without problems has no stray gap.
      if (!header) {
        out << "\n";
        header = true;
      }
      (p.level == Level::Error ? errors : warnings) += 1;
      out << r.file << ": " << (p.level == Level::Error ? "error" : "warning") << " " << p.code << ": " << p.message << "\n";
    }
  }
  out << "\n" << reports.size() << " file" << (reports.size() == 1 ? "" : "s") << " checked: " << errors << " error"
      << (errors == 1 ? "" : "s") << ", " << warnings << " warning" << (warnings == 1 ? "" : "s") << "\n";
  return out.str();
}

namespace {

// Returns the text quoted and in plain ASCII. Reading the bytes as unsigned matters: a signed byte
// above 127 would be negative, fall under the c < 0x20 test and print as eight hex digits.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Bytes of names are not always UTF-8: each is written as its own code point.
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", c);
          out += code;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// JSON has no NaN or infinity, so an unmeasured value is written as null and the output stays
// parseable.
std::string JsonNumber(double value, int decimals) { return std::isfinite(value) ? Fixed(value, decimals) : "null"; }

}  // namespace

// Writes the reports with the same contents as the table plus members and joins. Separators go in
// front of each element but the first, and the totals are counted on the way, which is why they
// stand at the end.
std::string FormatJson(const std::vector<FileReport>& reports) {
  std::ostringstream out;
  std::int32_t errors = 0;
  std::int32_t warnings = 0;
  out << "{\n  \"files\": [";
  for (std::size_t f = 0; f < reports.size(); ++f) {
    const FileReport& r = reports[f];
    out << (f == 0 ? "\n" : ",\n") << "    {\"file\": " << JsonString(r.file) << ", \"kind\": " << JsonString(r.kind)
        << ", \"rate\": " << r.rate << ", \"channels\": " << r.channels << ", \"bits\": " << r.bits
        << ", \"seconds\": " << JsonNumber(r.seconds, 3) << ", \"kept\": " << JsonString(r.kept)
        << ", \"memory_bytes\": " << r.memoryBytes << ", \"loudness_lufs\": " << JsonNumber(r.loudnessLufs, 2)
        << ", \"verdict\": " << JsonString(r.Verdict()) << ",\n     \"problems\": [";
    for (std::size_t i = 0; i < r.problems.size(); ++i) {
      const Problem& p = r.problems[i];
      (p.level == Level::Error ? errors : warnings) += 1;
      out << (i == 0 ? "" : ", ") << "{\"code\": " << JsonString(p.code) << ", \"level\": "
          << JsonString(p.level == Level::Error ? "error" : "warning") << ", \"message\": " << JsonString(p.message) << "}";
    }
    out << "]";
    // Members and joins appear for play lists alone, but there even when empty, so a reader can
    // count on both keys for that kind.
    if (r.kind == "list") {
      out << ",\n     \"members\": [";
      for (std::size_t i = 0; i < r.members.size(); ++i) {
        const MemberReport& m = r.members[i];
        out << (i == 0 ? "" : ", ") << "{\"line\": " << m.line << ", \"name\": " << JsonString(m.name)
            << ", \"in_list\": " << (m.inList ? "true" : "false") << ", \"format\": " << JsonString(m.format)
            << ", \"seconds\": " << JsonNumber(m.seconds, 3) << ", \"loudness_lufs\": " << JsonNumber(m.loudnessLufs, 2) << "}";
      }
      out << "],\n     \"joins\": [";
      for (std::size_t i = 0; i < r.joins.size(); ++i) {
        const JoinReport& j = r.joins[i];
        out << (i == 0 ? "" : ", ") << "{\"from\": " << j.from << ", \"to\": " << j.to << ", \"jump\": " << JsonNumber(j.jump, 4)
            << ", \"neighbour_step\": " << JsonNumber(j.neighbourStep, 4) << ", \"level_step_db\": " << JsonNumber(j.levelStepDb, 2)
            << ", \"click\": " << (j.click ? "true" : "false") << ", \"level_jump\": " << (j.levelJump ? "true" : "false") << "}";
      }
      out << "]";
    }
    out << "}";
  }
  out << "\n  ],\n  \"errors\": " << errors << ",\n  \"warnings\": " << warnings << "\n}\n";
  return out.str();
}

// The defaults and exit statuses are repeated here as text, so a change to CheckOptions or
// RunCheck has to be made here too.
std::string CheckUsage() {
  return "usage: velt-play check [options] PATH...\n"
         "Loads every .wav, .ogg and .mpl under the PATHs (files or folders, recursively) through the plug-in as the\n"
         "game loads it, prints what each is and how it is kept, and every problem with a code, what happens in the\n"
         "game and how to fix it. Exit status 0: no errors; 1: errors (or warnings with --strict); 2: usage error.\n"
         "\n"
         "  --root DIR             names are resolved from DIR, as the game resolves them (default: the current folder)\n"
         "  --json                 the report as JSON\n"
         "  --strict               warnings fail too\n"
         "  --max-decoded-kib N    an Ogg decoded at load into more than N KiB is flagged (default 128)\n"
         "  --click-jump F         a join's jump from F of full scale up may click (default 0.05)...\n"
         "  --click-ratio R        ...when R times the largest step between neighbouring frames near it (default 2)\n"
         "  --level-step-db DB     a join's RMS level step over DB dB is flagged (default 6)\n"
         "  --loudness-lu LU       a member this far from the list's median loudness is flagged (default 3)\n";
}

// Settles the arguments before a file is loaded: a bad option or a missing path ends with a usage
// error, and nothing is checked. Problems in the content come out through the report and the exit
// status.
int RunCheck(const std::vector<std::string>& args) {
  CheckOptions options;
  std::vector<std::string> paths;
  bool json = false;
  bool strict = false;
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velt-play check: %s\n%s", message.c_str(), "run `velt-play check --help` for the options\n");
    return kExitUsage;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument and moves i past it, so the loop does not read it as an option.
    // Whatever stands there is taken: in "--root --json" the folder is "--json". It fails just
    // when the arguments are used up.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string text;
    double number = 0.0;
    std::int32_t whole = 0;
    // Ends the run as soon as it is reached, so arguments after it are not looked at, while a bad
    // one before it has already ended in a usage error.
    if (arg == "--help" || arg == "-h") {
      std::fputs(CheckUsage().c_str(), stdout);
      return kExitDone;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--strict") {
      strict = true;
    } else if (arg == "--root") {
      if (!value(&options.root)) return usage("--root needs a folder");
    } else if (arg == "--max-decoded-kib") {
      // The order of the tests matters: whole is read after the parse has succeeded. Zero is
      // refused along with negative sizes.
      if (!value(&text) || !ParseInt32(text, &whole) || whole < 1) return usage("--max-decoded-kib needs a whole number of KiB from 1");
      options.maxDecodedKib = whole;
    } else if (arg == "--click-jump" || arg == "--click-ratio" || arg == "--level-step-db" || arg == "--loudness-lu") {
      // These four share one rule, a number above 0, and differ just in the field that receives
      // it.
      if (!value(&text) || !ParseDouble(text, &number) || number <= 0.0) return usage(arg + " needs a number above 0");
      if (arg == "--click-jump") options.clickJump = number;
      if (arg == "--click-ratio") options.clickRatio = number;
      if (arg == "--level-step-db") options.levelStepDb = number;
      if (arg == "--loudness-lu") options.loudnessLu = number;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not come here, as the test asks for more than one character; it is taken
      // as a path.
      return usage("unknown option '" + arg + "'");
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) return usage("name at least one file or folder to check");
  std::error_code ec;
  if (!options.root.empty() && !fs::is_directory(options.root, ec)) return usage("--root '" + options.root + "' is not a folder");
  for (const std::string& path : paths) {
    // Tested up front, so a mistyped path stops the run instead of being noticed after a long
    // check.
    if (!fs::exists(path, ec)) return usage("no such file or folder: '" + path + "'");
  }
  std::vector<std::string> missing;
  std::vector<FileReport> reports = CheckPaths(paths, options, &missing);
  std::fputs((json ? FormatJson(reports) : FormatTable(reports)).c_str(), stdout);
  bool failed = false;
  // Looks at the reports and not at the printed text, so both output forms give the same status.
  // With --strict, one warning is enough to fail.
  for (const FileReport& r : reports) failed = failed || r.HasErrors() || (strict && r.HasWarnings());
  return failed ? kExitContent : kExitDone;
}

}  // namespace velt_play
