/*
 * Puts the plug-in through one load, Init and Shutdown cycle, printing each step and timing the
 * two calls. The first check that fails ends the run through fail, which prints log entries ahead
 * of its message and supplies exit code 1. Reaching the end with no open file handles gives 0.
 */
#include "host/smoke_run.h"

#include <chrono>
#include <string>

#include "host/host_engine.h"
#include "host/host_services.h"
#include "host/plugin_loader.h"

namespace velt_host {
namespace {

void printLog(std::FILE* out) {
  for (const LogEntry& entry : TakeLog()) {
    std::string text = entry.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(out, "  log[%d] %s\n", static_cast<int>(entry.level), text.c_str());
  }
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int fail(std::FILE* out, const std::string& message) {
  printLog(out);
  std::fprintf(out, "velt_host: FAILED: %s\n", message.c_str());
  return 1;
}

}  // namespace

int RunSmoke(const Options& options, std::FILE* out) {
  std::string path = options.pluginPath.empty() ? DefaultPluginPath() : options.pluginPath;
  std::string error;
  std::unique_ptr<PluginModule> module = PluginModule::Load(path, &error);
  if (!module) return fail(out, error);
  std::fprintf(out, "velt_host: loaded %s\n", path.c_str());

  SoundImp* imp = module->Interface();
  if (imp == nullptr) return fail(out, std::string(kExportName) + " returned null");
  // The plug-in must hand out one shared instance: two calls have to return the same pointer.
  if (module->Interface() != imp) return fail(out, std::string(kExportName) + " returned another instance");

  const char* name = imp->GetName();
  // A null name is replaced, because passing null to %s is undefined.
  std::fprintf(out, "velt_host: name \"%s\", available %s\n", name != nullptr ? name : "(null)",
               imp->IsAvailable() ? "yes" : "no");

  SetLogEcho(options.verbose);
  // Declared after module, so on every return from here on it is destroyed before the module is.
  HostRecords records(Services(), options.outputRate, options.channelCount, options.useSetActive);
  auto start = std::chrono::steady_clock::now();
  bool started = imp->Init(records.engine(), records.config());
  double initMs = millisecondsSince(start);
  std::fprintf(out, "velt_host: Init(rate %d, channels %d) %s in %.1f ms\n",
               static_cast<int>(options.outputRate), static_cast<int>(options.channelCount),
               started ? "started" : "failed", initMs);
  // Printed before the result is tested, so Init's messages follow its timing line whether it
  // started or not.
  printLog(out);
  if (!started) return fail(out, "Init returned false");

  start = std::chrono::steady_clock::now();
  imp->Shutdown();
  double shutdownMs = millisecondsSince(start);
  std::fprintf(out, "velt_host: Shutdown in %.1f ms\n", shutdownMs);
  printLog(out);

  // Counted only after Shutdown, so files the plug-in holds while running don't matter; a count of
  // 2 here fails the run.
  std::int32_t leaked = OpenHandleCount();
  if (leaked != 0) return fail(out, std::to_string(leaked) + " file handle(s) left open");
  std::fprintf(out, "velt_host: ok\n");
  return 0;
}

}  // namespace velt_host
