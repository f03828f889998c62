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
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/host_engine.h"
#include "host/host_services.h"
#include "host/plugin_loader.h"
#include "plugin/host_records.h"

namespace {

constexpr std::int32_t kRate = 44100;  // of the PCM sample
constexpr std::int32_t kChannels = 16;

void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Five seconds of stereo 16-bit PCM holding written (non-zero) data, so the copy reads real pages.
std::vector<std::uint8_t> PcmWav() {
  const std::uint32_t dataBytes = 5 * kRate * 4;
  std::vector<std::uint8_t> out;
  for (char c : std::string("RIFF")) out.push_back(static_cast<std::uint8_t>(c));
  PutLE(out, 36 + dataBytes, 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);
  PutLE(out, 2, 2);
  PutLE(out, kRate, 4);
  PutLE(out, kRate * 4, 4);
  PutLE(out, 4, 2);
  PutLE(out, 16, 2);
  for (char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
  PutLE(out, dataBytes, 4);
  for (std::uint32_t n = 0; n < dataBytes / 2; ++n) PutLE(out, (n * 2654435761u) >> 20, 2);
  return out;
}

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
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> ogg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (ogg.empty()) return Fail(std::string("cannot read ") + argv[1]);

  velt_host::ResetServices();
  velt_host::UseMemoryFiles();
  velt_host::AddMemoryFile("stream.ogg", ogg);
  velt_host::AddMemoryFile("pcm.wav", PcmWav());
  std::string error;
  std::unique_ptr<velt_host::PluginModule> module = velt_host::PluginModule::Load(velt_host::DefaultPluginPath(), &error);
  if (module == nullptr) return Fail(error);
  SoundImp* imp = module->Interface();
  velt_host::HostRecords records(velt_host::Services(), outputRate, kChannels, false);
  if (!imp->Init(records.engine(), records.config())) return Fail("Init returned false (no DirectSound?)");
  if (!imp->InstallFunctions(records.functions())) return Fail("InstallFunctions returned false");
  HostFunctions* fn = records.functions();
  HostSound* stream = records.AddSound();
  HostSound* pcm = records.AddSound();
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
