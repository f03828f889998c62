/*
 * Converts one sound file to a 16-bit PCM WAV and has the plug-in load the result before it takes
 * its final name. RunFix reads the command line, hands in-place work to RunRepair and otherwise
 * calls FixWav, which wraps ConvertToWav. That function checks the paths, opens the input with the
 * Ogg decoder or libsndfile, and copies it block by block into a temporary OutputFile. Closing,
 * verifying and committing must follow in that order, and a failure before the commit returns a
 * refusal. FixResult carries the outcome to the message, the JSON and the exit status.
 */
#include "player/content/fix.h"
#include "host/utf8_path.h"

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "player/cli/commands.h"
#include "player/cli/option_reader.h"
#include "player/cli/options.h"
#include "player/session/session.h"
#include "player/content/check.h"
#include "player/content/repair.h"
#include "player/content/ogg_decode.h"
#include "player/session/json_text.h"
#include "player/content/wav_info.h"
#include "player/session/output_file.h"
#include "samples/sample.h"

namespace velt_play {
namespace {

namespace fs = std::filesystem;

// Bounds the memory of the copy whatever the length of the input: a stereo block is 65536 * 2
// samples of 2 bytes, 262144 bytes.
constexpr sf_count_t kBlockFrames = 65536;

// Builds the result of a failure and leaves ok as FixResult starts out. The default status stands
// for an input that cannot be converted; usage and write failures pass their own.
FixResult Refuse(const std::string& message, int status = kExitContent) {
  FixResult result;
  result.message = message;
  result.status = status;
  return result;
}

// Declared ahead because CheckFixedFile, which has to stand outside the unnamed namespace, calls
// it before its definition.
bool PluginAcceptsWhole(const std::string& path, std::int64_t frames, std::int32_t channels, std::string* why);

FixResult ConvertToWav(const std::string& in, const std::string& out, const FixOptions& options);

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// Reads the whole file into memory, since DecodeOgg works on bytes. A file that cannot be opened
// gives an empty vector, not an error.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The check used when the caller gives none: first the layout on disk, then a load through the
// plug-in. On failure why holds the reason.
bool CheckFixedFile(const std::string& path, std::int64_t frames, std::int32_t channels, std::string* why) {
  WavLayout layout;
  std::string error;
  if (!ReadWavLayout(path, &layout, &error)) {
    *why = error;
    return false;
  }
  // The data has to start at byte 44 and end exactly where the file does, so a chunk before or
  // after it fails. 1000 stereo frames are 4000 bytes of data in a file of 4044.
  if (layout.dataOffset != 44 || layout.fileBytes != layout.dataOffset + static_cast<std::int64_t>(layout.dataChunkBytes)) {
    *why = "the written file's sound data does not fill it from byte 44 on";
    return false;
  }
  return PluginAcceptsWhole(path, frames, channels, why);
}

namespace {

// Loads the written file through the plug-in, as the game will: it must be accepted whole.
bool PluginAcceptsWhole(const std::string& path, std::int64_t frames, std::int32_t channels, std::string* why) {
  SessionConfig config;
  // The session is rooted in the file's own folder, and the file is then loaded by its bare name.
  config.root = velt_host::PathOf(path).parent_path().u8string();
  config.messages = nullptr;
  std::unique_ptr<HostSession> session = HostSession::Start(config, why);
  if (!session) return false;
  LoadedSound* sound = session->Load("fixed", velt_host::PathOf(path).filename().u8string(), velt_host::SoundSettings());
  // The load can fail at several points, so every pointer on the way is tested, and a missing one
  // counts as a refusal. sample is read only while session is alive.
  const Sample* sample = sound != nullptr && sound->hostSound != nullptr ? sound->hostSound->sample : nullptr;
  if (sample == nullptr || sample->channels == 0) {
    *why = "the plug-in refuses the written file";
    return false;
  }
  // Being accepted is not enough: the plug-in must hold as many bytes as were written. 44100
  // stereo frames have to come back as 176400 bytes.
  if (sample->kind != SAMPLE_PCM || sample->channels != channels || sample->bits != 16 ||
      sample->dataBytes != frames * channels * 2) {
    *why = "the plug-in reads the written file otherwise than it was written";
    return false;
  }
  return true;
}

}  // namespace

// For callers that need no option but this one; the other options keep their defaults.
FixResult FixWav(const std::string& in, const std::string& out, bool overwriteInput) {
  FixOptions options;
  options.overwriteInput = overwriteInput;
  return FixWav(in, out, options);
}

FixResult FixWav(const std::string& in, const std::string& out, const FixOptions& options) {
  FixResult result = ConvertToWav(in, out, options);
  // Set here for every outcome, because the refusals inside ConvertToWav do not carry the names.
  result.input = in;
  result.output = out;
  return result;
}

namespace {

// Tests that need no audio come first, then the input is opened and its limits are checked, and
// only after that is an output created. From the opening of source until the copy ends, every
// early return has to close it.
FixResult ConvertToWav(const std::string& in, const std::string& out, const FixOptions& options) {
  std::error_code ec;
  // Follows symbolic links, so a link to a regular file is accepted. Passing ec turns a failure
  // into a status instead of an exception.
  fs::file_status inStatus = fs::status(velt_host::PathOf(in), ec);
  if (!fs::exists(inStatus)) return Refuse("no such file: '" + in + "'", kExitUsage);
  if (fs::is_directory(inStatus)) return Refuse("'" + in + "' is a folder: fix converts one file", kExitUsage);
  // The input is opened several times below, for its layout, its description and its audio, which
  // a pipe cannot serve.
  if (!fs::is_regular_file(inStatus)) {
    return Refuse("'" + in + "' is " + (fs::is_fifo(inStatus) ? "a pipe" : "a device") + ", not a file: fix reads a file",
                  kExitUsage);
  }
  const bool inPlace = SameFile(in, out);
  if (inPlace && !options.overwriteInput) {
    return Refuse("'" + out + "' is the input; it is not overwritten unless asked (--overwrite-input)", kExitUsage);
  }
  OutputRules rules;
  // Replacing the input means that out exists and is the input, so force is set and in is left out
  // of rules.inputs.
  rules.force = options.force || inPlace;
  if (!inPlace) rules.inputs = {in};
  std::string refusal;
  if (!CheckOutputPath(out, OutputKind::Wav, rules, &refusal)) return Refuse(refusal, kExitUsage);
  WavLayout layout;
  std::string error;
  // A failure here is not fatal: the input need not be a WAV, and the layout serves only to tell
  // what was lost or dropped.
  bool haveLayout = ReadWavLayout(in, &layout, &error);

  // Ogg Vorbis is decoded front to back over every link (libsndfile would stop after the first,
  // a seeking reader can skip some); everything else libsndfile reads.
  OggFileDecoder ogg;
  // The Ogg decoder is tried first, and isOgg decides from here on which reader feeds the copy.
  const bool isOgg = ogg.Open(in, true);
  SF_INFO info{};
  SNDFILE* source = nullptr;
  if (isOgg) {
    info.samplerate = ogg.rate();
    info.channels = ogg.channels();
    // The value only has to be positive to pass the test for no audio below; it is not used as a
    // length.
    info.frames = std::numeric_limits<std::int32_t>::max() / 4;  // unknown before the end; the byte count is checked as it is read
  } else {
    source = sf_open(in.c_str(), SFM_READ, &info);
  }
  if (source == nullptr && !isOgg) {
    // With no handle to ask, a null pointer makes sf_strerror tell why the last open failed.
    return Refuse("cannot convert '" + in + "': libsndfile cannot read it (" + std::string(sf_strerror(nullptr)) + ")");
  }
  // Only the header is read, because just the description is needed for the final message.
  SoundFileAudio described = ReadSoundFile(in, AudioRead::Header);
  if (isOgg) described.description = "Ogg Vorbis, decoded over every link";
  // What the plug-in's seeking reader makes of it: the length the file claims, and what it decodes.
  OggDecode seekable;
  std::int64_t claimedFrames = 0;
  std::int64_t pluginFrames = 0;
  std::string passedOver;
  if (isOgg) {
    const std::vector<std::uint8_t> bytes = FileBytes(in);
    seekable = DecodeOgg(bytes.data(), bytes.size(), false);
    // Past the PCM the plug-in decodes at load it streams the file, decoding from the first audio page.
    if (seekable.claimedFrames * ogg.channels() * 2 > 256000) seekable = DecodeOgg(bytes.data(), bytes.size(), false, true);
    // Links from the first one in another format onwards are left out of both sums, since they
    // cannot go into this WAV. A value of 0 or less means there is no such link.
    const std::size_t stop = seekable.otherFormatLink > 0 ? static_cast<std::size_t>(seekable.otherFormatLink) : seekable.links.size();
    for (std::size_t i = 0; i < stop; ++i) {
      const OggLink& link = seekable.links[i];
      claimedFrames += link.claimedFrames;
      pluginFrames += link.decodedFrames;
      // Allows a shortfall of one millisecond. At 44100 Hz that is 44 frames: a link claiming
      // 44100 and decoding 44056 passes, one decoding 44055 is listed.
      if (link.decodedFrames + ogg.rate() / 1000 < link.claimedFrames) {
        passedOver += (passedOver.empty() ? "" : ", ") + std::string("link ") + std::to_string(i + 1);
      }
    }
  }
  if (info.channels < 1 || info.channels > 2) {
    // For Ogg input source is null here; libsndfile's sf_close then only returns an error code, so
    // the refusals need no case of their own.
    sf_close(source);
    return Refuse("cannot convert '" + in + "': it has " + std::to_string(info.channels) +
                  " channels and the plug-in plays mono and stereo only (mix it down first, e.g. with sox ... remix)");
  }
  // The bytes per second have to fit a signed 32-bit number. The rate is also a divisor further
  // down, so 0 must not get past this point.
  if (info.samplerate < 1 || static_cast<std::int64_t>(info.samplerate) * info.channels * 2 > std::numeric_limits<std::int32_t>::max()) {
    sf_close(source);
    return Refuse("cannot convert '" + in + "': its rate " + std::to_string(info.samplerate) + " Hz cannot be written");
  }
  if (info.frames <= 0) {
    sf_close(source);
    return Refuse("cannot convert '" + in + "': libsndfile finds no audio in it");
  }
  // Dividing the limit instead of multiplying the frames avoids overflow. Mono may have 1073741823
  // frames, stereo 536870911. Ogg is exempt because its length is not known yet.
  if (!isOgg && info.frames > std::numeric_limits<std::int32_t>::max() / (2 * info.channels)) {
    sf_close(source);
    return Refuse("cannot convert '" + in + "': its audio is longer than the plug-in's byte count can hold");
  }
  // Written beside out under a name of its own (created exclusively, never through a planted
  // link), checked, and only then renamed over out: out, which may be the input, stays whole until then.
  OutputFile output;
  std::string why;
  if (!output.Create(out, &why)) {
    sf_close(source);
    return Refuse(why, kExitWrite);
  }
  SF_INFO written{};
  written.samplerate = info.samplerate;
  written.channels = info.channels;
  written.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // SF_FALSE leaves the descriptor open when libsndfile closes its handle, so that output.Close
  // below still owns the closing.
  SNDFILE* target = sf_open_fd(output.Descriptor(), SFM_WRITE, &written, SF_FALSE);
  if (target == nullptr) {
    sf_close(source);
    return Refuse("cannot write '" + out + "': " + std::string(sf_strerror(nullptr)), kExitWrite);
  }
  // A PEAK chunk would push the sound data past byte 44, and CheckFixedFile would turn the file
  // down.
  sf_command(target, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  sf_command(target, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  std::vector<short> block(static_cast<std::size_t>(kBlockFrames) * static_cast<std::size_t>(info.channels));
  std::vector<double> scratch;
  std::int64_t clipped = 0;
  sf_count_t frames = 0;
  bool writeFailed = false;
  bool tooLong = false;
  int writeError = 0;
  for (;;) {
    sf_count_t n = isOgg ? ogg.Read(block.data(), kBlockFrames, &clipped)
                         : ReadFrames16(source, info, block.data(), kBlockFrames, &scratch, &clipped);
    if (n <= 0) break;
    // Tested before the block is written, so the data does not grow past a signed 32-bit byte
    // count. For Ogg this is the only length limit.
    if ((frames + n) * info.channels * 2 > std::numeric_limits<std::int32_t>::max()) {
      tooLong = true;
      break;
    }
    if (sf_writef_short(target, block.data(), n) != n) {
      // errno is saved at once, since the closing calls below may change it.
      writeError = errno;
      writeFailed = true;
      break;
    }
    frames += n;
  }
  sf_close(source);
  // Closing completes the header with the final sizes, so it can fail like any write. The test on
  // writeFailed keeps an earlier error from being replaced.
  if (sf_close(target) != 0 && !writeFailed) {
    writeError = errno;
    writeFailed = true;
  }
  // Runs after libsndfile has finished with the descriptor, and also after a failed write. If
  // closing fails, its own message is the one reported.
  if (!output.Close(&why)) {
    writeFailed = true;
  } else if (writeFailed) {
    why = "cannot write '" + out + "': " + (writeError != 0 ? std::strerror(writeError) : "a write failed");
  }
  if (writeFailed) return Refuse(why + " (nothing was written under its name)", kExitWrite);
  if (tooLong) return Refuse("cannot convert '" + in + "': its audio is longer than the plug-in's byte count can hold");
  // What the input holds, or claims to, that the output does not.
  std::vector<FixPart> notWritten;
  if (isOgg) {
    FixPart link;
    // NotRead gives the name of what was left out and its length; an empty name means there is
    // nothing to tell.
    link.part = ogg.NotRead(&link.seconds);
    if (!link.part.empty()) {
      link.why = "another format than the first link's, which one WAV cannot hold";
      notWritten.push_back(link);
    }
    // Granule positions that claim past the last sample: no reader finds audio there.
    if (claimedFrames - frames > info.samplerate / 1000) {
      // With 132300 frames claimed and 88200 written at 44100 Hz, this tells that the last 1.00 s
      // of a claimed 3.00 s is missing.
      FixPart tail;
      tail.seconds = static_cast<double>(claimedFrames - frames) / info.samplerate;
      tail.part = "the last " + SecondsText(tail.seconds) + " it claims (" + SecondsText(static_cast<double>(claimedFrames) / info.samplerate) +
                  ")";
      tail.why = "its pages hold no audio for it, read through from the start (the file is damaged or was cut short)";
      notWritten.push_back(tail);
    }
  }
  // A size of 0xFFFFFFFF is a size left unfilled, not a claim about length, so nothing is counted
  // as lost for it.
  if (!isOgg && haveLayout && layout.dataOffset >= 0 && layout.dataChunkBytes != 0xFFFFFFFFu) {
    const std::int64_t held = layout.fileBytes - layout.dataOffset;
    const std::int64_t frameBytes = std::max<std::int64_t>(1, layout.blockAlign);
    if (static_cast<std::int64_t>(layout.dataChunkBytes) > held && layout.sampleRate > 0) {
      FixPart lost;
      // Missing bytes become whole frames, then seconds. A claim of 400000 bytes with 223600 held
      // lacks 176400, which is 44100 stereo frames or 1 s at 44100 Hz. frameBytes is at least 1,
      // so a block size of 0 cannot divide by zero.
      lost.seconds = static_cast<double>((static_cast<std::int64_t>(layout.dataChunkBytes) - held) / frameBytes) / layout.sampleRate;
      lost.part = SecondsText(lost.seconds) + " its data chunk claims past the end of the file (" + std::to_string(layout.dataChunkBytes) +
                  " bytes, the file holds " + std::to_string(held) + ")";
      lost.why = "cut short before it came here";
      notWritten.push_back(lost);
    }
  }
  // The earlier test relied on the announced length; this one counts what was really read, which
  // for Ogg is known only now.
  if (frames == 0) return Refuse("cannot convert '" + in + "': libsndfile read no audio from it");
  auto verify = options.verify ? options.verify : CheckFixedFile;
  // The file is closed by now, so the check sees it complete, and it still has its temporary name,
  // so a refusal leaves out untouched.
  if (!verify(output.temporaryPath(), frames, info.channels, &why)) {
    return Refuse("'" + out + "' was not written: " + why + (inPlace ? "; the input is as it was" : ""));
  }
  // The last step that can fail. The result is filled in only after the new file has taken its
  // name.
  if (!output.Commit(&why)) return Refuse(why, kExitWrite);

  FixResult result;
  result.ok = true;
  result.from = described.description;
  result.rate = info.samplerate;
  result.channels = info.channels;
  result.frames = frames;
  result.clippedSamples = clipped;
  result.notWritten = notWritten;
  std::string dropped;
  if (haveLayout) {
    // Only the format and data chunks are carried over, so any other tag counts as dropped. The
    // quoted list is for the message, the plain tags are for the JSON, and a tag that occurs twice
    // is listed twice.
    for (const WavChunk& chunk : layout.chunks) {
      if (chunk.tag != "fmt " && chunk.tag != "data") {
        dropped += (dropped.empty() ? "'" : ", '") + chunk.tag + "'";
        result.droppedChunks.push_back(chunk.tag);
      }
    }
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(frames) / info.samplerate);
  std::string message = "wrote '" + out + "': " + FormatText(info.samplerate, info.channels, 16) + " PCM, " + seconds +
                        ", from " + described.description;
  if (!dropped.empty()) message += "; dropped the chunks " + dropped;
  if (clipped > 0) {
    message += "; clipped " + std::to_string(clipped) + " sample" + (clipped == 1 ? "" : "s") +
               " that went past full scale (lower its gain first to keep their shape)";
  }
  if (isOgg && ogg.startKeptFrames() > 0) {
    char kept[64];
    // At 44100 Hz, 441 kept frames are told as 10.0 ms, followed by the time at which they lie.
    std::snprintf(kept, sizeof kept, "%lld frames (%.1f ms) at %.2f s", static_cast<long long>(ogg.startKeptFrames()),
                  1000.0 * static_cast<double>(ogg.startKeptFrames()) / info.samplerate,
                  static_cast<double>(ogg.startKeptAtFrame()) / info.samplerate);
    message += std::string("; kept ") + kept + ", which every decoder of the input drops (its first granule position is behind its"
               " samples; mended in the decode, the input is as it was)";
  }
  // The plug-in's seeking reader passes over some files' links: the decode read through holds them.
  if (isOgg && pluginFrames + info.samplerate / 1000 < frames) {
    // passedOver can be empty although the total falls short, because several links may each miss
    // less than the millisecond allowed per link; the text then says "part of it".
    message += "; the plug-in's own decode of the input gives only " + SecondsText(static_cast<double>(pluginFrames) / info.samplerate) +
               " (it passes over " + (passedOver.empty() ? std::string("part of it") : passedOver) + "), so it was read through from the start";
  }
  for (std::size_t i = 0; i < notWritten.size(); ++i) {
    // The first part opens the clause and later ones are joined to it, so the words "not written"
    // appear once.
    message += (i == 0 ? "; not written: " : "; ") + notWritten[i].part + ": " + notWritten[i].why;
  }
  message += "; the plug-in loads it";
  result.message = message;
  return result;
}

}  // namespace

// Success and failure give the same keys, so a reader of the JSON need not test whether one is
// present.
std::string FormatFixJson(const FixResult& result) {
  using Json = nlohmann::ordered_json;
  // Turns a value into null when nothing was written, so a refusal does not show a format or
  // length for a file that does not exist.
  auto known = [&](auto value) { return result.ok ? Json(value) : Json(nullptr); };
  Json parts = Json::array();
  for (const FixPart& part : result.notWritten) {
    // Rounded to whole milliseconds: 1.23456 becomes 1.235.
    parts.push_back({{"part", part.part}, {"seconds", std::round(part.seconds * 1000.0) / 1000.0}, {"why", part.why}});
  }
  // The status follows the same rule as RunFix: 0 only for a written file, and a failure that
  // carries status 0 is told as kExitContent.
  Json out = {{"input", result.input},
              {"output", result.output},
              {"written", result.ok},
              {"from", result.ok && !result.from.empty() ? Json(result.from) : Json(nullptr)},
              {"rate", known(result.rate)},
              {"channels", known(result.channels)},
              {"frames", known(result.frames)},
              {"seconds", result.ok && result.rate > 0 ? Json(std::round(static_cast<double>(result.frames) / result.rate * 1000.0) / 1000.0)
                                                       : Json(nullptr)},
              {"dropped_chunks", result.droppedChunks},
              {"clipped_samples", result.clippedSamples},
              {"not_written", parts},
              {"message", result.message},
              {"status", result.ok ? 0 : (result.status != 0 ? result.status : kExitContent)}};
  return JsonDump(out, 2) + "\n";
}

// Covers both ways of running the command. The options for mending in place are described here but
// carried out by RunRepair, so a change there has to be matched in this text.
std::string FixUsage() {
  return "usage: velt-play fix [OPTION...] IN OUT\n"
         "       velt-play fix --in-place --backup DIR PATH...\n"
         "Writes OUT, a WAV the plug-in accepts and plays as meant: 16-bit PCM with the canonical 44-byte header, the\n"
         "same rate and channels as IN, no other chunks. IN may be 8-, 24- or 32-bit, float, extensible, or anything\n"
         "else libsndfile reads (mono or stereo). OUT is written to a temporary file beside it, loaded through the\n"
         "plug-in, and only then renamed to its name; a failure leaves OUT as it was.\n"
         "\n"
         "  --overwrite-input  OUT may be IN itself (also through a link); it is replaced once the result is checked\n"
         "  --force, -y        OUT may be an existing file (never IN without --overwrite-input)\n"
         "  --quiet            say nothing on success\n"
         "  --verbose          also say where the temporary file was\n"
         "  --help, -h         this text\n"
         "  --in-place         mend each PATH where it lies (folders recursively): every WAV the plug-in refuses that\n"
         "                     fix can mend is rewritten, every .oga renamed to .ogg with the play lists and cue files\n"
         "                     under the root that name it; each original (and each list's or cue file's old version)\n"
         "                     is first copied to DIR (--backup DIR, outside the root) and read back; a backup already\n"
         "                     there is kept (the new one numbered); files that need no fix are left as they are\n"
         "  --root DIR         with --in-place: the game folder (default: the folder the paths share)\n"
         "  --json             what was written, converted, clipped and not written (with --in-place: what was done\n"
         "                     and not done), as JSON on standard output; errors also go to standard error\n"
         "OUT must end in .wav or in no sound format's ending (not .ogg, .mpl, ...), and be no folder, pipe or device.\n"
         "Exit status 0: written; 1: IN could not be converted; 2: usage error (the options, IN not a file, OUT refused);\n"
         "3: OUT could not be written (disk full, a size limit; nothing is left under its name). With --in-place: 0 every\n"
         "refused file mended, 1 one could not be, 2 usage error, 3 a file could not be written.\n";
}

int RunFix(const std::vector<std::string>& args) {
  // Mending in place has options of its own (--root, --json), so it reads its arguments itself.
  for (const std::string& arg : args) {
    // Words after "--" are file names, so a file called --in-place can still be converted.
    if (arg == "--") break;
    if (arg == "--in-place") return RunRepair(args);
  }
  FixOptions options;
  bool quiet = false;
  bool verbose = false;
  bool json = false;
  std::vector<std::string> files;
  // Prints the complaint and hands back the usage status, so a caller can report and return in one
  // statement.
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velt-play fix: %s\n(velt-play fix --help lists the options)\n", message.c_str());
    return kExitUsage;
  };
  bool inPlace = false;
  std::string backupDir;
  OptionReader words(args, {"--overwrite-input", "--force", "--in-place", "--backup", "--json", "--quiet", "--verbose", "--help"});
  while (words.Next()) {
    if (words.AtOperand()) {
      files.push_back(words.Word());
      continue;
    }
    bool ok = true;
    if (words.Is("--help") || words.Is("-h")) {
      // Help ends the run as soon as it is met, so words after it are not examined; a bad word
      // before it has already ended the run with a usage error.
      std::fputs(FixUsage().c_str(), stdout);
      return kExitDone;
    } else if (words.Is("--backup")) {
      // Accepted here although it has no use without --in-place, so that the test after the loop
      // can say what it belongs with.
      ok = words.Text("a folder", &backupDir);
    } else if (words.Is("--in-place")) {
      ok = words.Flag(&inPlace);
    } else if (words.Is("--overwrite-input")) {
      ok = words.Flag(&options.overwriteInput);
    } else if (words.Is("--force") || words.Is("-y")) {
      ok = words.Flag(&options.force);
    } else if (words.Is("--quiet")) {
      ok = words.Flag(&quiet);
    } else if (words.Is("--verbose")) {
      ok = words.Flag(&verbose);
    } else if (words.Is("--json")) {
      ok = words.Flag(&json);
    } else {
      ok = words.Unknown();
    }
    // Each branch leaves its success in ok, so a bad value and an unknown option end in the same
    // place with the reader's own message.
    if (!ok) return usage(words.Error());
  }
  if (inPlace || !backupDir.empty()) return usage("--backup goes with --in-place");
  // Exactly two names are needed, input first. Fewer or more end here before a file is touched.
  if (files.size() != 2) return usage("name the input and the output (" + std::to_string(files.size()) + " names given)");
  FixResult result = FixWav(files[0], files[1], options);
  // Written for failures too; the message below then goes to standard error as well.
  if (json) std::fputs(FormatFixJson(result).c_str(), stdout);
  if (!result.ok) {
    std::fprintf(stderr, "velt-play fix: %s\n", result.message.c_str());
    // A failed result with status 0 would look like success to the shell, so it becomes
    // kExitContent.
    return result.status != 0 ? result.status : kExitContent;
  }
  // With --json the plain messages are held back, so that standard output holds nothing but the
  // JSON.
  if (!quiet && !json) std::printf("%s\n", result.message.c_str());
  // Does not depend on --quiet: with both options given, this line is the only one printed.
  if (verbose && !json) std::printf("written through a temporary file beside '%s', renamed once the plug-in loaded it\n", files[1].c_str());
  return kExitDone;
}

}  // namespace velt_play
