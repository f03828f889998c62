/*
 * Works out how much of an Ogg sample is heard, and when, and reports where that departs from the
 * length the file claims. A sample that did not load, or has more than two channels, is reported
 * and left undecoded. Otherwise the compressed bytes are decoded here, loudness is measured, and
 * decoded frames are compared with claimed frames, link by link for a chained file. One chain of
 * branches then picks at most one timing problem, the most specific cause first.
 */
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
    // The header is enough to tell what the file really is, and the advice depends on that: a WAV
    // under the wrong name needs renaming, not encoding.
    SoundFileAudio audio = ReadSoundFile(path, AudioRead::Header);
    report->kept = "refused";
    std::string what = WhatItIs(audio, nullptr);
    std::string fix = audio.opened && audio.isWav ? " Fix: it is a WAV file; name it .wav."
                                                  : " Fix: encode it as Ogg Vorbis (oggenc).";
    Add(report, "ogg-not-vorbis", Level::Error,
        "the plug-in cannot open it as an Ogg Vorbis stream; " + what + ". In the game the sound fails to load and plays nothing." + fix);
    return;
  }
  // The kind tells which way the plug-in took: PCM means the sample holds decoded audio, anything
  // else is treated as still compressed and streamed. Many messages below word the effect on a
  // loop differently for the two.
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
  // Declared outside the branch because data may point into it until DecodeOgg is done.
  std::vector<std::uint8_t> fileBytes;
  const std::uint8_t* data = sample->data;
  std::size_t size = static_cast<std::size_t>(sample->dataBytes);
  // A decoded sample's data is PCM, which cannot be decoded again, so the file is read from disk.
  // A streamed sample's data is the Ogg stream itself and is used as it is.
  if (decoded) {
    fileBytes = ReadBytes(path);
    data = fileBytes.data();
    size = fileBytes.size();
  }
  OggDecode ogg = DecodeOgg(data, size, true, !decoded && sample->oggParse != nullptr);
  // Measured over the decoded frames only, so silence filling up the claimed length does not enter
  // into it.
  report->loudnessLufs = IntegratedLoudness(ogg.samples.data(), static_cast<std::size_t>(ogg.decodedFrames),
                                            sample->channels, sample->rate);
  // The limit is widened to 64 bits before it is multiplied. It is inclusive: 200 KiB allows
  // 204800 bytes, and one byte more brings the note. The ratio in the message divides by at least
  // 1, in case the file could not be read again.
  if (decoded && sample->dataBytes > static_cast<std::int64_t>(options.maxDecodedKib) * 1024) {
    Add(report, "ogg-decoded-memory", Level::Note,
        "the plug-in decodes it at load (its PCM is at most 256000 bytes): it holds " + Kib(sample->dataBytes) +
            " of PCM for as long as it is loaded, " + Fixed(static_cast<double>(sample->dataBytes) / std::max<std::size_t>(1, size), 1) +
            " times its file, over the " + std::to_string(options.maxDecodedKib) +
            " KiB allowed (--max-decoded-kib). Fix: " + (sample->channels == 2 ? "make it mono, " : std::string()) +
            "lower its rate or shorten it, or allow more with --max-decoded-kib if the memory is there.");
  }
  // What plays, in the plug-in's time: each link's decoded audio one after the other from 0 (a
  // link its seeking reader passes over adds nothing), then silence up to the claimed length.
  const std::size_t stop = ogg.otherFormatLink > 0 ? static_cast<std::size_t>(ogg.otherFormatLink) : ogg.links.size();
  // Both lengths use the sample's one rate, even where links differ, because that is the rate the
  // play runs at.
  const double audible = static_cast<double>(ogg.decodedFrames) / sample->rate;
  const double claimed = static_cast<double>(ogg.claimedFrames) / sample->rate;
  const bool nothing = ogg.decodedFrames == 0 && ogg.claimedFrames > 0;
  std::string spans;
  bool passedOver = false;
  // Where the next link begins to be heard, in seconds. It grows by what was decoded, not by what
  // was claimed.
  double at = 0.0;
  for (std::size_t i = 0; i < stop; ++i) {
    const OggLink& link = ogg.links[i];
    const double heard = static_cast<double>(link.decodedFrames) / sample->rate;
    // A link's claimed length goes by its own rate, unlike the time it is heard; a rate of 0 is
    // raised to 1 to avoid dividing by zero.
    const double own = static_cast<double>(link.claimedFrames) / std::max(1, link.rate);
    spans += (i == 0 ? "" : "; ") + std::string("link ") + std::to_string(i + 1) + " (" + FormatText(link.rate, link.channels, 16);
    if (link.decodedFrames == 0 && link.claimedFrames > 0) {
      // at does not move for such a link. If a first link of 2 s is passed over and the second
      // decodes to 3 s, the second is heard from 0.00 s to 3.00 s.
      passedOver = true;
      spans += ", " + Seconds(own) + ") is not heard: the plug-in's reader passes over it";
    } else if (link.decodedFrames + sample->rate / 1000 < link.claimedFrames) {
      // Reached only if more than about a millisecond is lacking; at 44100 Hz the allowance is 44
      // frames, so rounding in the stream is not reported.
      spans += ", " + Seconds(own) + ") is heard for " + Seconds(heard) + " (" + Seconds(at) + " to " + Seconds(at + heard) + "), the rest of it not";
    } else {
      spans += ") is heard for " + Seconds(heard) + " (" + Seconds(at) + " to " + Seconds(at + heard) + ")";
    }
    at += heard;
  }
  // With 5 s claimed and 3 s audible this reads 2.00 s of silence, from 3.00 s to 5.00 s.
  const std::string silence = Seconds(claimed - audible) + " of silence";
  const std::string silenceSpan = " (" + Seconds(audible) + " to " + Seconds(claimed) + ")";
  if (ogg.otherFormatLink > 0) {
    // The links before the first of another format play; in place of the rest the play goes on
    // silent to the claimed length, counted at the first link's rate (a streamed loop goes back
    // to the start where the audio ends).
    const OggLink& first = ogg.links[0];
    // The links from the first of another format on are listed apart from spans, since none of
    // them is played, even one that returns to the first format.
    std::string missed;
    for (std::size_t i = stop; i < ogg.links.size(); ++i) {
      const OggLink& link = ogg.links[i];
      missed += (i == stop ? "" : ", ") + std::string("link ") + std::to_string(i + 1) + " (" +
                FormatText(link.rate, link.channels, 16) + ", " + Seconds(link.seconds) + ")";
    }
    // The play lasts for the claimed length, silence included, so that is the length reported.
    report->seconds = claimed;
    Add(report, "ogg-chain-format", Level::Error,
        std::string(nothing ? "it plays nothing: " : "") + "it is a chained Ogg of more than one format (the first " +
            FormatText(first.rate, first.channels, 16) + "): " + spans + "; " + missed +
            (ogg.links.size() - stop == 1 ? " is" : " are") + " not: the plug-in stops at it, and plays " + silence + " in its place" +
            silenceSpan +
            (decoded ? "."
                     : nothing ? " before the play ends (a loop of it plays silence until stopped)."
                               : " before the play ends (a loop of it goes back to the start there instead).") +
            " Fix: encode the whole file in one format (oggenc).");
  } else if (ogg.claimedFrames - ogg.decodedFrames > sample->rate / 1000) {
    const double real = audible;
    // Asked before the trimmed start and the plain shortage, because a whole link lost explains
    // the gap and calls for other advice than a damaged end.
    if (passedOver) {
      // The part lost is where the passed-over link lies (at the start for the first), not the end:
      // the audio after it moves up, and the silence comes last.
      Add(report, "ogg-short", Level::Warning,
          std::string(nothing ? "it plays nothing: " : "") + "it claims " + Seconds(claimed) + " but the plug-in decodes " + Seconds(real) +
              " of it: " + spans + "; then the channel plays " + silence + silenceSpan +
              (decoded ? " (and a loop of it has that gap)." : " before the play ends.") +
              " Fix: `velt-play fix` reads it through and writes all of it as a WAV; use that, or encode that WAV again with oggenc.");
    } else if (ogg.startTrimmedFrames > 0) {
      // A first granule position behind its samples: the decoder drops the start, and the rest moves up.
      const double lost = static_cast<double>(ogg.startTrimmedFrames) / sample->rate;
      // The place of the loss decides the wording: at frame 0 it is the attack, elsewhere its time
      // is given. For example, 1105 frames at 44100 Hz are shown as 25.1 ms.
      Add(report, "ogg-short", Level::Warning,
          "it claims " + Seconds(claimed) + " but decodes to " + Seconds(real) + ": the part lost is at the start, not the end: its "
              "first audio page's granule position is behind the samples decoded through it, so every decoder drops " +
              (ogg.startTrimmedAtFrame == 0 ? "the first " + std::to_string(ogg.startTrimmedFrames) + " frames (" + Fixed(lost * 1000.0, 1) +
                                                  " ms, the attack)"
                                            : std::to_string(ogg.startTrimmedFrames) + " frames (" + Fixed(lost * 1000.0, 1) + " ms) at " +
                                                  Seconds(static_cast<double>(ogg.startTrimmedAtFrame) / sample->rate)) +
              " and plays what follows that much earlier; the channel plays silence for the last " + Seconds(claimed - real) +
              (decoded ? " (and a loop of it has that gap)." : " before the play ends.") +
              " Fix: `velt-play fix` keeps the start (it mends that granule position before decoding) and writes all of it as a WAV; "
              "use that, or encode that WAV again with oggenc.");
    } else {
      // Neither a lost link nor a trimmed start accounts for the shortage, so the audio is taken
      // to stop early and the silence comes at the end.
      Add(report, "ogg-short", Level::Warning,
          std::string(nothing ? "it plays nothing: " : "") + "it claims " + Seconds(claimed) + " but decodes to " + Seconds(real) +
              ": the channel plays silence for the last " + Seconds(claimed - real) +
              (decoded ? " (and a loop of it has that gap)." : " before the play ends.") +
              " Fix: encode it again (the file is damaged or cut short).");
    }
  } else if (ogg.decodedFrames - ogg.claimedFrames > sample->rate / 1000) {
    // Granules behind the samples (a stream cut from a longer one): the plug-in stops at the claimed length.
    double claimed = static_cast<double>(ogg.claimedFrames) / sample->rate;
    // The opposite case, more audio than claimed. At 48000 Hz, 96000 frames decoded and 72000
    // claimed give 2.00 s held, 1.50 s played and 0.50 s cut. A surplus of up to 48 frames is let
    // pass.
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
