// Live output in velt-play.exe: the engine of velt_live.dll (the same engine objects linked with
// the real Win32 platform) plays through the real DirectSound, so nothing is handed on here.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/plugin_loader.h"
#include "player/live/live_output.h"

namespace velt_play {
namespace {

constexpr const char* kLiveModuleName = "velt_live.dll";
constexpr const char* kTableExportName = "VELT_LiveFunctionTable";

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  RequestStop();
  return TRUE;
}

class DirectSoundOutput final : public LiveOutput {
 public:
  void Finish() override {}
  std::int64_t Underruns() const override { return -1; }
  std::uint64_t DroppedFrames() const override { return 0; }
  std::string Destination() const override { return "DirectSound"; }
};

}  // namespace

bool OpenLiveEngine(LiveEngine* engine, std::string* error) {
  // Loaded once and kept for the process: the engine's threads may outlive a session by a pass.
  static void* module = nullptr;
  const std::string path = velt_host::platform::ExecutableDirectory() + kLiveModuleName;
  std::string reason;
  if (module == nullptr) module = velt_host::platform::OpenLibrary(path, &reason);
  if (module == nullptr) {
    *error = path + ": cannot load the live engine (" + reason + ")";
    return false;
  }
  void* getInterface = velt_host::platform::FindSymbol(module, velt_host::kExportName, &reason);
  void* getTable = getInterface != nullptr ? velt_host::platform::FindSymbol(module, kTableExportName, &reason) : nullptr;
  if (getInterface == nullptr || getTable == nullptr) {
    *error = path + ": not the live engine (" + reason + ")";
    return false;
  }
  engine->getInterface = reinterpret_cast<GetInterfaceFn>(getInterface);
  engine->getFunctionTable = reinterpret_cast<VELT_FunctionTable* (*)()>(getTable);
  engine->softDirectSound = false;
  return true;
}

void UseRealTime() {}

void StopOnInterrupt() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
std::unique_ptr<LiveOutput> LiveOutput::Start(std::uint32_t /*rate*/, const std::string& /*streamName*/,
                                              std::string* /*error*/) {
  return std::unique_ptr<LiveOutput>(new DirectSoundOutput);
}

}  // namespace velt_play
