// Plays a scripted scenario through si_velt.dll as the game would, with real waits, and writes a
// timeline (one "NAME MS" line per event on a steady millisecond clock) for judge_playback.py.
// Usage: velt_wine_playback.exe SCRATCH_DIR TIMELINE_FILE [PLUGIN_PATH]
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef PlaySound

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

constexpr std::int32_t kRate = 44100;
constexpr std::int32_t kChannels = 16;
constexpr double kPi = 3.14159265358979323846;

using Clock = std::chrono::steady_clock;

class Timeline {
 public:
  explicit Timeline(const std::string& path) : out_(path, std::ios::trunc), start_(Clock::now()) {}
  bool ok() const { return static_cast<bool>(out_); }

  double Now() const { return std::chrono::duration<double, std::milli>(Clock::now() - start_).count(); }

  double Mark(const char* name) {
    double ms = Now();
    out_ << name << ' ' << static_cast<std::int64_t>(std::llround(ms)) << '\n';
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
      Sleep(static_cast<DWORD>(left < 1.0 ? 1.0 : left));
    }
  }

 private:
  std::ofstream out_;
  Clock::time_point start_;
};

std::vector<std::int16_t> Sine(int frames, int channels, double hz, double amplitude) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    auto v = static_cast<std::int16_t>(std::lround(32767.0 * amplitude * std::sin(2.0 * kPi * hz * i / kRate)));
    for (int c = 0; c < channels; ++c) pcm[static_cast<std::size_t>(i) * channels + c] = v;
  }
  return pcm;
}

void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> Wav(const std::vector<std::int16_t>& pcm, int channels) {
  std::uint32_t dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
  std::vector<std::uint8_t> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  PutLE(out, 36 + dataBytes, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);  // PCM
  PutLE(out, static_cast<std::uint32_t>(channels), 2);
  PutLE(out, kRate, 4);
  PutLE(out, static_cast<std::uint32_t>(kRate * channels * 2), 4);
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
    std::string text = entry.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::printf("  log[%d] %s\n", static_cast<int>(entry.level), text.c_str());
  }
  std::fflush(stdout);
}

int Fail(const std::string& message) {
  PrintLog();
  std::printf("playback: FAILED: %s\n", message.c_str());
  std::fflush(stdout);
  return 1;
}

struct Session {
  SoundImp* imp;
  velt_host::HostRecords* records;

  HostSound* Load(const char* name) {
    HostSound* sound = records->AddSound();
    if (sound == nullptr || !imp->LoadSound(sound, name)) return nullptr;
    std::printf("playback: loaded %s: %.3f s, %d bytes\n", name, sound->duration, static_cast<int>(sound->byteLength));
    return sound;
  }
};

int Run(const std::string& scratch, const std::string& timelinePath, const std::string& pluginPath) {
  if (!WriteMonoWav(scratch, "tone440.wav", 1.0, 440.0) || !WriteMonoWav(scratch, "loop660.wav", 0.5, 660.0) ||
      !WriteMonoWav(scratch, "loop880.wav", 0.5, 880.0) || !WriteMonoWav(scratch, "member300.wav", 0.4, 300.0) ||
      !WriteMonoWav(scratch, "member500.wav", 0.4, 500.0) || !WriteMonoWav(scratch, "member700.wav", 0.4, 700.0) ||
      !WriteFile(scratch + "/members.mpl", Bytes("member300.wav\r\nmember500.wav\r\nmember700.wav\r\n"))) {
    return Fail("cannot write the test content into " + scratch);
  }
#if VELT_HAVE_OGG_ENCODER
  std::vector<std::uint8_t> ogg = velt_test::EncodeOggVorbis(velt_test::Tone(2 * kRate, 2, kRate, 550.0, 0.5), 2, kRate);
  if (ogg.empty() || !WriteFile(scratch + "/stream550.ogg", ogg)) return Fail("cannot write stream550.ogg");
#endif

  Timeline timeline(timelinePath);
  if (!timeline.ok()) return Fail("cannot write " + timelinePath);

  std::string error;
  std::unique_ptr<velt_host::PluginModule> module = velt_host::PluginModule::Load(pluginPath, &error);
  if (!module) return Fail("loading " + pluginPath + ": " + error);
  SoundImp* imp = module->Interface();
  if (imp == nullptr) return Fail("the export returned null");

  velt_host::UseDiskFiles(scratch);
  velt_host::HostRecords records(velt_host::Services(), kRate, kChannels, false);
  if (!imp->Init(records.engine(), records.config())) return Fail("Init returned false");
  if (!imp->InstallFunctions(records.functions())) return Fail("InstallFunctions returned false");
  HostFunctions* fn = records.functions();
  if (fn->PlaySound == nullptr || fn->StopChannel == nullptr || fn->SetChannelLoop == nullptr ||
      fn->FadeChannel == nullptr) {
    return Fail("InstallFunctions left a callback null");
  }
  Session s{imp, &records};
  PrintLog();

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

  double at = timeline.Mark("tone");
  if (fn->PlaySound(tone, 1.0f, 0.0f, 1.0f) == 0) return Fail("PlaySound(tone) returned 0");
  timeline.WaitUntil(at, 1500);

  at = timeline.Mark("stop_play");
  std::int32_t id = fn->PlaySound(loop660, 1.0f, 0.0f, 1.0f);
  if (id == 0) return Fail("PlaySound(loop660) returned 0");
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
  timeline.WaitUntil(fadeAt, 2600);

#if VELT_HAVE_OGG_ENCODER
  at = timeline.Mark("ogg");
  if (fn->PlaySound(stream, 1.0f, 0.0f, 1.0f) == 0) return Fail("PlaySound(stream550.ogg) returned 0");
  timeline.WaitUntil(at, 2500);
#endif

  at = timeline.Mark("playlist");
  id = fn->PlaySound(list, 1.0f, 0.0f, 1.0f);
  if (id == 0) return Fail("PlaySound(members.mpl) returned 0");
  timeline.WaitUntil(at, 2600);
  double listStopAt = timeline.Mark("playlist_stop");
  fn->StopChannel(id);
  timeline.WaitUntil(listStopAt, 500);

  timeline.Mark("shutdown");
  imp->Shutdown();
  PrintLog();
  std::printf("playback: ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: velt_wine_playback SCRATCH_DIR TIMELINE_FILE [PLUGIN_PATH]\n");
    return 2;
  }
  std::string plugin = argc > 3 ? argv[3] : velt_host::DefaultPluginPath();
  return Run(argv[1], argv[2], plugin);
}
