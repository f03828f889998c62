// Plays a tone live through the plug-in, as velt-play --live does: the engine on the software
// DirectSound's real-time clock, its output handed to the sound server. tests/player/live_output_check
// records the server's null sink and judges what it heard.
// Usage: live_output_probe SECONDS HZ   (plays until SECONDS or Ctrl-C; prints "stopped by Ctrl-C" then)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_engine.h"
#include "host/host_services.h"
#include "player/live/live_output.h"

namespace {

// Plays a looped tone through the plug-in at real-time speed for as long as asked, then reports
// how well the output kept up. ToneWav builds half a second of WAV in memory, main registers it as
// tone.wav among the host's memory files, and the plug-in loads it by that name. The real clock
// and the memory files are chosen before the plug-in starts, and the sound server's output is open
// before the sound plays. At the end the channel stops first, then the output, then the plug-in.
std::vector<std::uint8_t> ToneWav(double hz, std::uint32_t rate, double seconds) {
  const auto frames = static_cast<std::uint32_t>(rate * seconds);
  std::vector<std::uint8_t> out;
  auto put = [&](std::uint32_t value, int bytes) {
    // Low byte first, as RIFF wants whatever the machine's own byte order: 44100 in 4 bytes
    // becomes 44 AC 00 00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out the file's first 8 bytes. For 0.5 s at 44100 Hz, 22050 frames of 2
  // bytes give 36 + 44100 = 44136.
  put(36 + frames * 2, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put(frames * 2, 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(0.5 * 32767 * std::sin(2 * M_PI * hz * i / rate)))), 2);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: live_output_probe SECONDS HZ\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const double hz = std::atof(argv[2]);
  velt_play::StopOnInterrupt();
  velt_play::LiveEngine engine;
  std::string error;
  if (!velt_play::OpenLiveEngine(&engine, &error)) {
    std::fprintf(stderr, "live_output_probe: %s\n", error.c_str());
    return 1;
  }
  velt_play::UseRealTime();
  velt_host::ResetServices();
  velt_host::UseMemoryFiles();
  velt_host::AddMemoryFile("tone.wav", ToneWav(hz, 44100, 0.5));
  velt_host::HostRecords records(velt_host::Services(), 44100, 16, true);
  SoundImp* imp = engine.getInterface();
  if (!imp->Init(records.engine(), records.config())) {
    std::fprintf(stderr, "live_output_probe: the plug-in did not start\n");
    return 1;
  }
  imp->InstallFunctions(records.functions());
  std::unique_ptr<velt_play::LiveOutput> output = velt_play::LiveOutput::Start(44100, "live_output_probe", &error);
  if (output == nullptr) {
    std::fprintf(stderr, "live_output_probe: %s\n", error.c_str());
    imp->Shutdown();
    return 1;
  }
  HostSound* sound = records.AddSound();
  if (!imp->LoadSound(sound, "tone.wav")) {
    std::fprintf(stderr, "live_output_probe: tone.wav did not load\n");
    return 1;
  }
  velt_play::LiveClock clock;
  const std::int32_t id = records.functions()->PlaySound(sound, 1.0f, 0.0f, 1.0f);
  // The tone lasts half a second, so it has to loop to fill SECONDS. It holds HZ / 2 cycles: 440
  // gives 220 whole ones, and the end meets the start without a step.
  records.functions()->SetChannelLoop(id, 1);
  const bool finished = clock.WaitUntil(seconds);
  records.functions()->StopChannel(id);
  // Counted from the present moment, not from SECONDS, because Ctrl-C may have ended the first
  // wait early.
  clock.WaitUntil(clock.NowSeconds() + 0.1);
  output->Finish();
  imp->Shutdown();
  std::printf("%s after %.2f s; underruns %lld, frames dropped %llu\n", finished ? "played" : "stopped by Ctrl-C",
              clock.NowSeconds(), static_cast<long long>(output->Underruns()),
              static_cast<unsigned long long>(output->DroppedFrames()));
  return 0;
}
