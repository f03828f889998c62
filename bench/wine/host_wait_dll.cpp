// How long the game's calls wait while the plug-in refills 36 streams, run under Wine: si_velt.dll
// is loaded through its export as the game loads it, 8 stereo and 28 mono streamed Ogg channels play
// looping at pitch 2 (twice the refills) on the real DirectSound, and this thread calls
// SetChannelVolume and IsChannelPlaying in turn, a little apart, timing each call; then the same
// with 36 PCM plays of the same formats, whose refills copy. IsChannelPlaying waits for the engine's
// lock alone; SetChannelVolume also for the real DirectSound's own lock, held while it mixes.
// Usage: velt_host_wait_dll.exe STEREO.ogg MONO.ogg [SECONDS]
// Prints "dll_ogg_is_playing_us P50 P99 P99.9 MAX CALLS", and so for dll_ogg_set_volume_us,
// dll_pcm_is_playing_us and dll_pcm_set_volume_us.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef PlaySound

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dll_bench.h"

namespace {

constexpr std::int32_t kOutputRate = 44100;
constexpr std::int32_t kChannels = 36;  // the last 8 records are the stereo ones
constexpr int kMonoSounds = 4;          // one sound plays 8 times at most: 28 mono plays over 4
constexpr float kPitch = 2.0f;

// Mono 16-bit PCM holding written data.
std::vector<std::uint8_t> MonoPcmWav(std::int32_t rate, std::uint32_t dataBytes) {
  std::vector<std::uint8_t> out = velt_bench::PcmWav(rate, dataBytes);
  // The same header with one channel: channels, bytes per second, block align.
  out[22] = 1;
  const std::uint32_t bytesPerSecond = static_cast<std::uint32_t>(rate) * 2;
  for (int i = 0; i < 4; ++i) out[28 + i] = static_cast<std::uint8_t>(bytesPerSecond >> (8 * i));
  out[32] = 2;
  return out;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "velt_host_wait_dll: %s\n", message.c_str());
  return 1;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: velt_host_wait_dll.exe STEREO.ogg MONO.ogg [SECONDS]\n");
    return 2;
  }
  const int seconds = argc == 4 ? std::atoi(argv[3]) : 10;
  if (seconds < 1) return Fail("SECONDS must be at least 1");
  std::vector<std::uint8_t> stereo = velt_bench::ReadFileBytes(argv[1]);
  std::vector<std::uint8_t> mono = velt_bench::ReadFileBytes(argv[2]);
  if (stereo.empty() || mono.empty()) return Fail("cannot read the Ogg files");

  std::string error;
  velt_bench::Dll dll;
  if (!velt_bench::StartDll(stereo, kOutputRate, kChannels, &dll, &error)) return Fail(error);
  SoundImp* imp = dll.imp;
  HostFunctions* fn = dll.fn;
  std::vector<HostSound*> sounds;
  sounds.push_back(dll.records->AddSound());
  if (!imp->LoadSound(sounds.back(), "stream.ogg")) return Fail("LoadSound of the stereo file failed");
  for (int n = 0; n < kMonoSounds; ++n) {
    const std::string name = "mono" + std::to_string(n) + ".ogg";
    velt_host::AddMemoryFile(name, mono);
    sounds.push_back(dll.records->AddSound());
    if (!imp->LoadSound(sounds.back(), name.c_str())) return Fail("LoadSound of the mono file failed");
  }
  // Five seconds of PCM of each format, looping: the same plays, passes and DirectSound calls with a
  // copy instead of the decode, so what the real DirectSound itself makes a call wait shows apart.
  velt_host::AddMemoryFile("stereo.wav", velt_bench::PcmWav(kOutputRate, 5 * kOutputRate * 4));
  velt_host::AddMemoryFile("mono.wav", MonoPcmWav(kOutputRate, 5 * kOutputRate * 2));
  std::vector<HostSound*> pcm;
  pcm.push_back(dll.records->AddSound());
  if (!imp->LoadSound(pcm.back(), "stereo.wav")) return Fail("LoadSound of the stereo WAV failed");
  for (int n = 0; n < kMonoSounds; ++n) {
    const std::string name = "mono" + std::to_string(n) + ".wav";
    velt_host::AddMemoryFile(name, MonoPcmWav(kOutputRate, 5 * kOutputRate * 2));
    pcm.push_back(dll.records->AddSound());
    if (!imp->LoadSound(pcm.back(), name.c_str())) return Fail("LoadSound of the mono WAV failed");
  }
  std::vector<double> volumeUs[2], playingUs[2];
  for (int phase = 0; phase < 2; ++phase) {
    const std::vector<HostSound*>& played = phase == 0 ? sounds : pcm;
    std::vector<std::int32_t> ids;
    for (int n = 0; n < kChannels; ++n) {
      HostSound* sound = n < 8 ? played[0] : played[1 + (n - 8) % kMonoSounds];
      std::int32_t id = fn->PlaySound(sound, 1.0f, 0.0f, kPitch);
      if (id == 0) return Fail("PlaySound returned 0");
      fn->SetChannelLoop(id, 1);
      ids.push_back(id);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
      std::int32_t id = ids[static_cast<std::size_t>(n) % ids.size()];
      auto start = std::chrono::steady_clock::now();
      if (n % 2 == 0) {
        fn->SetChannelVolume(id, 0.9f);
      } else if (!fn->IsChannelPlaying(id)) {
        return Fail("a looping play stopped");
      }
      auto after = std::chrono::steady_clock::now();
      (n % 2 == 0 ? volumeUs : playingUs)[phase].push_back(std::chrono::duration<double, std::micro>(after - start).count());
      // About 100 us apart, so the calls meet the refills at every phase.
      while (std::chrono::steady_clock::now() - after < std::chrono::microseconds(100)) {
      }
    }
    fn->StopChannel(-1);
  }
  for (HostSound* sound : sounds) imp->FreeSound(sound);
  for (HostSound* sound : pcm) imp->FreeSound(sound);
  imp->Shutdown();
  auto print = [](const char* label, const std::vector<double>& values) {
    std::printf("%s %.1f %.1f %.1f %.1f %zu\n", label, Quantile(values, 0.5), Quantile(values, 0.99),
                Quantile(values, 0.999), values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()),
                values.size());
  };
  print("dll_ogg_is_playing_us", playingUs[0]);
  print("dll_ogg_set_volume_us", volumeUs[0]);
  print("dll_pcm_is_playing_us", playingUs[1]);
  print("dll_pcm_set_volume_us", volumeUs[1]);
  return 0;
}
