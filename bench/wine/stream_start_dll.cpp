// The DLL's side of the stream-start comparison, run under Wine: si_velt.dll is loaded through its
// export as the game loads it, and PlaySound of a streamed Ogg (opening the decoder and decoding
// the first half with the DLL's own libvorbis) is timed against PlaySound of a PCM sample of the
// same format, whose start does the same DirectSound calls with a plain copy instead of the decode.
// The difference is the decode. A half is as many bytes as the output rate, so a high rate makes
// the decode of the first half outweigh the opening of the decoder.
// Usage: velt_stream_start_dll.exe FILE.ogg [STARTS [OUTPUT_RATE]]
// Prints "dll_start_us OGG PCM DIFF" (medians over the starts).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef PlaySound

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dll_bench.h"

namespace {

constexpr std::int32_t kRate = 44100;  // of the PCM sample
constexpr std::int32_t kChannels = 16;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "velt_stream_start_dll: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: velt_stream_start_dll.exe FILE.ogg [STARTS [OUTPUT_RATE]]\n");
    return 0;
  }
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: velt_stream_start_dll.exe FILE.ogg [STARTS [OUTPUT_RATE]]\n");
    return 2;
  }
  int starts = argc >= 3 ? std::atoi(argv[2]) : 200;
  if (starts < 1) return Fail("STARTS must be at least 1");
  std::int32_t outputRate = argc >= 4 ? std::atoi(argv[3]) : kRate;
  if (outputRate < 8000) return Fail("OUTPUT_RATE must be at least 8000");
  std::vector<std::uint8_t> ogg = velt_bench::ReadFileBytes(argv[1]);
  if (ogg.empty()) return Fail(std::string("cannot read ") + argv[1]);

  std::string error;
  velt_bench::Dll dll;
  if (!velt_bench::StartDll(ogg, outputRate, kChannels, &dll, &error)) return Fail(error);
  // Five seconds of the PCM sample.
  velt_host::AddMemoryFile("pcm.wav", velt_bench::PcmWav(kRate, 5 * kRate * 4));
  SoundImp* imp = dll.imp;
  HostFunctions* fn = dll.fn;
  HostSound* stream = dll.records->AddSound();
  HostSound* pcm = dll.records->AddSound();
  if (!imp->LoadSound(stream, "stream.ogg") || !imp->LoadSound(pcm, "pcm.wav")) return Fail("LoadSound failed");

  std::vector<double> oggUs, pcmUs;
  auto timeStart = [&](HostSound* sound, std::vector<double>* out) {
    auto start = std::chrono::steady_clock::now();
    std::int32_t id = fn->PlaySound(sound, 0.0f, 0.0f, 1.0f);
    fn->StopChannel(id);
    out->push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    return id != 0;
  };
  for (int n = 0; n < starts; ++n) {
    // Alternating, so both see the same state of the machine.
    if (!timeStart(stream, &oggUs) || !timeStart(pcm, &pcmUs)) return Fail("PlaySound returned 0");
  }
  imp->FreeSound(stream);
  imp->FreeSound(pcm);
  imp->Shutdown();
  double oggMedian = Median(oggUs), pcmMedian = Median(pcmUs);
  std::printf("dll_start_us %.1f %.1f %.1f\n", oggMedian, pcmMedian, oggMedian - pcmMedian);
  return 0;
}
