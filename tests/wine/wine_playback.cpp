// Plays a scripted scenario through si_velt.dll as the game would, with real waits, and writes a
// timeline (one "NAME MS" line per event on a steady millisecond clock) for judge_playback.py.
// Usage: velt_wine_playback.exe [--rate HZ] [--steps] SCRATCH_DIR TIMELINE_FILE [PLUGIN_PATH]
// --rate is the output rate handed to Init (44100); --steps plays stepped tones and a play list of
// 0.5 s stereo members instead, whose every step must be heard once and on time at that rate.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef PlaySound

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/host_engine.h"
#include "host/host_services.h"
#include "host/plugin_loader.h"
#include "plugin/host_records.h"

#if VELT_HAVE_OGG_ENCODER
#include "tests/support/ogg_encoder.h"
#endif

namespace {

// Rate of the generated default content and the default output rate. --rate changes the output
// alone, so another value makes the plugin convert.
constexpr std::int32_t kRate = 44100;
constexpr std::int32_t kChannels = 16;
constexpr double kPi = 3.14159265358979323846;

using Clock = std::chrono::steady_clock;

// Time is counted from construction. out_ is declared before start_ and so initialised first,
// which keeps the opening of the file out of the measured time.
class Timeline {
 public:
  explicit Timeline(const std::string& path) : out_(path, std::ios::trunc), start_(Clock::now()) {}
  bool ok() const { return static_cast<bool>(out_); }

  double Now() const { return std::chrono::duration<double, std::milli>(Clock::now() - start_).count(); }

  // The time is read before anything is written, so slow output does not shift the event. The file
  // gets whole milliseconds, while the caller gets the unrounded value to pass to WaitUntil.
  double Mark(const char* name) {
    double ms = Now();
    out_ << name << ' ' << static_cast<std::int64_t>(std::llround(ms)) << '\n';
    // Flushed after each event, so a run that dies midway still leaves the marks made so far.
    out_.flush();
    std::printf("playback: %-14s %8.1f ms\n", name, ms);
    std::fflush(stdout);
    return ms;
  }

  // Sleeps until ms after the mark at, so the short overruns of Sleep do not add up over the run.
  void WaitUntil(double at, double ms) const {
    for (;;) {
      double left = at + ms - Now();
      if (left <= 0.0) return;
      // Sleep takes whole milliseconds. A remainder below 1 is raised to 1, since it would
      // truncate to 0 and spin; 12.7 sleeps 12 and the loop then deals with the rest.
      Sleep(static_cast<DWORD>(left < 1.0 ? 1.0 : left));
    }
  }

 private:
  std::ofstream out_;
  Clock::time_point start_;
};

// Writes the same value to each channel of a frame. The pitch is right at kRate alone, so the
// result has to be stored with that rate.
std::vector<std::int16_t> Sine(int frames, int channels, double hz, double amplitude) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    auto v = static_cast<std::int16_t>(std::lround(32767.0 * amplitude * std::sin(2.0 * kPi * hz * i / kRate)));
    for (int c = 0; c < channels; ++c) pcm[static_cast<std::size_t>(i) * channels + c] = v;
  }
  return pcm;
}

// Tones of stepSeconds each, one after another with their phase carried on, so only the steps' own
// frequencies are heard and where each starts shows whether a half of the buffer was played twice.
std::vector<std::int16_t> Steps(const std::vector<double>& hz, double stepSeconds, std::int32_t rate) {
  // Half a second is 22050 frames at 44100 Hz and 24000 at 48000 Hz. The frame count is rounded
  // once per step, so the steps are equally long.
  const int stepFrames = static_cast<int>(std::lround(stepSeconds * rate));
  std::vector<std::int16_t> pcm;
  double phase = 0.0;
  for (double f : hz) {
    for (int i = 0; i < stepFrames; ++i) {
      auto v = static_cast<std::int16_t>(std::lround(32767.0 * 0.5 * std::sin(phase)));
      pcm.push_back(v);
      pcm.push_back(v);
      // The phase advances by the current step's frequency and is carried into the next, so the
      // wave has no jump where the pitch changes. Folding it back below 2 pi keeps the sine's
      // argument small and precise.
      phase = std::fmod(phase + 2.0 * kPi * f / rate, 2.0 * kPi);
    }
  }
  return pcm;
}

