// velt-play's offline render against plain vorbisfile decoding the same audio, in alternating
// rounds of one run: speed in multiples of real time and their ratio (target >= 0.9), and the
// memory of a long render of 36 streamed channels, which must stay flat. The render's time is the
// whole of what velt-play does: the session started, the sounds loaded, the render written to a
// WAV file. The demo's baseline is its Ogg audio decoded and its WAV audio read from the files, as
// much of each as the render played; it writes nothing, so the ratio also counts the mixing and
// the WAV writing, which in the demo (mostly WAV and tones) weigh more than the decoding.
// Usage: render_bench [--seconds N] [--rounds N] [--memory-minutes N] [--out DIR] [--demo-only | --streams-only]
//        (--demo-only: the demo's rows alone, for profiling its render; --streams-only: the
//        36-stream speed row alone, for profiling that render)
//        (Google Benchmark's --benchmark_* options are accepted and ignored)
#include <malloc.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo/content.h"
#include "engine/globals.h"
#include "engine/velt.h"
#include "host/host_services.h"
#include "platform/soft/soft_control.h"
#include "player/cli/cue_file.h"
#include "player/cli/names.h"
#include "player/session/render.h"
#include "player/session/session.h"
#include "player/session/wav_stream.h"
#include "plugin/plugin_state.h"
#include "samples/sample.h"
#include "tests/support/ogg_encoder.h"

namespace {

constexpr int kStreams = 36;
constexpr int kStereoStreams = 8;  // the engine's stereo records are its last eight
constexpr int kRate = 44100;
constexpr int kFileSeconds = 20;
constexpr int kMonoFiles = (kStreams - kStereoStreams + 6) / 7;  // one sample plays eight times at most

// Music-like content: a chord whose notes change every half second, with a little noise, so the
// encoder spends bits as it would on real music.
std::vector<std::int16_t> Music(int channels, std::uint32_t seed) {
  static const double kNotes[] = {220.0, 246.9, 261.6, 293.7, 329.6, 349.2, 392.0, 440.0};
  std::vector<std::int16_t> out(static_cast<std::size_t>(kFileSeconds) * kRate * channels);
  std::uint32_t state = seed * 2654435761u + 7;
  for (std::size_t frame = 0; frame < out.size() / channels; ++frame) {
    const std::size_t bar = frame / (kRate / 2) + seed;
    const double t = static_cast<double>(frame) / kRate;
    for (int c = 0; c < channels; ++c) {
      double v = 0.0;
      for (int voice = 0; voice < 3; ++voice) {
        const double hz = kNotes[(bar * (voice + 1) + voice * 2) % 8] * (voice + 1 + c * 0.01);
        v += 0.15 * std::sin(2 * M_PI * hz * t) * (1.0 - 0.5 * std::fmod(t * 2, 1.0));
      }
      state = state * 1664525u + 1013904223u;
      v += 0.02 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5);
      out[frame * channels + c] = static_cast<std::int16_t>(std::lround(v * 32767));
    }
  }
  return out;
}

struct Content {
  std::vector<std::vector<std::uint8_t>> monoFiles;
  std::vector<std::uint8_t> stereoFile;
  // File of stream n.
  const std::vector<std::uint8_t>& Of(int n) const {
    return n < kStreams - kStereoStreams ? monoFiles[static_cast<std::size_t>(n / 7)] : stereoFile;
  }
};

const Content& TheContent() {
  static const Content content = [] {
    Content c;
    for (int n = 0; n < kMonoFiles; ++n) {
      c.monoFiles.push_back(velt_test::EncodeOggVorbis(Music(1, static_cast<std::uint32_t>(n)), 1, kRate));
    }
    c.stereoFile = velt_test::EncodeOggVorbis(Music(2, 99), 2, kRate);
    return c;
  }();
  return content;
}

