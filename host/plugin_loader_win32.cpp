/*
 * Does the plug-in loader's library work through Win32 calls, with lastErrorText turning the
 * thread's last error into readable text for loads and lookups that fail.
 */
#include <windows.h>

#include "host/plugin_loader.h"

namespace velt_host {
namespace platform {
namespace {

std::string lastErrorText() {
  // Read before anything else, since later API calls may overwrite it.
  DWORD code = GetLastError();
  char* text = nullptr;
  // The system allocates the message and stores its address in text, hence the cast and the
  // LocalFree below. Inserts such as %1 stay as they are, because no arguments are passed.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = "error " + std::to_string(static_cast<std::uint32_t>(code));
  if (n > 0 && text != nullptr) {
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
      message.pop_back();
    }
    result += ": " + message;
  }
  if (text != nullptr) LocalFree(text);
  return result;
}

}  // namespace

const char* const kPluginFileName = "si_velt.dll";

void* OpenLibrary(const std::string& path, std::string* error) {
  // No message box for a missing or broken module: the host reports the error itself.
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(path.c_str());
  // The text is taken before the error mode is restored, so that call cannot disturb the code it
  // reads.
  if (module == nullptr && error != nullptr) *error = lastErrorText();
  SetErrorMode(previous);
  return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* library, const char* name, std::string* error) {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
  if (symbol == nullptr && error != nullptr) *error = lastErrorText();
  return reinterpret_cast<void*>(symbol);
}

void CloseLibrary(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::string ExecutableDirectory() {
  char buffer[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A length equal to the buffer size means the path was cut, so it counts as a failure.
  if (n == 0 || n >= sizeof buffer) return std::string();
  std::string path(buffer, n);
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace platform
}  // namespace velt_host