// Writes the low byte first whatever the machine's own order: 36 in four bytes becomes 36, 0, 0,
// 0.
void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Builds a 44-byte header followed by the samples. pcm is interleaved and its length counts
// samples over all channels, not frames. 16-bit data has an even size, so the data chunk needs no
// pad byte.
std::vector<std::uint8_t> Wav(const std::vector<std::int16_t>& pcm, int channels, std::int32_t rate = kRate) {
  std::uint32_t dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
  std::vector<std::uint8_t> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for
  // the data chunk's header make the 36.
  PutLE(out, 36 + dataBytes, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);  // PCM
  PutLE(out, static_cast<std::uint32_t>(channels), 2);
  PutLE(out, static_cast<std::uint32_t>(rate), 4);
  // Bytes per second, then bytes per frame below: 44100 Hz stereo gives 176400 and 4.
  PutLE(out, static_cast<std::uint32_t>(rate * channels * 2), 4);
  PutLE(out, static_cast<std::uint32_t>(channels * 2), 2);
  PutLE(out, 16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  PutLE(out, dataBytes, 4);
  for (std::int16_t s : pcm) PutLE(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

bool WriteMonoWav(const std::string& dir, const std::string& name, double seconds, double hz) {
  return WriteFile(dir + "/" + name, Wav(Sine(static_cast<int>(std::lround(seconds * kRate)), 1, hz, 0.5), 1));
}

void PrintLog() {
  for (const velt_host::LogEntry& entry : velt_host::TakeLog()) {
    // Copied so that line ends can be trimmed; the printf below adds its own newline.
    std::string text = entry.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::printf("  log[%d] %s\n", static_cast<int>(entry.level), text.c_str());
  }
  std::fflush(stdout);
}

// Prints the pending log first, so the plugin's own messages come before the failure they may
// explain. Returns 1, so callers can pass the result on as the exit code.
int Fail(const std::string& message) {
  PrintLog();
  std::printf("playback: FAILED: %s\n", message.c_str());
  std::fflush(stdout);
  return 1;
}

// Borrows both pointers. Run owns the module and the records and keeps them alive for as long as
// the scenario runs.
struct Session {
  SoundImp* imp;
  velt_host::HostRecords* records;

  // Gives null both when no sound record is to be had and when the plugin refuses the file, so
  // callers need a single check.
  HostSound* Load(const char* name) {
    HostSound* sound = records->AddSound();
    if (sound == nullptr || !imp->LoadSound(sound, name)) return nullptr;
    std::printf("playback: loaded %s: %.3f s, %d bytes\n", name, sound->duration, static_cast<int>(sound->byteLength));
    return sound;
  }
};

// The loops hold whole periods, 330 of 660 Hz and 440 of 880 Hz in 0.5 s, so the seam adds no
// click. The three members last 0.4 s each, which makes a round of the list 1.2 s.
bool WriteDefaultContent(const std::string& scratch) {
  if (!WriteMonoWav(scratch, "tone440.wav", 1.0, 440.0) || !WriteMonoWav(scratch, "loop660.wav", 0.5, 660.0) ||
      !WriteMonoWav(scratch, "loop880.wav", 0.5, 880.0) || !WriteMonoWav(scratch, "member300.wav", 0.4, 300.0) ||
      !WriteMonoWav(scratch, "member500.wav", 0.4, 500.0) || !WriteMonoWav(scratch, "member700.wav", 0.4, 700.0) ||
      !WriteFile(scratch + "/members.mpl", Bytes("member300.wav\r\nmember500.wav\r\nmember700.wav\r\n"))) {
    return false;
  }
#if VELT_HAVE_OGG_ENCODER
  // The first argument counts frames, so this is 2 s of stereo.
  std::vector<std::uint8_t> ogg = velt_test::EncodeOggVorbis(velt_test::Tone(2 * kRate, 2, kRate, 550.0, 0.5), 2, kRate);
  if (ogg.empty() || !WriteFile(scratch + "/stream550.ogg", ogg)) return false;
#endif
  return true;
}

// The frequencies judge_playback.py --scenario steps listens for: multiples of 100 Hz, so each is
// a whole number of periods in its 10 ms windows and no step leaks into another's measure.
const std::vector<double> kSteps44 = {400, 700, 1000, 1300, 1600};  // 0.5 s each, 44100 Hz stereo WAV
// None of these frequencies appears in kSteps44 or kListHz, so a tone heard in the wrong place can
// be traced to its source.
const std::vector<double> kSteps48 = {500, 800, 1100, 1400};        // 0.5 s each, 48000 Hz stereo WAV
const double kListHz[] = {600, 900, 1200, 1500};                    // steps.mpl: PCM, Ogg, PCM, Ogg members

// Writes both step files and the play list with its four members. The list is put together from
// the names as they are written, so it cannot disagree with the files.
bool WriteStepsContent(const std::string& scratch) {
  if (!WriteFile(scratch + "/steps44.wav", Wav(Steps(kSteps44, 0.5, 44100), 2, 44100)) ||
      !WriteFile(scratch + "/steps48.wav", Wav(Steps(kSteps48, 0.5, 48000), 2, 48000))) {
    return false;
  }
  std::string list;
  for (int k = 0; k < 4; ++k) {
    // Each member starts at phase zero. 0.5 s of a multiple of 100 Hz is a whole number of
    // periods, 300 for 600 Hz, so the joins between members are smooth in the source.
    std::vector<std::int16_t> member = Steps({kListHz[k]}, 0.5, 44100);
    std::string name = "member" + std::to_string(static_cast<int>(kListHz[k]));
    // Even members are WAV and odd ones Ogg, so each change of member is also a change of decoder,
    // the return from the last to the first included.
    if (k % 2 == 0) {
      name += ".wav";
      if (!WriteFile(scratch + "/" + name, Wav(member, 2, 44100))) return false;
    } else {
#if VELT_HAVE_OGG_ENCODER
      name += ".ogg";
      std::vector<std::uint8_t> ogg = velt_test::EncodeOggVorbis(member, 2, 44100);
      if (ogg.empty() || !WriteFile(scratch + "/" + name, ogg)) return false;
#else
      // The list needs its Ogg members, so without the encoder the steps scenario stops here. The
      // default one just leaves its Ogg part out.
      return false;
#endif
    }
    list += name + "\r\n";
  }
  return WriteFile(scratch + "/steps.mpl", Bytes(list));
}

// Loads everything before the first mark, so loading does not count as latency. Each scene then
// marks the time, makes its call and waits relative to that mark, with some silence at the end to
// set it apart from the next.
int RunDefault(Session& s, HostFunctions* fn, Timeline& timeline) {
  HostSound* tone = s.Load("tone440.wav");
  HostSound* loop660 = s.Load("loop660.wav");
  HostSound* loop880 = s.Load("loop880.wav");
  HostSound* list = s.Load("members.mpl");
  if (tone == nullptr || loop660 == nullptr || loop880 == nullptr || list == nullptr) return Fail("LoadSound failed");
#if VELT_HAVE_OGG_ENCODER
  HostSound* stream = s.Load("stream550.ogg");
  if (stream == nullptr) return Fail("LoadSound failed for stream550.ogg");
#endif
  PrintLog();
  // The device's own start-up is not part of the first sound's latency.
  Sleep(300);

  // Marked before the call, so the time PlaySound itself takes is part of the measured latency.
  // The tone lasts 1 s, which leaves half a second of silence in the 1500 ms.
  double at = timeline.Mark("tone");
  if (fn->PlaySound(tone, 1.0f, 0.0f, 1.0f) == 0) return Fail("PlaySound(tone) returned 0");
  timeline.WaitUntil(at, 1500);

  at = timeline.Mark("stop_play");
  // The result is the channel id that the later calls take, and 0 means that nothing was started.
  std::int32_t id = fn->PlaySound(loop660, 1.0f, 0.0f, 1.0f);
  if (id == 0) return Fail("PlaySound(loop660) returned 0");
  // Looping is switched on once the channel exists and must come before the 0.5 s sound ends. The
  // 700 ms wait goes past one pass, so the loop has to have come round by the time of the stop.
  fn->SetChannelLoop(id, 1);
  timeline.WaitUntil(at, 700);
  double stopAt = timeline.Mark("stop");
  fn->StopChannel(id);
  timeline.WaitUntil(stopAt, 800);

  at = timeline.Mark("fade_play");
  id = fn->PlaySound(loop880, 1.0f, 0.0f, 1.0f);
  if (id == 0) return Fail("PlaySound(loop880) returned 0");
  fn->SetChannelLoop(id, 1);
  timeline.WaitUntil(at, 500);
  double fadeAt = timeline.Mark("fade");
  fn->FadeChannel(id, -1.0f, 2.0f);
  // Waits 600 ms longer than the 2.0 handed to the fade, so its end and the silence after it both
  // fall inside the scene.
  timeline.WaitUntil(fadeAt, 2600);

#if VELT_HAVE_OGG_ENCODER
  at = timeline.Mark("ogg");
  if (fn->PlaySound(stream, 1.0f, 0.0f, 1.0f) == 0) return Fail("PlaySound(stream550.ogg) returned 0");
  timeline.WaitUntil(at, 2500);
#endif

  at = timeline.Mark("playlist");
  id = fn->PlaySound(list, 1.0f, 0.0f, 1.0f);
  if (id == 0) return Fail("PlaySound(members.mpl) returned 0");
  // Two rounds take 2400 ms, so the stop comes 200 ms into the first member of the third round,
  // while the list is still sounding.
  timeline.WaitUntil(at, 2600);
  double listStopAt = timeline.Mark("playlist_stop");
  fn->StopChannel(id);
  timeline.WaitUntil(listStopAt, 500);

  return 0;
}


// Follows the pattern of RunDefault with content whose pitch tells which half second is being
// heard, so a repeated or dropped piece shows up as a step out of place.
int RunSteps(Session& s, HostFunctions* fn, Timeline& timeline) {
  HostSound* steps44 = s.Load("steps44.wav");
  HostSound* steps48 = s.Load("steps48.wav");
  HostSound* list = s.Load("steps.mpl");
  if (steps44 == nullptr || steps48 == nullptr || list == nullptr) return Fail("LoadSound failed");
  PrintLog();
  // The device's own start-up is not part of the first sound's latency.
  Sleep(300);

  double at = timeline.Mark("steps44");
  if (fn->PlaySound(steps44, 1.0f, 0.0f, 1.0f) == 0) return Fail("PlaySound(steps44.wav) returned 0");
  // Five steps of 0.5 s last 2500 ms, and the four of steps48 last 2000, so both waits leave 500
  // ms of silence.
  timeline.WaitUntil(at, 3000);

  at = timeline.Mark("steps48");
  if (fn->PlaySound(steps48, 1.0f, 0.0f, 1.0f) == 0) return Fail("PlaySound(steps48.wav) returned 0");
  timeline.WaitUntil(at, 2500);

  // Two rounds of the four members and a quarter of the first again.
  at = timeline.Mark("list");
  std::int32_t id = fn->PlaySound(list, 1.0f, 0.0f, 1.0f);
  if (id == 0) return Fail("PlaySound(steps.mpl) returned 0");
  // Two rounds of 4 * 0.5 s are 4000 ms. The further 250 ms show that the list comes round again
  // before it is stopped.
  timeline.WaitUntil(at, 4250);
  double stopAt = timeline.Mark("list_stop");
  fn->StopChannel(id);
  timeline.WaitUntil(stopAt, 500);
  return 0;
}

// paths holds the positional arguments in their order: scratch directory, timeline file and, if
// given, the plugin.
struct Options {
  std::int32_t rate = kRate;
  bool steps = false;
  std::vector<std::string> paths;
};

// Sets the run up in order: content on disk, timeline, plugin, host records, Init, then
// InstallFunctions, which fills the callbacks used to play. module is declared before records and
// so destroyed after them, which keeps the DLL loaded while the records go.
int Run(const Options& options) {
  const std::string& scratch = options.paths[0];
  const std::string& timelinePath = options.paths[1];
  const std::string pluginPath = options.paths.size() > 2 ? options.paths[2] : velt_host::DefaultPluginPath();
  if (!(options.steps ? WriteStepsContent(scratch) : WriteDefaultContent(scratch))) {
    return Fail("cannot write the test content into " + scratch);
  }

  Timeline timeline(timelinePath);
  if (!timeline.ok()) return Fail("cannot write " + timelinePath);

  std::string error;
  std::unique_ptr<velt_host::PluginModule> module = velt_host::PluginModule::Load(pluginPath, &error);
  if (!module) return Fail("loading " + pluginPath + ": " + error);
  SoundImp* imp = module->Interface();
  if (imp == nullptr) return Fail("the export returned null");

  // Points file access at the scratch directory before Init, so the scenarios can load by bare
  // file name.
  velt_host::UseDiskFiles(scratch);
  velt_host::HostRecords records(velt_host::Services(), options.rate, kChannels, false);
  if (!imp->Init(records.engine(), records.config())) return Fail("Init returned false");
  if (!imp->InstallFunctions(records.functions())) return Fail("InstallFunctions returned false");
  HostFunctions* fn = records.functions();
  // Checks the four callbacks the scenarios call, so a missing one ends in a message and not in a
  // call through null.
  if (fn->PlaySound == nullptr || fn->StopChannel == nullptr || fn->SetChannelLoop == nullptr ||
      fn->FadeChannel == nullptr) {
    return Fail("InstallFunctions left a callback null");
  }
  std::printf("playback: output rate %d Hz\n", static_cast<int>(options.rate));
  Session s{imp, &records};
  PrintLog();

  int rc = options.steps ? RunSteps(s, fn, timeline) : RunDefault(s, fn, timeline);
  if (rc != 0) return rc;

  // Marked before the call, so the timeline shows when shutdown began. The log is printed once
  // more afterwards to catch what Shutdown itself reports.
  timeline.Mark("shutdown");
  imp->Shutdown();
  PrintLog();
  std::printf("playback: ok\n");
  return 0;
}

}  // namespace

// Exit codes: 0 for a finished run, 1 for a failure inside it and 2 for wrong arguments. Options
// may stand before, between or after the paths.
int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--steps") {
      options.steps = true;
    } else if (arg == "--rate" && i + 1 < argc) {
      char* end = nullptr;
      long rate = std::strtol(argv[++i], &end, 10);
      // The first test catches text without a number and the second trailing characters, so both
      // "abc" and "44100x" are turned down along with values out of range.
      if (end == argv[i] || *end != '\0' || rate < 100 || rate > 200000) {
        std::printf("velt_wine_playback: --rate %s is no output rate (100 to 200000 Hz)\n", argv[i]);
        return 2;
      }
      options.rate = static_cast<std::int32_t>(rate);
    } else {
      options.paths.push_back(arg);
    }
  }
  if (options.paths.size() < 2 || options.paths.size() > 3) {
    std::printf("usage: velt_wine_playback [--rate HZ] [--steps] SCRATCH_DIR TIMELINE_FILE [PLUGIN_PATH]\n");
    return 2;
  }
  return Run(options);
}