struct Memory {
  const std::vector<std::uint8_t>* bytes;
  std::size_t position;
};
std::size_t Read(void* destination, std::size_t size, std::size_t count, void* source) {
  auto* m = static_cast<Memory*>(source);
  const std::size_t n = std::min(size * count, m->bytes->size() - std::min(m->position, m->bytes->size()));
  std::memcpy(destination, m->bytes->data() + m->position, n);
  m->position += n;
  return n;
}
int Seek(void* source, ogg_int64_t offset, int origin) {
  auto* m = static_cast<Memory*>(source);
  const std::int64_t base = origin == SEEK_SET   ? 0
                            : origin == SEEK_CUR ? static_cast<std::int64_t>(m->position)
                                                 : static_cast<std::int64_t>(m->bytes->size());
  m->position = static_cast<std::size_t>(base + offset);
  return 0;
}
long Tell(void* source) { return static_cast<long>(static_cast<Memory*>(source)->position); }
const ov_callbacks kCallbacks = {Read, Seek, nullptr, Tell};

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The baseline: every stream decoded for `seconds` with plain vorbisfile, rewinding as a loop does,
// in the engine's turns of half a buffer (its buffers hold half a second of 16-bit stereo at the
// output rate, so a half is kRate bytes: a quarter second of a mono stream, an eighth of a stereo one).
double PlainDecodeSeconds(int seconds) {
  const Content& content = TheContent();
  std::vector<Memory> memories(kStreams);
  std::vector<OggVorbis_File> files(kStreams);
  const double start = NowSeconds();
  for (int n = 0; n < kStreams; ++n) {
    memories[n] = Memory{&content.Of(n), 0};
    ov_open_callbacks(&memories[n], &files[n], nullptr, 0, kCallbacks);
  }
  std::vector<char> piece(kRate);
  std::vector<std::int64_t> left(kStreams);
  for (int n = 0; n < kStreams; ++n) left[n] = static_cast<std::int64_t>(seconds) * kRate * (n < kStreams - kStereoStreams ? 2 : 4);
  for (bool more = true; more;) {
    more = false;
    for (int n = 0; n < kStreams; ++n) {
      if (left[n] <= 0) continue;
      std::int64_t want = std::min<std::int64_t>(left[n], static_cast<std::int64_t>(piece.size()));
      int link = 0;
      while (want > 0) {
        const long r = ov_read(&files[n], piece.data(), static_cast<int>(want), 0, 2, 1, &link);
        if (r > 0) {
          want -= r;
          left[n] -= r;
        } else if (r == 0) {
          ov_pcm_seek(&files[n], 0);
        }
      }
      more = more || left[n] > 0;
    }
  }
  for (OggVorbis_File& file : files) ov_clear(&file);
  return NowSeconds() - start;
}

// The render: the 36 streams loaded and played through the engine on the software DirectSound's
// virtual clock, its output written to a WAV file, as velt-play renders. `during` is called after
// every rendered second.
template <typename During>
double RenderSeconds(int seconds, const std::string& wavPath, During during) {
  const Content& content = TheContent();
  const double start = NowSeconds();
  soft::Reset();
  // As velt-play's render: the update pass runs on this thread at each pass's deadline.
  soft::DrivePeriodicThreads(true);
  updateTimingTaken = false;
  lastUpdateTime = 0;
  VELT_SetLogFunction(nullptr);
  velt_host::ResetServices();
  velt_host::UseMemoryFiles();
  hostServices = velt_host::Services();
  if (!VELT_InitAudio(kRate, kStreams, 0)) {
    std::fprintf(stderr, "render_bench: the engine did not start\n");
    std::exit(1);
  }
  // Written as velt-play writes its render.
  velt_play::WavStream wav;
  std::string why;
  if (!wav.Open(wavPath, kRate, &why)) {
    std::fprintf(stderr, "render_bench: cannot write %s: %s\n", wavPath.c_str(), why.c_str());
    std::exit(1);
  }
  soft::SinkToFunction(
      [](const std::int16_t* frames, std::size_t frameCount, std::uint32_t, void* context) {
        static_cast<velt_play::WavStream*>(context)->Write(frames, frameCount);
      },
      &wav);
  std::vector<Sample*> samples;
  for (int n = 0; n < kStreams; ++n) {
    const std::string name = "stream" + std::to_string(n) + ".ogg";
    velt_host::AddMemoryFile(name, content.Of(n));
    Sample* sample = VELT_LoadSample(name.c_str(), LOAD_STREAMED);
    if (sample == nullptr || VELT_PlaySample(sample, 0.2f + 0.02f * static_cast<float>(n % 10), 0.0f, 1.0f, 1) == 0) {
      std::fprintf(stderr, "render_bench: stream %d did not start\n", n);
      std::exit(1);
    }
    samples.push_back(sample);
  }
  for (int second = 0; second < seconds; ++second) {
    soft::AdvanceMs(1000);
    during(second + 1);
  }
  VELT_StopChannel(-1);
  for (Sample* sample : samples) VELT_FreeSample(sample);
  VELT_ShutdownAudio();
  soft::SinkToNull();
  wav.Close();
  hostServices = nullptr;
  return NowSeconds() - start;
}

