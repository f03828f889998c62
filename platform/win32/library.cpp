/*
 * Wraps the Windows DLL loader behind an opaque handle; a null library yields a null entry, and
 * freeing null does nothing.
 */
#include <windows.h>

#include "platform/platform.h"

namespace platform {

LibraryHandle LoadLibraryA(const char* name) { return ::LoadLibraryA(name); }

void* GetProcAddress(LibraryHandle library, const char* entry) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), entry));
}

void FreeLibrary(LibraryHandle library) {
  if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace platform
