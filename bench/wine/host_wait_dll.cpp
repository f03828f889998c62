// How long the game's calls wait while the plug-in refills 36 streams, run under Wine: si_velt.dll
// is loaded through its export as the game loads it, 8 stereo and 28 mono streamed Ogg channels play
// looping at pitch 2 (twice the refills) on the real DirectSound, and this thread calls
// SetChannelVolume and IsChannelPlaying in turn, a little apart, timing each call.
// Usage: velt_host_wait_dll.exe STEREO.ogg MONO.ogg [SECONDS]
// Prints "dll_host_wait_us P50 P99 P99.9 MAX CALLS".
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
  std::vector<std::int32_t> ids;
  for (int n = 0; n < kChannels; ++n) {
    HostSound* sound = n < 8 ? sounds[0] : sounds[1 + (n - 8) % kMonoSounds];
    std::int32_t id = fn->PlaySound(sound, 1.0f, 0.0f, kPitch);
    if (id == 0) return Fail("PlaySound returned 0");
    fn->SetChannelLoop(id, 1);
    ids.push_back(id);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::vector<double> us;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
    std::int32_t id = ids[static_cast<std::size_t>(n) % ids.size()];
    auto start = std::chrono::steady_clock::now();
    if (n % 2 == 0) {
      fn->SetChannelVolume(id, 0.9f);
    } else if (!fn->IsChannelPlaying(id)) {
      return Fail("a looping stream stopped");
    }
    auto after = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(after - start).count());
    // About 100 us apart, so the calls meet the refills at every phase.
    while (std::chrono::steady_clock::now() - after < std::chrono::microseconds(100)) {
    }
  }
  fn->StopChannel(-1);
  for (HostSound* sound : sounds) imp->FreeSound(sound);
  imp->Shutdown();
  std::printf("dll_host_wait_us %.1f %.1f %.1f %.1f %zu\n", Quantile(us, 0.5), Quantile(us, 0.99), Quantile(us, 0.999),
              us.empty() ? 0.0 : *std::max_element(us.begin(), us.end()), us.size());
  return 0;
}
