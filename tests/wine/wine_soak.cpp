// Minutes of seeded random host calls on si_velt.dll with the real DirectSound, the call sequences
// of the engine fuzz target (tests/support/host_calls.h), in real time. A pilot tone plays on the
// left the whole time and nothing else is played there: judge_soak.py finds every dropout in its
// phase. The process's memory is printed every ten seconds.
// Usage: velt_wine_soak.exe SCRATCH_DIR SECONDS SEED [PLUGIN_PATH]   (seed 0: the pilot alone)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>
#undef PlaySound

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_engine.h"
#include "host/host_services.h"
#include "host/plugin_loader.h"
#include "plugin/host_records.h"
#include "tests/support/host_calls.h"
#include "tests/support/ogg_encoder.h"

namespace {

constexpr std::int32_t kRate = 44100;
constexpr std::int32_t kChannels = 16;
constexpr double kPi = 3.14159265358979323846;
// 881 periods in two seconds: the loop is seamless, and audio from one buffer lap (one second)
// earlier is half a period off, so a half that was not refilled in time shows in the phase.
constexpr double kPilotHz = 440.5;
constexpr int kPilotFrames = 2 * kRate;
// The random bytes are drawn in blocks of this size; when the player can take no further step from
// a block, Run draws another.
constexpr std::size_t kBytesPerRound = 4096;

using Bytes = std::vector<std::uint8_t>;

// Interleaved 16-bit samples with the same value in all channels of a frame. The phase is computed
// afresh from the frame index, so no rounding error builds up along the tone. The amplitude must
// stay within 1.0 for the sample to fit: 0.5 peaks near 16384.
std::vector<std::int16_t> Sine(int frames, int channels, int rate, double hz, double amplitude) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    auto v = static_cast<std::int16_t>(std::lround(32767.0 * amplitude * std::sin(2.0 * kPi * hz * i / rate)));
    for (int c = 0; c < channels; ++c) pcm[static_cast<std::size_t>(i) * channels + c] = v;
  }
  return pcm;
}

