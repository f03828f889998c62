// Loads the plug-in module at run time and resolves its one export, as the game does.
#pragma once

#include <memory>
#include <string>

#include "plugin/host_records.h"

namespace velt_host {

constexpr const char* kExportName = "HALDO_SoundImp_GetInterface";

class PluginModule {
 public:
  // Null on failure, with the reason in *error.
  static std::unique_ptr<PluginModule> Load(const std::string& path, std::string* error);
  ~PluginModule();  // unloads
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  GetInterfaceFn getInterface() const { return getInterface_; }
  SoundImp* Interface() const { return getInterface_(); }  // calls the export
  const std::string& path() const { return path_; }

 private:
  PluginModule(void* library, GetInterfaceFn getInterface, std::string path);
  void* library_;
  GetInterfaceFn getInterface_;
  std::string path_;
};

// The plug-in's file name beside the running executable.
std::string DefaultPluginPath();

// Implemented once per platform (plugin_loader_posix.cpp, plugin_loader_win32.cpp).
namespace platform {
extern const char* const kPluginFileName;
void* OpenLibrary(const std::string& path, std::string* error);
void* FindSymbol(void* library, const char* name, std::string* error);
void CloseLibrary(void* library);
std::string ExecutableDirectory();  // with its trailing separator; empty when unknown
}  // namespace platform

}  // namespace velt_host
