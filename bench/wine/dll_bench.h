// What the DLL benchmarks share: si_velt.dll loaded through its export as the game loads it, on a
// memory host holding the Ogg file under test, and a PCM sample to time it against.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/host_engine.h"
#include "host/host_services.h"
#include "host/plugin_loader.h"
#include "plugin/host_records.h"

namespace velt_bench {

// Empty when the file cannot be read.
inline std::vector<std::uint8_t> ReadFileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Stereo 16-bit PCM of the given length holding written (non-zero) data, so the copy reads real pages.
inline std::vector<std::uint8_t> PcmWav(std::int32_t rate, std::uint32_t dataBytes) {
  std::vector<std::uint8_t> out;
  for (char c : std::string("RIFF")) out.push_back(static_cast<std::uint8_t>(c));
  PutLE(out, 36 + dataBytes, 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);
  PutLE(out, 2, 2);
  PutLE(out, static_cast<std::uint32_t>(rate), 4);
  PutLE(out, static_cast<std::uint32_t>(rate) * 4, 4);
  PutLE(out, 4, 2);
  PutLE(out, 16, 2);
  for (char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
  PutLE(out, dataBytes, 4);
  for (std::uint32_t n = 0; n < dataBytes / 2; ++n) PutLE(out, (n * 2654435761u) >> 20, 2);
  return out;
}

// The plug-in started on host records, with the Ogg file as the memory file "stream.ogg".
struct Dll {
  std::unique_ptr<velt_host::PluginModule> module;
  std::unique_ptr<velt_host::HostRecords> records;
  SoundImp* imp = nullptr;
  HostFunctions* fn = nullptr;
};

// False with the reason in *error when the DLL does not load or start.
inline bool StartDll(const std::vector<std::uint8_t>& ogg, std::int32_t outputRate, std::int32_t channels, Dll* dll,
                     std::string* error) {
  velt_host::ResetServices();
  velt_host::UseMemoryFiles();
  velt_host::AddMemoryFile("stream.ogg", ogg);
  dll->module = velt_host::PluginModule::Load(velt_host::DefaultPluginPath(), error);
  if (dll->module == nullptr) return false;
  dll->imp = dll->module->Interface();
  dll->records = std::make_unique<velt_host::HostRecords>(velt_host::Services(), outputRate, channels, false);
  if (!dll->imp->Init(dll->records->engine(), dll->records->config())) {
    *error = "Init returned false (no DirectSound?)";
    return false;
  }
  if (!dll->imp->InstallFunctions(dll->records->functions())) {
    *error = "InstallFunctions returned false";
    return false;
  }
  dll->fn = dll->records->functions();
  return true;
}

}  // namespace velt_bench