// ---- The demo ----------------------------------------------------------------------------------

// A file the demo's render played from, and how many seconds of the file's own audio it used:
// the time it was heard times the pitch it played at.
struct Heard {
  std::string path;
  double seconds = 0.0;
  bool ogg = false;
};

struct Demo {
  std::string root;
  velt_play::CueScript script;
  std::vector<Heard> heard;
  double seconds = 0.0;
};

bool EndsWith(const std::string& name, const char* lower, const char* upper) {
  return name.size() > 4 && (name.compare(name.size() - 4, 4, lower) == 0 || name.compare(name.size() - 4, 4, upper) == 0);
}

// The demo's render, to the WAV at wavPath; false with a message when it cannot run.
bool RenderDemo(Demo& demo, const std::string& wavPath, velt_play::Timeline* timeline) {
  velt_play::SessionConfig config;
  config.root = demo.root;
  std::string error;
  auto session = velt_play::HostSession::Start(config, &error);
  if (!session) {
    std::fprintf(stderr, "render_bench: %s\n", error.c_str());
    return false;
  }
  velt_play::LoadScriptSounds(*session, demo.script);
  velt_play::RenderRequest request;
  request.outPath = wavPath;
  const velt_play::RenderResult result = velt_play::Render(*session, demo.script, request);
  if (!result.ok) {
    std::fprintf(stderr, "render_bench: %s\n", result.error.c_str());
    return false;
  }
  demo.seconds = result.stats.lengthSeconds;
  if (timeline != nullptr) *timeline = result.timeline;
  return true;
}

// What of the demo's audio comes from which file, by the timeline: each member's or sound's file and
// how much of it played. A sound's pitch is its own times its play's (the demo's pitch variation is
// on a WAV, whose reading costs next to nothing); play-list members play at pitch 1.
void FindHeard(Demo& demo, const velt_play::Timeline& timeline) {
  velt_play::FileNames names(demo.root);
  for (const velt_play::Lane& lane : timeline.lanes) {
    for (const velt_play::LaneSegment& segment : lane.segments) {
      std::string name;
      double pitch = 1.0;
      const std::size_t colon = segment.label.find(": ");
      if (colon != std::string::npos) {
        name = segment.label.substr(colon + 2);
      } else {
        for (const velt_play::CueSound& sound : demo.script.sounds) {
          if (sound.label != segment.label) continue;
          name = sound.file;
          // The play that started this segment: the last one of this sound at or before its start.
          double playPitch = 1.0;
          for (const velt_play::CueEvent& event : demo.script.events) {
            if (event.command == velt_play::CueCommand::Play && event.sound == sound.label &&
                event.timeSeconds <= segment.startSeconds + 0.001) {
              playPitch = event.pitch;
            }
          }
          pitch = sound.settings.pitch * playPitch;
        }
      }
      const bool ogg = EndsWith(name, ".ogg", ".OGG");
      if (!ogg && !EndsWith(name, ".wav", ".WAV")) continue;
      const std::string path = names.Resolve(name).path;
      if (!path.empty()) demo.heard.push_back(Heard{path, (segment.endSeconds - segment.startSeconds) * pitch, ogg});
    }
  }
}

