#include "player/content/check_parts.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "player/content/loudness.h"
#include "player/content/ogg_decode.h"
#include "player/content/wav_info.h"

namespace velt_play {
namespace checks {

void CheckOgg(FileReport* report, const std::string& path, const Sample* sample, const CheckOptions& options) {
  if (sample == nullptr || sample->channels == 0) {
    SoundFileAudio audio = ReadSoundFile(path, AudioRead::Header);
    report->kept = "refused";
    std::string what = WhatItIs(audio, nullptr);
    std::string fix = audio.opened && audio.isWav ? " Fix: it is a WAV file; name it .wav."
                                                  : " Fix: encode it as Ogg Vorbis (oggenc).";
    Add(report, "ogg-not-vorbis", Level::Error,
        "the plug-in cannot open it as an Ogg Vorbis stream; " + what + ". In the game the sound fails to load and plays nothing." + fix);
    return;
  }
  bool decoded = sample->kind == SAMPLE_PCM;
  report->kept = decoded ? "decoded at load" : "streamed";
  report->memoryBytes = sample->dataBytes;
  if (sample->channels > 2) {
    // Not decoded here: nothing of it plays, and its PCM would be many times what the plug-in holds.
    Add(report, "ogg-channels", Level::Error,
        "it has " + std::to_string(sample->channels) + " channels: the plug-in loads it, but the engine has channels for "
        "mono and stereo only, so it never plays. Fix: encode it again from a stereo mix-down (sox IN -b 16 OUT.wav " +
            StereoRemix(sample->channels) + ", then oggenc OUT.wav).");
    return;
  }
  std::vector<std::uint8_t> fileBytes;
  const std::uint8_t* data = sample->data;
  std::size_t size = static_cast<std::size_t>(sample->dataBytes);
  if (decoded) {
    fileBytes = ReadBytes(path);
    data = fileBytes.data();
    size = fileBytes.size();
  }
  OggDecode ogg = DecodeOgg(data, size, true);
  report->loudnessLufs = IntegratedLoudness(ogg.samples.data(), static_cast<std::size_t>(ogg.decodedFrames),
                                            sample->channels, sample->rate);
  if (decoded && sample->dataBytes > static_cast<std::int64_t>(options.maxDecodedKib) * 1024) {
    Add(report, "ogg-decoded-memory", Level::Note,
        "the plug-in decodes it at load (its PCM is at most 256000 bytes): it holds " + Kib(sample->dataBytes) +
            " of PCM for as long as it is loaded, " + Fixed(static_cast<double>(sample->dataBytes) / std::max<std::size_t>(1, size), 1) +
            " times its file, over the " + std::to_string(options.maxDecodedKib) +
            " KiB allowed (--max-decoded-kib). Fix: " + (sample->channels == 2 ? "make it mono, " : std::string()) +
            "lower its rate or shorten it, or allow more with --max-decoded-kib if the memory is there.");
  }
  if (ogg.otherFormatLink > 0) {
    // What plays is the links before the first of another format; the rest is either silence
    // (decoded at load: its frames counted at the first link's rate) or nothing (streamed).
    const std::size_t stop = static_cast<std::size_t>(ogg.otherFormatLink);
    const OggLink& first = ogg.links[0];
    std::string heard;
    for (std::size_t i = 0; i < stop; ++i) {
      const OggLink& link = ogg.links[i];
      heard += (i == 0 ? "" : "; ") + std::string("link ") + std::to_string(i + 1) + " (" +
               FormatText(link.rate, link.channels, 16) + ") is heard for " + Seconds(link.seconds);
    }
    std::string missed;
    for (std::size_t i = stop; i < ogg.links.size(); ++i) {
      const OggLink& link = ogg.links[i];
      missed += (i == stop ? "" : ", ") + std::string("link ") + std::to_string(i + 1) + " (" +
                FormatText(link.rate, link.channels, 16) + ", " + Seconds(link.seconds) + ")";
    }
    const double audible = static_cast<double>(ogg.decodedFrames) / sample->rate;
    const double silent = static_cast<double>(ogg.claimedFrames - ogg.decodedFrames) / sample->rate;
    report->seconds = decoded ? static_cast<double>(ogg.claimedFrames) / sample->rate : audible;
    const bool nothing = ogg.decodedFrames == 0;
    Add(report, "ogg-chain-format", Level::Error,
        std::string(nothing ? "it plays nothing: " : "") + "it is a chained Ogg of more than one format (the first " +
            FormatText(first.rate, first.channels, 16) + "): " + (heard.empty() ? std::string("no link is heard") : heard) +
            "; " + missed + (ogg.links.size() - stop == 1 ? " is" : " are") + " not: the plug-in stops at it" +
            (decoded ? ", and plays " + Seconds(silent) + " of silence in its place." : ", and the sound ends there.") +
            " Fix: encode the whole file in one format (oggenc).");
  } else if (ogg.claimedFrames - ogg.decodedFrames > sample->rate / 1000) {
    double claimed = static_cast<double>(ogg.claimedFrames) / sample->rate;
    double real = static_cast<double>(ogg.decodedFrames) / sample->rate;
    Add(report, "ogg-short", Level::Warning,
        "it claims " + Seconds(claimed) + " but decodes to " + Seconds(real) + ": the channel plays silence for the last " +
            Seconds(claimed - real) + (decoded ? " (and a loop of it has that gap)." : " before the play ends.") +
            " Fix: encode it again (the file is damaged or cut short).");
  } else if (ogg.decodedFrames - ogg.claimedFrames > sample->rate / 1000) {
    // Granules behind the samples (a stream cut from a longer one): the plug-in stops at the claimed length.
    double claimed = static_cast<double>(ogg.claimedFrames) / sample->rate;
    double held = static_cast<double>(ogg.decodedFrames) / sample->rate;
    Add(report, "ogg-end-cut", Level::Warning,
        "it holds " + Seconds(held) + " but claims " + Seconds(claimed) + ": the plug-in plays the first " + Seconds(claimed) +
            " and the last " + Seconds(held - claimed) + " is never heard" +
            (decoded ? " (a loop of it skips it too)." : " (a loop of it plays it).") +
            " Fix: `velt-play fix` writes all " + Seconds(held) + " of it as a WAV; use that, or encode that WAV again with oggenc.");
  }
}

}  // namespace checks
}  // namespace velt_play
