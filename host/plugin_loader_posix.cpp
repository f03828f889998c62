/*
 * Wraps dlopen, dlsym and dlclose for the plug-in loader and finds the running executable's
 * directory through /proc. Failures come back as null or an empty string; the library calls also
 * fill *error when the caller passed one.
 */
#include <dlfcn.h>
#include <unistd.h>

#include "host/plugin_loader.h"

namespace velt_host {
namespace platform {

const char* const kPluginFileName = "si_velt.so";

void* OpenLibrary(const std::string& path, std::string* error) {
  // A name without a slash would be searched on the library path, not taken as a file.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    const char* text = dlerror();
    *error = text != nullptr ? text : "dlopen failed";
  }
  return library;
}

void* FindSymbol(void* library, const char* name, std::string* error) {
  // Clears an error left by an earlier call, so the dlerror below can only describe this lookup.
  dlerror();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr && error != nullptr) {
    const char* text = dlerror();
    *error = text != nullptr ? text : "symbol is null";
  }
  return symbol;
}

void CloseLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

std::string ExecutableDirectory() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminator, so the length it returned bounds the string.
  std::string path(buffer, static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace platform
}  // namespace velt_host