// The samples of a 16-bit PCM WAV file read plainly from the disk, looping as a play does; false when
// the file is no such WAV.
bool ReadWav(const Heard& heard, std::vector<char>& piece) {
  std::FILE* file = std::fopen(heard.path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char riff[12];
  bool ok = std::fread(riff, 1, sizeof riff, file) == sizeof riff && std::memcmp(riff, "RIFF", 4) == 0;
  std::uint32_t bytesPerSecond = 0;
  long dataStart = -1;
  std::uint32_t dataBytes = 0;
  while (ok && dataStart < 0) {
    unsigned char chunk[8];
    if (std::fread(chunk, 1, sizeof chunk, file) != sizeof chunk) break;
    const std::uint32_t bytes = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<std::uint32_t>(chunk[7]) << 24;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && bytes >= 16) {
      unsigned char format[16];
      ok = std::fread(format, 1, sizeof format, file) == sizeof format &&
           std::fseek(file, static_cast<long>(bytes - 16 + (bytes & 1)), SEEK_CUR) == 0;
      bytesPerSecond = format[8] | format[9] << 8 | format[10] << 16 | static_cast<std::uint32_t>(format[11]) << 24;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      dataStart = std::ftell(file);
      dataBytes = bytes;
    } else {
      ok = std::fseek(file, static_cast<long>(bytes + (bytes & 1)), SEEK_CUR) == 0;
    }
  }
  ok = ok && dataStart >= 0 && dataBytes > 0 && bytesPerSecond > 0;
  auto left = static_cast<std::int64_t>(heard.seconds * bytesPerSecond);
  std::int64_t inData = 0;
  while (ok && left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>({left, static_cast<std::int64_t>(piece.size()),
                                                                          static_cast<std::int64_t>(dataBytes) - inData}));
    const std::size_t got = std::fread(piece.data(), 1, want, file);
    left -= static_cast<std::int64_t>(got);
    inData += static_cast<std::int64_t>(got);
    if (got < want || inData >= static_cast<std::int64_t>(dataBytes)) {
      ok = std::fseek(file, dataStart, SEEK_SET) == 0;  // the end of the data: round again
      inData = 0;
    }
  }
  std::fclose(file);
  return ok;
}

// The baseline: the same audio read plainly from the files, looping as a play does: the Ogg decoded
// with plain vorbisfile, the WAV samples read with stdio.
double DecodeDemoSeconds(const Demo& demo) {
  const double start = NowSeconds();
  std::vector<char> piece(65536);
  for (const Heard& heard : demo.heard) {
    if (!heard.ogg) {
      ReadWav(heard, piece);
      continue;
    }
    OggVorbis_File file;
    if (ov_fopen(heard.path.c_str(), &file) != 0) continue;
    const vorbis_info* info = ov_info(&file, -1);
    auto left = static_cast<std::int64_t>(heard.seconds * info->rate) * info->channels * 2;
    int link = 0;
    while (left > 0) {
      const long r = ov_read(&file, piece.data(), static_cast<int>(std::min<std::int64_t>(left, piece.size())), 0, 2, 1, &link);
      if (r > 0) {
        left -= r;
      } else if (r == 0) {
        ov_pcm_seek(&file, 0);
      }
    }
    ov_clear(&file);
  }
  return NowSeconds() - start;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Coefficient of variation of the rounds, as scripts/bench shows the spread.
std::string Spread(const std::vector<double>& values) {
  double sum = 0.0;
  double squares = 0.0;
  for (double v : values) {
    sum += v;
    squares += v * v;
  }
  const double n = static_cast<double>(values.size());
  if (values.size() < 2 || sum <= 0.0) return "n/a";
  const double mean = sum / n;
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * std::sqrt(std::max(0.0, squares / n - mean * mean)) / mean);
  return text;
}