// Appends the low bytes of value, least significant first, as WAV fields need on disk: 44100 in
// four bytes becomes 44 AC 00 00. More than four bytes would shift past the width of the value.
void Put(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Builds a plain 44-byte header followed by 16-bit PCM. For the pilot, 88200 mono frames give
// 176400 data bytes, so the file is 176444 bytes long.
Bytes Wav(const std::vector<std::int16_t>& pcm, int channels, int rate) {
  std::uint32_t dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
  Bytes out{'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own field and the tag before it: 44 header bytes less 8 is 36,
  // plus the data.
  Put(out, 36 + dataBytes, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(out, 16, 4);
  Put(out, 1, 2);
  Put(out, static_cast<std::uint32_t>(channels), 2);
  Put(out, static_cast<std::uint32_t>(rate), 4);
  // Bytes per second, then bytes per frame: stereo at 44100 Hz gives 176400 and 4.
  Put(out, static_cast<std::uint32_t>(rate * channels * 2), 4);
  Put(out, static_cast<std::uint32_t>(channels * 2), 2);
  Put(out, 16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put(out, dataBytes, 4);
  for (std::int16_t s : pcm) Put(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Writes the files into a folder that must already exist, since opening a stream creates none. The
// chain stops at the first failure, so false can leave part of the set behind. The playlists name
// their entries without a folder.
bool WriteContent(const std::string& dir) {
  // Lengths are in tenths of a second to allow fractions in whole numbers: 25 gives 110250 frames,
  // or 2.5 s. The callers pass a different serial for each stream.
  auto ogg = [](int seconds10, int channels, double hz, std::uint32_t serial) {
    return velt_test::EncodeOggVorbis(velt_test::Tone(seconds10 * kRate / 10, channels, kRate, hz, 0.4), channels, kRate,
                                      0.4f, serial);
  };
  return WriteFile(dir + "/pilot.wav", Wav(Sine(kPilotFrames, 1, kRate, kPilotHz, 0.5), 1, kRate)) &&
         WriteFile(dir + "/tone.wav", Wav(Sine(15000, 1, 22050, 600.0, 0.3), 1, 22050)) &&
         WriteFile(dir + "/pair.wav", Wav(Sine(22050, 2, kRate, 700.0, 0.3), 2, kRate)) &&
         WriteFile(dir + "/short.ogg", ogg(5, 1, 800.0, 1)) && WriteFile(dir + "/long.ogg", ogg(25, 2, 900.0, 2)) &&
         WriteFile(dir + "/m1.wav", Wav(Sine(6000, 1, 22050, 500.0, 0.3), 1, 22050)) &&
         WriteFile(dir + "/m2.wav", Wav(Sine(4000, 1, 22050, 650.0, 0.3), 1, 22050)) &&
         WriteFile(dir + "/m3.wav", Wav(Sine(9000, 1, 22050, 750.0, 0.3), 1, 22050)) &&
         WriteFile(dir + "/mono.mpl", Text("m1.wav\r\nm2.wav\r\nm3.wav\r\n")) &&
         WriteFile(dir + "/a.ogg", ogg(8, 2, 1000.0, 3)) && WriteFile(dir + "/b.ogg", ogg(6, 2, 1100.0, 4)) &&
         WriteFile(dir + "/c.ogg", ogg(4, 2, 1200.0, 5)) && WriteFile(dir + "/music.mpl", Text("a.ogg\r\nb.ogg\r\n")) &&
         WriteFile(dir + "/music2.mpl", Text("b.ogg\r\nc.ogg\r\na.ogg\r\n"));
}

void PrintMemory(double seconds) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  // A failed query skips the report; the soak itself goes on.
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return;
  // The casts match %lu whatever the width of SIZE_T is in this build.
  std::printf("soak: memory at %.0f s: working set %lu KB, private %lu KB\n", seconds,
              static_cast<unsigned long>(counters.WorkingSetSize / 1024),
              static_cast<unsigned long>(counters.PagefileUsage / 1024));
  std::fflush(stdout);
}

// Returns the exit code so that a caller can report and leave in one statement.
int Fail(const std::string& message) {
  std::printf("soak: FAILED: %s\n", message.c_str());
  std::fflush(stdout);
  return 1;
}

// A hostile host: threads that go on loading, playing, stopping and freeing while the main thread
// shuts audio down, in rounds; then starts and shutdowns on two threads at once. The plug-in must
// neither crash nor leave audio running after the last shutdown.
bool HostileHost(SoundImp* imp, velt_host::HostRecords& records, HostFunctions* fn, std::string* error) {
  const char* const names[] = {"tone.wav", "pair.wav", "short.ogg", "long.ogg", "music.mpl", "mono.mpl"};
  constexpr int kRounds = 8;
  constexpr int kHostThreads = 4;
  long calls = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts from a plug-in that is shut down: the caller did it before the first
    // round, and the previous round did it for the later ones.
    if (!imp->Init(records.engine(), records.config())) {
      *error = "Init after a shutdown returned false";
      return false;
    }
    // The threads hold references to these two, so all of them must be joined before the round's
    // scope ends.
    std::atomic<bool> stop{false};
    std::atomic<long> made{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kHostThreads; ++t) {
      // t is copied because the loop changes it while the threads run; the rest is shared by
      // reference.
      hosts.emplace_back([&, t] {
        // One record per thread, so the threads meet inside the plug-in and not in a shared
        // HostSound.
        HostSound sound{};
        sound.volume = 0.3f;
        sound.pitch = 1.0f;
        sound.instanceLimit = -1;
        // A different start for each thread and round: round 0 uses 977, 1954, 2931 and 3908,
        // round 1 one more than each. The choices repeat from run to run, though the interleaving
        // of the threads does not.
        std::uint32_t state = 977u * static_cast<std::uint32_t>(t + 1) + static_cast<std::uint32_t>(round);
        while (!stop) {
          state = state * 1664525u + 1013904223u;
          // The name comes from the top byte, as the low bits of this generator repeat quickly: a
          // top byte of 200 leaves 2 and picks short.ogg.
          if (imp->LoadSound(&sound, names[(state >> 24) % 6])) {
            std::int32_t id = fn->PlaySound(&sound, 0.3f, 1.0f, 1.0f);  // on the right: the left is the pilot's
            if (state & 2u) fn->SetChannelVolume(id, 0.2f);
            if (state & 4u) fn->StopChannel(id);
          }
          // Multiplier and increment are both odd, so the lowest bit flips at each step and the
          // record is freed on every second pass. In between, LoadSound is given a record that was
          // not freed since its last load.
          if (state & 1u) imp->FreeSound(&sound);
          made += 1;
        }
      });
    }
    // From 150 ms in round 0 to 500 ms in round 7, so the shutdown lands at a different point of
    // the threads' work.
    Sleep(static_cast<DWORD>(150 + 50 * round));
    imp->Shutdown();  // while the host threads call
    // The threads keep calling for this long into a plug-in that has been shut down.
    Sleep(200);
    stop = true;
    for (std::thread& host : hosts) host.join();
    calls += made;
  }
  // Starts asked for again and again while the main thread shuts down, each shutdown waiting for
  // the update thread to end.
  std::atomic<bool> stopStarting{false};
  std::atomic<long> starts{0};
  std::thread starter([&] {
    while (!stopStarting) {
      // Counts the starts that returned true, not the attempts.
      if (imp->Init(records.engine(), records.config())) starts += 1;
    }
  });
  for (int n = 0; n < 20; ++n) {
    Sleep(20);
    imp->Shutdown();
  }
  stopStarting = true;
  starter.join();
  // The starter may have got one more Init in after the twentieth shutdown. With that thread
  // joined nothing can start audio again, so this is the shutdown the check below relies on.
  imp->Shutdown();
  if (fn->PlaySound(&records.engine()->sounds[0], 1.0f, 0.0f, 1.0f) != 0) {
    *error = "a sound played after the last shutdown";
    return false;
  }
  std::printf("soak: hostile host: %d shutdowns under %d calling threads (%ld calls), %ld starts on one thread against 21 shutdowns on another\n",
              kRounds, kHostThreads, calls, starts.load());
  std::fflush(stdout);
  return true;
}

int Run(const std::string& scratch, int seconds, std::uint32_t seed, const std::string& pluginPath) {
  if (!WriteContent(scratch)) return Fail("cannot write the test content into " + scratch);
  std::string error;
  // Declared ahead of the records and the player, so it is destroyed after them and the plug-in
  // stays loaded while they exist.
  std::unique_ptr<velt_host::PluginModule> module = velt_host::PluginModule::Load(pluginPath, &error);
  if (!module) return Fail("loading " + pluginPath + ": " + error);
  SoundImp* imp = module->Interface();
  velt_host::UseDiskFiles(scratch);
  velt_host::HostRecords records(velt_host::Services(), kRate, kChannels, true);
  if (!imp->Init(records.engine(), records.config())) return Fail("Init returned false");
  // Fills the table that fn points to, so it has to come before the first call through fn.
  imp->InstallFunctions(records.functions());
  HostFunctions* fn = records.functions();

  velt_test::HostCallPlayer::Options options;
  options.touchAll = false;
  options.edgeValues = false;
  // Keeps the random sounds off the left side, where anything but the pilot would disturb the
  // phase that is judged.
  options.rightOnly = true;
  using Clock = std::chrono::steady_clock;
  // A steady clock, so a change of the system time can neither stretch nor cut the run. The
  // printed pilot times count from here.
  const Clock::time_point start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  // The player's waits become real sleeps, which lets the sound device run on between calls.
  velt_test::HostCallPlayer player(imp, records.engine(), fn, nullptr, options,
                                   [](std::uint32_t ms) { Sleep(ms); });
  player.LoadAll();
  // The pilot takes the slot at index kCount, and the sound count is raised to take that slot in.
  HostSound* pilot = &records.engine()->sounds[velt_test::HostCallFiles::kCount];
  records.engine()->soundCount = velt_test::HostCallFiles::kCount + 1;
  *pilot = HostSound{};
  pilot->volume = 1.0f;
  pilot->pitch = 1.0f;
  pilot->instanceLimit = -1;
  if (!imp->LoadSound(pilot, "pilot.wav")) return Fail("cannot load pilot.wav");
  std::int32_t pilotId = fn->PlaySound(pilot, 1.0f, -1.0f, 1.0f);
  if (pilotId == 0) return Fail("the pilot tone did not start");
  // The file lasts two seconds, so without the loop the tone would end long before the run does.
  fn->SetChannelLoop(pilotId, 1);
  std::printf("soak: pilot %.1f Hz on the left from %.3f s\n", kPilotHz, elapsed());
  Sleep(1000);

  // The multiplication wraps at 32 bits and spreads neighbouring seeds: seed 1 starts at
  // 2654448106, seed 2 at 1013916571.
  std::uint32_t state = seed * 2654435761u + 12345u;
  std::vector<std::uint8_t> bytes(kBytesPerRound);
  double nextMemory = 0.0;
  long calls = 0;
  // Seed 0 plays the pilot alone: a baseline of what the machine's sound path itself loses.
  while (elapsed() < seconds && seed == 0) Sleep(100);
  // With seed 0 the time is already used up here, so no random call is made. Otherwise state
  // carries on from block to block, and the same seed gives the same bytes.
  while (elapsed() < seconds) {
    for (std::uint8_t& b : bytes) {
      state = state * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(state >> 24);
    }
    velt_test::CallBytes in(bytes.data(), bytes.size());
    while (elapsed() < seconds && player.Step(in)) {
      ++calls;
      // The first report follows the first call. Adding 10 to the mark, not to the current time,
      // keeps later reports from drifting when a step runs long.
      if (elapsed() >= nextMemory) {
        PrintMemory(elapsed());
        nextMemory += 10.0;
      }
      // Checked after each step, so the run stops near the call that ended the pilot.
      if (fn->IsChannelPlaying(pilotId) == false) return Fail("the pilot's channel ended");
    }
  }
  PrintMemory(elapsed());
  std::printf("soak: %ld calls in %.1f s\n", calls, elapsed());
  // Printed before the stop, so the time named still lies within the tone.
  std::printf("soak: pilot stops at %.3f s\n", elapsed());
  std::fflush(stdout);
  fn->StopChannel(pilotId);
  for (std::int32_t id : player.ids()) fn->StopChannel(id);
  Sleep(300);
  imp->Shutdown();
  // Comes after the pilot's stop time is printed, because its shutdowns would cut the tone. It
  // needs the Shutdown above, as it begins with Init.
  if (!HostileHost(imp, records, fn, &error)) return Fail("hostile host: " + error);
  std::printf("soak: ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("usage: velt_wine_soak SCRATCH_DIR SECONDS SEED [PLUGIN_PATH]\n");
    return 2;
  }
  std::string plugin = argc > 4 ? argv[4] : velt_host::DefaultPluginPath();
  // Text that is no number reads as 0: no running time for SECONDS, the pilot alone for SEED.
  return Run(argv[1], std::atoi(argv[2]), static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)), plugin);
}
