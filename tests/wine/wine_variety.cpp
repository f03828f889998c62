// The files of variety_files.h loaded through si_velt.dll as the game loads them, each played for
// a quarter of a second and freed: each must load or be refused as natively, and nothing may crash.
// Usage: velt_wine_variety.exe SCRATCH_DIR [PLUGIN_PATH]
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef PlaySound

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "host/host_engine.h"
#include "host/host_services.h"
#include "host/plugin_loader.h"
#include "tests/support/variety_files.h"

namespace {

bool WriteFile(const std::string& path, const velt_test::Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// A failed setup returns 1 at once, while a failing file is counted and the loop goes on, so one
// run reports on the whole list.
int Run(const std::string& scratch, const std::string& pluginPath) {
  std::string error;
  std::unique_ptr<velt_host::PluginModule> module = velt_host::PluginModule::Load(pluginPath, &error);
  if (!module) {
    std::printf("variety: FAIL loading %s: %s\n", pluginPath.c_str(), error.c_str());
    return 1;
  }
  SoundImp* imp = module->Interface();
  velt_host::UseDiskFiles(scratch);
  velt_host::HostRecords records(velt_host::Services(), 44100, 16, true);
  // InstallFunctions is skipped when Init fails; fn is used only once both have succeeded.
  if (!imp->Init(records.engine(), records.config()) || !imp->InstallFunctions(records.functions())) {
    std::printf("variety: FAIL Init\n");
    return 1;
  }
  HostFunctions* fn = records.functions();
  int failed = 0;
  int index = 0;
  for (const velt_test::Variety& v : velt_test::Varieties()) {
    // The index keeps names apart even where two entries share one, and it advances for a file
    // that could not be written too.
    std::string name = std::to_string(index++) + "-" + v.name;
    if (!WriteFile(scratch + "/" + name, v.bytes)) {
      std::printf("variety: FAIL cannot write %s\n", name.c_str());
      ++failed;
      continue;
    }
    HostSound* sound = records.AddSound();
    bool loaded = imp->LoadSound(sound, name.c_str());
    // kRefused is the one expectation under which the load has to fail.
    bool expected = v.expect != velt_test::Expect::kRefused;
    // Played even after a refused load, so that path is exercised too; the zero or nonzero id goes
    // into the verdict.
    std::int32_t id = fn->PlaySound(sound, 1.0f, 0.0f, 1.0f);
    Sleep(250);
    fn->StopChannel(id);
    imp->FreeSound(sound);
    // The load must match the expectation, and kPlays also needs a nonzero id. A file that loads
    // but returns id 0 fails under kPlays and passes under any other expectation that accepts the
    // load.
    bool ok = loaded == expected && (v.expect != velt_test::Expect::kPlays || id != 0);
    failed += ok ? 0 : 1;
    std::printf("variety: %s %s (%s): %s%s\n", ok ? "PASS" : "FAIL", v.what, name.c_str(), loaded ? "loaded" : "refused",
                id != 0 ? ", played" : "");
    // Flushed per file, so after a crash the last line printed names the file before the one that
    // caused it.
    std::fflush(stdout);
  }
  imp->Shutdown();
  std::printf("variety: %d failed\n", failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: velt_wine_variety SCRATCH_DIR [PLUGIN_PATH]\n");
    return 2;
  }
  return Run(argv[1], argc > 2 ? argv[2] : velt_host::DefaultPluginPath());
}