// One line of scripts/bench's table ("name|value|target|verdict|spread") when it asks for them.
void AppendSummary(const std::string& label, double value, const char* target, bool met, const std::string& spread) {
  const char* path = std::getenv("VELT_BENCH_SUMMARY");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* out = std::fopen(path, "a")) {
    const char* verdict = std::strcmp(target, "reported") == 0 ? "-" : met ? "met" : "NOT met";
    std::fprintf(out, "%s|%.3f|%s|%s|%s\n", label.c_str(), value, target, verdict, spread.c_str());
    std::fclose(out);
  }
}

std::size_t ResidentKiB() {
  long pages = 0;
  long resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm != nullptr) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

std::size_t HeapKiB() { return mallinfo2().uordblks / 1024; }

// ---- A 60 s cue against the tools a user would mix the same files with -------------------------

constexpr int kCueSeconds = 60;
constexpr int kCueMusicFiles = 8;
constexpr int kCueEffects = 20;

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
    std::fprintf(stderr, "render_bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(out);
}

void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> MonoWav(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> out;
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  for (char c : std::string("RIFF")) out.push_back(static_cast<std::uint8_t>(c));
  PutLE(out, 36 + dataBytes, 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);
  PutLE(out, 1, 2);
  PutLE(out, kRate, 4);
  PutLE(out, kRate * 2, 4);
  PutLE(out, 2, 2);
  PutLE(out, 16, 2);
  for (char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
  PutLE(out, dataBytes, 4);
  for (std::int16_t v : samples) PutLE(out, static_cast<std::uint16_t>(v), 2);
  return out;
}

struct Cue {
  std::string root;
  std::string cuePath;
  std::vector<std::string> music;    // streamed Ogg, 60 s of stereo at quality 5
  std::vector<std::string> effects;  // mono WAV, 1 to 3 s
};

// Every file starts at 0, so the peers mix exactly what the cue plays without placing anything.
Cue WriteCue(const std::string& root) {
  Cue cue;
  cue.root = root;
  if (std::system(("mkdir -p '" + root + "'").c_str()) != 0) std::exit(1);
  std::string text;
  for (int n = 0; n < kCueMusicFiles; ++n) {
    const std::string name = "music" + std::to_string(n) + ".ogg";
    WriteBytes(root + "/" + name,
               velt_test::EncodeOggVorbis(velt_test::Music(kCueSeconds * kRate, 2, kRate, 10 + n), 2, kRate, 0.5f));
    cue.music.push_back(root + "/" + name);
    text += "sound m" + std::to_string(n) + " " + name + " volume 0.3\n";
  }
  for (int n = 0; n < kCueEffects; ++n) {
    const std::string name = "fx" + std::to_string(n) + ".wav";
    WriteBytes(root + "/" + name, MonoWav(velt_test::Music((1 + n % 3) * kRate, 1, kRate, 100 + n)));
    cue.effects.push_back(root + "/" + name);
    text += "sound e" + std::to_string(n) + " " + name + " volume 0.3\n";
  }
  for (int n = 0; n < kCueMusicFiles; ++n) text += "0 play m" + std::to_string(n) + "\n";
  for (int n = 0; n < kCueEffects; ++n) text += "0 play e" + std::to_string(n) + "\n";
  cue.cuePath = root + "/mix.cues";
  WriteBytes(cue.cuePath, std::vector<std::uint8_t>(text.begin(), text.end()));
  return cue;
}

// The 36 streams rendered against their plain decode in pairs of rounds back to back, which side
// goes first alternating: this shared machine's speed drifts by a third within seconds, more than
// the difference measured, so each pair's ratio is taken and the row is their median.
constexpr int kStreamRoundsPerRound = 4;  // the 36-stream pairs per --rounds, as the demo's rounds

struct StreamRounds {
  std::vector<double> decode;
  std::vector<double> render;
  std::vector<double> ratio;  // render speed / decode speed of one pair
};
StreamRounds TimeStreamRounds(int seconds, int rounds, const std::string& wavPath) {
  StreamRounds timed;
  for (int round = 0; round < rounds; ++round) {
    double decode = 0.0;
    double render = 0.0;
    if (round % 2 == 0) {
      decode = PlainDecodeSeconds(seconds);
      render = RenderSeconds(seconds, wavPath, [](int) {});
    } else {
      render = RenderSeconds(seconds, wavPath, [](int) {});
      decode = PlainDecodeSeconds(seconds);
    }
    timed.decode.push_back(decode);
    timed.render.push_back(render);
    timed.ratio.push_back(decode / render);
  }
  return timed;
}

// Wall-clock seconds of one command, its output thrown away; exits when it fails.
double CommandSeconds(const std::string& command) {
  const double start = NowSeconds();
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "render_bench: failed: %s\n", command.c_str());
    std::exit(1);
  }
  return NowSeconds() - start;
}

