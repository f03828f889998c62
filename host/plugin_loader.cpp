/*
 * Loads the plug-in library, finds its export and ties the library's lifetime to a PluginModule.
 * The destructor unloads it, so the function pointer must not be called after the module is gone.
 */
#include "host/plugin_loader.h"

#include <utility>

namespace velt_host {

PluginModule::PluginModule(void* library, GetInterfaceFn getInterface, std::string path)
    : library_(library), getInterface_(getInterface), path_(std::move(path)) {}

PluginModule::~PluginModule() { platform::CloseLibrary(library_); }

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string* error) {
  std::string reason;
  void* library = platform::OpenLibrary(path, &reason);
  if (library == nullptr) {
    if (error != nullptr) *error = "cannot load plug-in '" + path + "': " + reason;
    return nullptr;
  }
  void* symbol = platform::FindSymbol(library, kExportName, &reason);
  if (symbol == nullptr) {
    // No PluginModule owns the library yet, so it is closed by hand.
    platform::CloseLibrary(library);
    if (error != nullptr) {
      *error = "plug-in '" + path + "' has no export " + kExportName + ": " + reason;
    }
    return nullptr;
  }
  auto getInterface = reinterpret_cast<GetInterfaceFn>(symbol);
  if (error != nullptr) error->clear();
  // The constructor is private, which make_unique cannot reach.
  return std::unique_ptr<PluginModule>(new PluginModule(library, getInterface, path));
}

std::string DefaultPluginPath() {
  return platform::ExecutableDirectory() + platform::kPluginFileName;
}

}  // namespace velt_host
