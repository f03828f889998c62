#include "player/content/fix.h"

#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <limits>

#include "player/cli/commands.h"
#include "player/session/session.h"
#include "player/content/wav_info.h"
#include "samples/sample.h"

namespace velt_play {
namespace {

namespace fs = std::filesystem;

constexpr sf_count_t kBlockFrames = 65536;

bool EndsWithLower(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = name[name.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

FixResult Refuse(const std::string& message) { return FixResult{false, message}; }

bool PluginAcceptsWhole(const std::string& path, std::int64_t frames, std::int32_t channels, std::string* why);

}  // namespace

bool CheckFixedFile(const std::string& path, std::int64_t frames, std::int32_t channels, std::string* why) {
  WavLayout layout;
  std::string error;
  if (!ReadWavLayout(path, &layout, &error)) {
    *why = error;
    return false;
  }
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
  config.root = fs::path(path).parent_path().string();
  config.messages = nullptr;
  std::unique_ptr<HostSession> session = HostSession::Start(config, why);
  if (!session) return false;
  LoadedSound* sound = session->Load("fixed", fs::path(path).filename().string(), velt_host::SoundSettings());
  const Sample* sample = sound != nullptr && sound->hostSound != nullptr ? sound->hostSound->sample : nullptr;
  if (sample == nullptr || sample->channels == 0) {
    *why = "the plug-in refuses the written file";
    return false;
  }
  if (sample->kind != SAMPLE_PCM || sample->channels != channels || sample->bits != 16 ||
      sample->dataBytes != frames * channels * 2) {
    *why = "the plug-in reads the written file otherwise than it was written";
    return false;
  }
  return true;
}

}  // namespace

FixResult FixWav(const std::string& in, const std::string& out, bool overwriteInput) {
  std::error_code ec;
  if (!fs::is_regular_file(in, ec)) return Refuse("no such file: '" + in + "'");
  bool same = fs::exists(out, ec) && fs::equivalent(in, out, ec);
  if (same && !overwriteInput) {
    return Refuse("'" + out + "' is the input; it is not overwritten unless asked (--overwrite-input)");
  }
  if (EndsWithLower(out, ".ogg") || EndsWithLower(out, ".mpl")) {
    return Refuse("'" + out + "' would be read by the plug-in as " + std::string(EndsWithLower(out, ".ogg") ? "Ogg Vorbis" : "a play list") +
                  "; name the output .wav");
  }
  WavLayout layout;
  std::string error;
  bool haveLayout = ReadWavLayout(in, &layout, &error);

  SF_INFO info{};
  SNDFILE* source = sf_open(in.c_str(), SFM_READ, &info);
  if (source == nullptr) {
    return Refuse("cannot convert '" + in + "': libsndfile cannot read it (" + std::string(sf_strerror(nullptr)) + ")");
  }
  SoundFileAudio described = ReadSoundFile(in, false);
  if (info.channels < 1 || info.channels > 2) {
    sf_close(source);
    return Refuse("cannot convert '" + in + "': it has " + std::to_string(info.channels) +
                  " channels and the plug-in plays mono and stereo only (mix it down first, e.g. with sox ... remix)");
  }
  if (info.samplerate < 1 || static_cast<std::int64_t>(info.samplerate) * info.channels * 2 > std::numeric_limits<std::int32_t>::max()) {
    sf_close(source);
    return Refuse("cannot convert '" + in + "': its rate " + std::to_string(info.samplerate) + " Hz cannot be written");
  }
  if (info.frames <= 0) {
    sf_close(source);
    return Refuse("cannot convert '" + in + "': libsndfile finds no audio in it");
  }
  if (info.frames > std::numeric_limits<std::int32_t>::max() / (2 * info.channels)) {
    sf_close(source);
    return Refuse("cannot convert '" + in + "': its audio is longer than the plug-in's byte count can hold");
  }
  std::string temporary = out + ".velt-fix.tmp";
  SF_INFO written{};
  written.samplerate = info.samplerate;
  written.channels = info.channels;
  written.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* target = sf_open(temporary.c_str(), SFM_WRITE, &written);
  if (target == nullptr) {
    sf_close(source);
    return Refuse("cannot write '" + out + "': " + std::string(sf_strerror(nullptr)));
  }
  sf_command(target, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  sf_command(target, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  std::vector<short> block(static_cast<std::size_t>(kBlockFrames) * static_cast<std::size_t>(info.channels));
  std::vector<double> scratch;
  std::int64_t clipped = 0;
  sf_count_t frames = 0;
  bool writeFailed = false;
  for (;;) {
    sf_count_t n = ReadFrames16(source, info, block.data(), kBlockFrames, &scratch, &clipped);
    if (n <= 0) break;
    if (sf_writef_short(target, block.data(), n) != n) {
      writeFailed = true;
      break;
    }
    frames += n;
  }
  sf_close(source);
  if (sf_close(target) != 0) writeFailed = true;
  if (writeFailed || frames == 0) {
    fs::remove(temporary, ec);
    return Refuse("writing '" + out + "' failed (is the disk full?)");
  }
  std::string why;
  if (!CheckFixedFile(temporary, frames, info.channels, &why)) {
    fs::remove(temporary, ec);
    return Refuse("'" + out + "' was not written: " + why);
  }
  fs::rename(temporary, out, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return Refuse("cannot replace '" + out + "': " + ec.message());
  }

  std::string dropped;
  if (haveLayout) {
    for (const WavChunk& chunk : layout.chunks) {
      if (chunk.tag != "fmt " && chunk.tag != "data") dropped += (dropped.empty() ? "'" : ", '") + chunk.tag + "'";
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
  message += "; the plug-in loads it";
  return FixResult{true, message};
}

std::string FixUsage() {
  return "usage: velt-play fix [--overwrite-input] IN OUT\n"
         "Writes OUT, a WAV the plug-in accepts and plays as meant: 16-bit PCM with the canonical 44-byte header, the\n"
         "same rate and channels as IN, no other chunks. IN may be 8-, 24- or 32-bit, float, extensible, or anything\n"
         "else libsndfile reads (mono or stereo). The input is never overwritten unless --overwrite-input is given.\n"
         "Exit status 0: written; 1: IN could not be converted; 2: usage error.\n";
}

int RunFix(const std::vector<std::string>& args) {
  bool overwriteInput = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(FixUsage().c_str(), stdout);
      return kExitDone;
    }
    if (arg == "--overwrite-input") {
      overwriteInput = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "velt-play fix: unknown option '%s'\n%s", arg.c_str(), FixUsage().c_str());
      return kExitUsage;
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "velt-play fix: name the input and the output\n%s", FixUsage().c_str());
    return kExitUsage;
  }
  FixResult result = FixWav(files[0], files[1], overwriteInput);
  if (!result.ok) {
    std::fprintf(stderr, "velt-play fix: %s\n", result.message.c_str());
    return kExitContent;
  }
  std::printf("%s\n", result.message.c_str());
  return kExitDone;
}

}  // namespace velt_play
