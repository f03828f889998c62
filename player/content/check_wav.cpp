/*
 * Judges one WAV by setting three readings of it side by side: the chunk layout in its header,
 * what a general audio reader finds, and the sample the plug-in loaded. CheckWav picks the repair
 * advice first. A refused file then gets a single error, worded by RefusalReasons and WhatItIs,
 * and the check ends there. For a loaded file it records what the plug-in keeps and adds a problem
 * for each disagreement it finds; those tests do not exclude one another, so one file can gather
 * several problems, even under the same code. Results go into the caller's FileReport.
 */
#include "player/content/check_parts.h"
#include "host/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "player/content/loudness.h"
#include "player/content/wav_info.h"

namespace velt_play {
namespace checks {
namespace {

constexpr std::int64_t kMaxHostBytes = 0x7FFFFFFF;  // the host hands the plug-in file sizes as signed 32-bit

// Why the plug-in's reader turned the file down, read from its header: every reason, in the order
// that decides what to do (channels to mix down first, then the encoding, the width, where and how
// long the format chunk is, what is missing), and the code of the first.
std::string RefusalReasons(const WavLayout& w, const std::string& file, std::string* code) {
  struct Reason {
    const char* code;
    std::string text;
  };
  // Reasons are added in order of importance, since the code of the first one becomes the
  // problem's code and the rest appear only in the text.
  std::vector<Reason> reasons;
  // Both the RIFF tag and the WAVE mark are needed. A RIFF file of another kind goes to the "not
  // WAV" reason below, and its format fields are not judged.
  const bool riff = w.container == "RIFF" && w.wave;
  if (!EndsWithLower(file, ".wav")) {
    const std::string ending = velt_host::PathOf(file).extension().u8string();
    reasons.push_back({"file-extension", "the game hands a name ending in '" + ending + "' to its WAV reader (Ogg Vorbis goes to "
                                         "its Ogg loader only under '.ogg', a play list only under '.mpl')"});
  }
  // The limit itself still passes: 2147483647 bytes is accepted here, one byte more is not.
  if (w.fileBytes > kMaxHostBytes) {
    reasons.push_back({"wav-refused", "the file is " + Fixed(static_cast<double>(w.fileBytes) / (1024.0 * 1024.0 * 1024.0), 2) +
                                          " GiB, over the 2 GiB the host's 32-bit file sizes can tell"});
  }
  if (w.container == "RIFX") {
    reasons.push_back({"wav-rifx", "it is RIFX, a big-endian WAV"});
  } else if (!riff) {
    // The RIFF tag, the size and the WAVE mark take 12 bytes together, so a shorter file has no
    // full signature to quote and is called truncated instead.
    if (w.fileBytes < 12) {
      reasons.push_back({"wav-truncated", "the file is " + std::to_string(w.fileBytes) + " bytes, shorter than a 44-byte header"});
    } else {
      reasons.push_back({"wav-not-wav", "it does not start as a RIFF WAVE file (it starts with '" + w.container + "')"});
    }
  } else {
    // These tests are separate ifs, so the reasons add up. A 6-channel, 24-bit PCM file with an
    // ordinary header gives both the channel and the bit reason, under the code wav-channels. They
    // depend on hasFormat because without a format chunk the fields hold nothing read from the
    // file.
    if (w.hasFormat && w.channels > 2) {
      reasons.push_back({"wav-channels", "it has " + std::to_string(w.channels) + " channels, and the engine plays mono and stereo only"});
    }
    if (w.hasFormat && w.channels == 0) reasons.push_back({"wav-channels", "its format says 0 channels"});
    // Tag 1 is plain PCM. Tag 0xFFFE is the extensible format, whose real encoding lies in the
    // sub-format, so both names are told.
    if (w.hasFormat && w.formatTag != 1) {
      std::string inner = w.formatTag == 0xFFFE ? " holding " + FormatTagName(w.subFormat) : "";
      reasons.push_back({"wav-not-pcm", "its samples are " + FormatTagName(w.formatTag) + inner + ", not plain PCM"});
    }
    if (w.hasFormat && w.bits != 16) reasons.push_back({"wav-bits", "it is " + std::to_string(w.bits) + "-bit, not 16-bit"});
    // The RIFF header fills bytes 0 to 11, so the first chunk in the list is the one at byte 12.
    if (!w.chunks.empty() && w.chunks.front().tag != "fmt ") {
      reasons.push_back({"wav-refused", "the plug-in reads the format chunk at byte 12, right after the RIFF header, where this "
                                           "file has a '" + w.chunks.front().tag + "' chunk"});
    }
    if (w.hasFormat && w.formatChunkBytes != 16) {
      std::string what = w.formatChunkBytes == 18 ? " (a WAVEFORMATEX with its extra size field)"
                         : w.formatChunkBytes == 40 ? " (WAVE_FORMAT_EXTENSIBLE)" : "";
      reasons.push_back({"wav-format-chunk", "its format chunk is " + std::to_string(w.formatChunkBytes) + " bytes long, not 16" + what});
    }
    if (!w.hasFormat) reasons.push_back({"wav-truncated", "it has no format chunk before its data"});
    // At most one of these three is given. A chunk that runs past the end already explains why no
    // data was found, so it replaces the missing data reason.
    if (w.dataOffset < 0 && !w.chunksRunOff) {
      reasons.push_back({"wav-truncated", "it has no data chunk (the file is " + std::to_string(w.fileBytes) + " bytes)"});
    } else if (w.chunksRunOff) {
      reasons.push_back({"wav-truncated", "a chunk before the data runs past the end of the file"});
    } else if (w.fileBytes < 44) {
      reasons.push_back({"wav-truncated", "the file is " + std::to_string(w.fileBytes) + " bytes, shorter than a 44-byte header"});
    }
  }
  // The caller needs a reason and front() below needs an element, so a refusal the header does not
  // explain gets one here.
  if (reasons.empty()) {
    std::int64_t before = 0;
    // Counts the chunks in front of the data other than the format chunk. With 64 of them the
    // general wording is used; from 65 on the count is named as the cause.
    for (const WavChunk& chunk : w.chunks) before += chunk.tag != "fmt " && chunk.tag != "data" && chunk.offset < w.dataOffset ? 1 : 0;
    reasons.push_back({"wav-refused", before > 64 ? "it has " + std::to_string(before) +
                                                       " chunks before its data, and the plug-in looks past 64 at most"
                                                 : std::string("its chunks could not be followed to the data")});
  }
  *code = reasons.front().code;
  std::string text;
  for (std::size_t i = 0; i < reasons.size(); ++i) text += (i == 0 ? "" : "; ") + reasons[i].text;
  return text;
}

}  // namespace

// A sox remix that makes stereo of any count of channels: odd ones left, even ones right.
std::string StereoRemix(std::int32_t channels) {
  if (channels > 8) return "remix 1 2";  // the first two; a longer list would not read
  std::string left;
  std::string right;
  // The first channel on each side gets no comma. Six channels give "remix 1,3,5 2,4,6", where sox
  // mixes each comma list into one output channel. With one channel the right side would be empty;
  // the callers here pass more than two.
  for (std::int32_t c = 1; c <= channels; ++c) (c % 2 == 1 ? left : right) += (c <= 2 ? "" : ",") + std::to_string(c);
  return "remix " + left + " " + right;
}

std::string WhatItIs(const SoundFileAudio& audio, const WavLayout* layout) {
  if (!audio.opened) return std::string(audio.reader) + " cannot read it either (" + audio.error + ")";
  std::string shape = audio.channels == 1 ? "mono" : audio.channels == 2 ? "stereo" : std::to_string(audio.channels) + " channels";
  // A rate of 0 would divide by zero, so the length is then told as 0 seconds.
  std::string text = std::string(audio.reader) + " reads it as " + audio.description + ", " + std::to_string(audio.rate) + " Hz " + shape + ", " +
                     Seconds(audio.rate > 0 ? static_cast<double>(audio.frames) / audio.rate : 0.0);
  (void)layout;
  return text;
}

// Fills report for the WAV at path. A null sample, or one with 0 channels, means that the plug-in
// refused the file.
void CheckWav(FileReport* report, const std::string& path, const Sample* sample) {
  WavLayout layout;
  std::string error;
  ReadWavLayout(path, &layout, &error);
  // Past what the host can open the audio is not decoded to count it: nothing of it loads.
  SoundFileAudio audio = ReadSoundFile(path, layout.fileBytes > kMaxHostBytes ? AudioRead::Header : AudioRead::CountFrames);
  const bool hasAudio = audio.opened && audio.frames > 0 && layout.dataOffset >= 0;
  // An empty chunk list counts as format first, so the advice does not speak of a wrong chunk
  // order where no chunk was seen.
  const bool fmtFirst = layout.chunks.empty() || layout.chunks.front().tag == "fmt ";
  std::string fix;
  const std::filesystem::path name = velt_host::PathOf(path);
  // The first case that fits decides the advice, so the order matters. Ogg Vorbis under another
  // ending needs only a new name (door.wav becomes door.ogg), so it comes before the cases that
  // convert. Size comes before channels, because a file over the limit cannot be opened by the
  // host whatever its channel count.
  if (audio.isOggVorbis && !EndsWithLower(path, ".ogg")) {
    fix = " Fix: rename it to '" + name.stem().u8string() + ".ogg' (and the names that refer to it): it is Ogg Vorbis, which "
          "the plug-in plays under that ending, kept small.";
  } else if (layout.fileBytes > kMaxHostBytes) {
    fix = " Fix: split it, or lower its rate or make it mono, to under 2 GiB; an Ogg Vorbis of it is far smaller.";
  } else if (hasAudio && audio.channels > 2) {
    // The mix-down has to come first because `velt-play fix` itself turns down more than two
    // channels.
    fix = " Fix: mix it down to stereo (sox IN.wav -b 16 OUT.wav " + StereoRemix(audio.channels) + "), then run `velt-play fix` on the result.";
  } else if (hasAudio && audio.channels >= 1) {
    fix = fmtFirst ? " Fix: `velt-play fix` converts it to a 16-bit PCM WAV the plug-in plays."
                   : " Fix: `velt-play fix` writes the format chunk first, in a 16-bit PCM WAV the plug-in plays.";
  } else if (layout.dataOffset < 0 && layout.container == "RIFF") {
    fix = " Fix: export it again: it holds no sound data to convert.";
  } else {
    fix = " Fix: export it again as a 16-bit PCM WAV, mono or stereo.";
  }

  if (sample == nullptr || sample->channels == 0) {
    std::string code;
    std::string reasons = RefusalReasons(layout, path, &code);
    report->kept = "refused";
    // With no sample to ask, the format shown is what the header claims.
    report->rate = layout.sampleRate;
    report->channels = layout.channels;
    report->bits = layout.bits;
    if (audio.opened) report->seconds = audio.rate > 0 ? static_cast<double>(audio.frames) / audio.rate : 0.0;
    Add(report, code.c_str(), Level::Error,
        "the plug-in refuses it (" + reasons + "); " + WhatItIs(audio, &layout) +
            ". In the game the sound fails to load and plays nothing." + fix);
    // Everything below reads through sample, which may be null here.
    return;
  }

  // Bytes per frame as the plug-in holds them: 16-bit stereo is 2 * (16 / 8) = 4, so 176400 bytes
  // are 44100 frames. A width under 8 bits comes to 0, which the next line guards against.
  const std::int32_t frameBytes = sample->channels * (sample->bits / 8);
  const std::int64_t pluginFrames = frameBytes > 0 ? sample->dataBytes / frameBytes : 0;
  const std::int16_t* pluginSamples = reinterpret_cast<const std::int16_t*>(sample->data);
  report->kept = "PCM";
  report->memoryBytes = sample->dataBytes;
  // The data is read as 16-bit samples only after the width is known to be 16; other widths, more
  // than two channels or no frames give kNoLoudness.
  report->loudnessLufs = sample->channels <= 2 && sample->bits == 16 && pluginFrames > 0
                             ? IntegratedLoudness(pluginSamples, static_cast<std::size_t>(pluginFrames), sample->channels, sample->rate)
                             : kNoLoudness;

  // Unlike a refusal this does not return, so the header and length tests below still run for the
  // file.
  if (sample->channels > 2) {
    Add(report, "wav-channels", Level::Error,
        "it has " + std::to_string(sample->channels) + " channels: the plug-in loads it, but the engine has channels for "
        "mono and stereo only, so it never plays (velt-play's render refuses it too). Fix: mix it down to stereo (sox IN.wav "
        "-b 16 OUT.wav " + StereoRemix(sample->channels) + "), then run `velt-play fix` on the result.");
  }
  // In a consistent PCM header the bytes per second are the rate times the frame size: 44100 Hz in
  // 16-bit stereo gives 176400. A mismatch shows up here as two different rates.
  if (layout.hasFormat && static_cast<std::int64_t>(layout.sampleRate) != sample->rate) {
    Add(report, "wav-rate", Level::Error,
        "the plug-in plays it at " + std::to_string(sample->rate) + " Hz, worked out from the header's bytes per second (" +
            std::to_string(layout.bytesPerSecond) + "), but the header's sample rate says " +
            std::to_string(layout.sampleRate) + " Hz: it plays at the wrong speed and pitch. Fix: `velt-play fix` "
            "writes a header whose fields agree.");
  }
  if (layout.dataOffset >= 0 && layout.blockAlign > 0) {
    // The declared size can reach past the end of the file, so only bytes that are really there
    // are counted. 1003 bytes in 4-byte frames leave 1003 % 4 = 3 over.
    std::int64_t held = std::min<std::int64_t>(layout.dataChunkBytes, layout.fileBytes - layout.dataOffset);
    std::int64_t part = held % layout.blockAlign;
    if (part != 0) {
      Add(report, "wav-partial-frame", Level::Note,
          "its data is " + std::to_string(held) + " bytes, not a whole number of " + std::to_string(layout.blockAlign) +
              "-byte frames: si_velt drops the last " + std::to_string(part) + (part == 1 ? " byte" : " bytes") +
              ", but a reader that keeps them "
              "shifts whatever plays after this sound in a play list or a loop (channels swapped or loud noise). "
              "Fix: `velt-play fix` drops the partial frame.");
    }
  }

  // How much the plug-in plays against what the file holds, as libsndfile reads it.
  if (audio.opened && audio.channels == sample->channels) {
    // Frame counts can be compared only because the channel counts are equal; with different ones
    // a frame would not mean the same thing on both sides.
    if (pluginFrames > audio.frames) {
      Add(report, "wav-data-size", Level::Error,
          "the plug-in plays " + Seconds(static_cast<double>(pluginFrames - audio.frames) / sample->rate) +
              " more than the audio libsndfile finds: bytes that are not sound play as noise at its end. Fix: `velt-play fix`.");
    } else if (pluginFrames < audio.frames) {
      // Hearing nothing at all is an error, hearing part of the sound a warning. The two lengths
      // are worked out at their own rates, which may differ.
      Add(report, "wav-data-size", pluginFrames == 0 ? Level::Error : Level::Warning,
          "its data chunk says " + std::to_string(layout.dataChunkBytes) + " bytes, so the plug-in plays " +
              Seconds(static_cast<double>(pluginFrames) / sample->rate) + " of the " +
              Seconds(static_cast<double>(audio.frames) / audio.rate) + " the file holds. Fix: `velt-play fix` writes the "
              "right size.");
    }
  }
  if (layout.dataOffset >= 0) {
    std::int64_t available = layout.fileBytes - layout.dataOffset;
    // This has to be tested before the next case: 0xFFFFFFFF is also more than a file under 4 GiB
    // can hold, and would be reported as a file cut short.
    if (layout.dataChunkBytes == 0xFFFFFFFFu) {
      Add(report, "wav-data-size", Level::Warning,
          "its data size is 0xFFFFFFFF, the mark of a writer that streamed the file and never filled the size in: the "
          "plug-in plays to the end of the file, any chunk after the audio included, as noise. Fix: `velt-play fix` "
          "writes the real size.");
    } else if (static_cast<std::int64_t>(layout.dataChunkBytes) > available) {
      // The division is between integers, so only whole frames count towards the time, and the
      // floor of 1 keeps a frame size of 0 from dividing by zero.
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
    // 44 is 12 bytes of RIFF header, 8 + 16 of format chunk and 8 of data chunk header. The chunks
    // found in between are named, and the parenthesis is left out when there are none.
    if (layout.dataOffset != 44) {
      std::string before;
      for (const WavChunk& chunk : layout.chunks) {
        if (chunk.tag != "fmt " && chunk.tag != "data" && chunk.offset < layout.dataOffset) before += (before.empty() ? "'" : ", '") + chunk.tag + "'";
      }
      Add(report, "wav-data-offset", Level::Note,
          "its sound data starts at byte " + std::to_string(layout.dataOffset) + ", not 44" +
              (before.empty() ? std::string() : " (after " + before + ")") +
              ": si_velt skips to it and plays it right, but a reader that takes the data from byte 44 plays the "
              "header bytes in between as a click. Fix: `velt-play fix` writes the canonical 44-byte header.");
    }
  }
}

}  // namespace checks
}  // namespace velt_play