// The cue's files decoded and read plainly, the Ogg files with vorbisfile, the WAVs with stdio.
double DecodeCueSeconds(const Cue& cue) {
  Demo files;
  for (const std::string& path : cue.music) files.heard.push_back(Heard{path, static_cast<double>(kCueSeconds), true});
  for (std::size_t n = 0; n < cue.effects.size(); ++n) {
    files.heard.push_back(Heard{cue.effects[n], static_cast<double>(1 + n % 3), false});
  }
  return DecodeDemoSeconds(files);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;  // of the 36 streams a round; short rounds meet the machine's drift less
  int rounds = 5;
  int memoryMinutes = 10;
  std::string dir = "/tmp";
  bool demoOnly = false;
  bool streamsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--benchmark", 0) == 0) continue;
    if (arg == "--demo-only" || arg == "--streams-only") {
      (arg == "--demo-only" ? demoOnly : streamsOnly) = true;
      continue;
    }
    if (i + 1 < argc && arg == "--seconds") {
      seconds = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--rounds") {
      rounds = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--memory-minutes") {
      memoryMinutes = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--out") {
      dir = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: render_bench [--seconds N] [--rounds N] [--memory-minutes N] [--out DIR] "
                   "[--demo-only | --streams-only]\n");
      return 2;
    }
  }
  const std::string wavPath = dir + "/render_bench." + std::to_string(getpid()) + ".wav";
  if (streamsOnly) {
    TheContent();
    const StreamRounds timed = TimeStreamRounds(seconds, kStreamRoundsPerRound * rounds + 1, wavPath);
    std::remove(wavPath.c_str());
    std::printf("36 streamed Ogg channels, %d s of audio, %d rounds in pairs (medians): plain decode %.1f, "
                "render %.1f x real time\nratio: 36-stream render speed / plain decode %.3f (median of the pairs; "
                "target >= 0.9)\n",
                seconds, kStreamRoundsPerRound * rounds + 1, seconds / Median(timed.decode),
                seconds / Median(timed.render), Median(timed.ratio));
    return 0;
  }

  // The demo, rendered the way scripts/demo renders it.
  Demo demo;
  demo.root = dir + "/render_bench_demo." + std::to_string(getpid());
  std::string error;
  velt_play::CueError cueError;
  if (!velt_demo::WriteDemoContent(demo.root, &error) ||
      !velt_play::ParseCueFile(VELT_DEMO_CUES, velt_play::FileNames(demo.root), &demo.script, &cueError)) {
    std::fprintf(stderr, "render_bench: the demo: %s%s\n", error.c_str(), cueError.Format().c_str());
    return 1;
  }
  velt_play::Timeline timeline;
  if (!RenderDemo(demo, wavPath, &timeline)) return 1;
  FindHeard(demo, timeline);
  std::vector<double> demoDecode;
  std::vector<double> demoRender;
  for (int round = 0; round < rounds * 4; ++round) {
    demoDecode.push_back(DecodeDemoSeconds(demo));
    // Each round's render is a new file, as scripts/demo's is: written over the last round's, it
    // would also time the file system freeing that one (a discard this machine's disk waits for).
    std::remove(wavPath.c_str());
    const double start = NowSeconds();
    if (!RenderDemo(demo, wavPath, nullptr)) return 1;
    demoRender.push_back(NowSeconds() - start);
  }
  double oggSeconds = 0.0;
  double wavSeconds = 0.0;
  for (const Heard& heard : demo.heard) (heard.ogg ? oggSeconds : wavSeconds) += heard.seconds;
  const double demoDecodeX = demo.seconds / Median(demoDecode);
  const double demoRenderX = demo.seconds / Median(demoRender);
  std::printf("the demo, %.1f s (%.1f s of Ogg and %.1f s of WAV audio played), %d alternating rounds (medians):\n",
              demo.seconds, oggSeconds, wavSeconds, rounds * 4);
  std::printf("  plain decode and read     %8.1f x real time\n", demoDecodeX);
  std::printf("  offline render to WAV     %8.1f x real time\n\n", demoRenderX);
  if (demoOnly) {
    std::remove(wavPath.c_str());
    if (std::system(("rm -rf '" + demo.root + "'").c_str()) != 0) std::fprintf(stderr, "render_bench: %s is left\n", demo.root.c_str());
    std::printf("ratio: demo render speed / plain decode and read %.3f (target >= 0.8)\n", demoRenderX / demoDecodeX);
    return 0;
  }

  TheContent();

  const StreamRounds timed = TimeStreamRounds(seconds, kStreamRoundsPerRound * rounds + 1, wavPath);
  const double decodeX = seconds / Median(timed.decode);
  const double renderX = seconds / Median(timed.render);
  const double streamRatio = Median(timed.ratio);
  std::printf("36 streamed Ogg channels, %d s of audio, %d rounds in pairs (medians):\n", seconds,
              kStreamRoundsPerRound * rounds + 1);
  std::printf("  plain vorbisfile decode   %8.1f x real time\n", decodeX);
  std::printf("  offline render to WAV     %8.1f x real time\n", renderX);

  // The 60 s cue: velt-play's whole render as a user runs it, against sox -m and ffmpeg's amix (with
  // ffmpeg's own Vorbis decoder) mixing the same files, and against the plain decode, in alternating rounds.
  const Cue cue = WriteCue(dir + "/render_bench_cue." + std::to_string(getpid()));
  const std::string cueOut = cue.root + "/out.wav";
  std::string files;
  std::string ffmpegInputs;
  for (const std::string& path : cue.music) {
    files += " '" + path + "'";
    ffmpegInputs += " -c:a vorbis -i '" + path + "'";
  }
  for (const std::string& path : cue.effects) {
    files += " '" + path + "'";
    ffmpegInputs += " -i '" + path + "'";
  }
  const std::string veltCommand = "rm -f '" + cueOut + "' && '" VELT_PLAY_PATH "' --quiet --root '" + cue.root +
                                  "' --cues '" + cue.cuePath + "' --out '" + cueOut + "'";
  const std::string soxCommand = "sox -V1 -m" + files + " -b 16 '" + cueOut + "'";
  const std::string ffmpegCommand = "ffmpeg -nostdin -v error -y" + ffmpegInputs + " -filter_complex amix=inputs=" +
                                    std::to_string(kCueMusicFiles + kCueEffects) +
                                    ":duration=longest -c:a pcm_s16le '" + cueOut + "'";
  std::vector<double> cueVelt, cueSox, cueFfmpeg, cueDecode;
  for (int round = 0; round < rounds + 2; ++round) {
    cueVelt.push_back(CommandSeconds(veltCommand));
    cueSox.push_back(CommandSeconds(soxCommand));
    cueFfmpeg.push_back(CommandSeconds(ffmpegCommand));
    cueDecode.push_back(DecodeCueSeconds(cue));
  }
  const double cueVeltS = Median(cueVelt);
  std::printf("\na 60 s cue (%d streamed music files, %d WAV effects), %d alternating rounds (medians):\n",
              kCueMusicFiles, kCueEffects, rounds + 2);
  std::printf("  velt-play render   %8.3f s\n  sox -m             %8.3f s\n  ffmpeg amix        %8.3f s\n"
              "  plain decode/read  %8.3f s\n",
              cueVeltS, Median(cueSox), Median(cueFfmpeg), Median(cueDecode));
  const double soxRatio = Median(cueSox) / cueVeltS;
  const double ffmpegRatio = Median(cueFfmpeg) / cueVeltS;
  AppendSummary("60 s cue render: sox -m / velt-play (time)", soxRatio, ">= 1.30", soxRatio >= 1.3,
                Spread(cueVelt) + " / " + Spread(cueSox));
  AppendSummary("60 s cue render: ffmpeg amix / velt-play (time)", ffmpegRatio, ">= 1.00", ffmpegRatio >= 1.0,
                Spread(cueVelt) + " / " + Spread(cueFfmpeg));
  const double cueDecodeRatio = Median(cueDecode) / cueVeltS;
  AppendSummary("60 s cue render speed / plain decode and read", cueDecodeRatio, "reported", true,
                Spread(cueVelt) + " / " + Spread(cueDecode));
  if (std::system(("rm -rf '" + cue.root + "'").c_str()) != 0) std::fprintf(stderr, "render_bench: %s is left\n", cue.root.c_str());

  std::vector<std::size_t> heap;
  std::vector<std::size_t> resident;
  const int memorySeconds = memoryMinutes * 60;
  RenderSeconds(memorySeconds, wavPath, [&](int second) {
    if (second == 60 || second == memorySeconds) {
      heap.push_back(HeapKiB());
      resident.push_back(ResidentKiB());
    }
  });
  std::remove(wavPath.c_str());
  std::string removeDemo = "rm -rf '" + demo.root + "'";
  if (std::system(removeDemo.c_str()) != 0) std::fprintf(stderr, "render_bench: %s is left\n", demo.root.c_str());

  std::printf("\nratios (same run):\n");
  std::printf("  %-40s / %-28s %8.3f   (target >= 0.8)\n", "demo render speed (x real time)", "plain decode and read",
              demoRenderX / demoDecodeX);
  std::printf("  %-40s / %-28s %8.3f   (median of the pairs; target >= 0.9)\n", "render speed (x real time)",
              "plain decode", streamRatio);
  AppendSummary("demo render speed / plain decode and read", demoRenderX / demoDecodeX, ">= 0.80",
                demoRenderX / demoDecodeX >= 0.8, Spread(demoRender) + " / " + Spread(demoDecode));
  AppendSummary("36-stream render speed / plain decode", streamRatio, ">= 0.90", streamRatio >= 0.9,
                Spread(timed.ratio) + " (of the pairs' ratios)");
  if (heap.size() == 2) {
    std::printf("  %-40s / %-28s %8.3f   (KiB %zu / %zu; target <= 1.05)\n",
                ("heap after " + std::to_string(memoryMinutes) + " min render").c_str(), "after 1 min",
                static_cast<double>(heap[1]) / static_cast<double>(std::max<std::size_t>(heap[0], 1)), heap[1], heap[0]);
    std::printf("  %-40s / %-28s %8.3f   (KiB %zu / %zu; target <= 1.05)\n",
                ("resident after " + std::to_string(memoryMinutes) + " min render").c_str(), "after 1 min",
                static_cast<double>(resident[1]) / static_cast<double>(std::max<std::size_t>(resident[0], 1)),
                resident[1], resident[0]);
    const double heapRatio = static_cast<double>(heap[1]) / static_cast<double>(std::max<std::size_t>(heap[0], 1));
    const double residentRatio =
        static_cast<double>(resident[1]) / static_cast<double>(std::max<std::size_t>(resident[0], 1));
    const std::string minutes = std::to_string(memoryMinutes);
    AppendSummary("36-stream render heap: " + minutes + " min / 1 min", heapRatio, "<= 1.05", heapRatio <= 1.05, "-");
    AppendSummary("36-stream render resident: " + minutes + " min / 1 min", residentRatio, "<= 1.05",
                  residentRatio <= 1.05, "-");
  }
  return 0;
}
