// The stand-in for LoadLibraryA/GetProcAddress: one built-in library, the software DSOUND.DLL.
#include <cctype>
#include <cstring>

#include "platform/dsound.h"
#include "platform/platform.h"
#include "platform/soft/world.h"

namespace {

const char kDsoundName[] = "dsound.dll";
// Only their addresses matter: the built-in library's handle and the desktop window.
char dsoundHandle;
char desktopWindow;

bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    // The casts matter: std::tolower is undefined for a negative char other than EOF.
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  // Both strings must end together: "dsound" stops at its terminator against '.', so it does not
  // match "dsound.dll".
  return *a == *b;
}

platform::LibraryHandle DsoundHandle() { return &dsoundHandle; }

}  // namespace

namespace platform {

LibraryHandle LoadLibraryA(const char* name) {
  if (name == nullptr || !SameNameIgnoringCase(name, kDsoundName)) return nullptr;
  // Checked before the count, so a refused load leaves no handle to give back.
  if (soft::detail::LibraryMissing()) return nullptr;
  soft::detail::CountLibraryOpened(1);
  return DsoundHandle();
}

void* GetProcAddress(LibraryHandle library, const char* entry) {
  if (library != DsoundHandle() || entry == nullptr) return nullptr;
  if (std::strcmp(entry, "DirectSoundCreate") != 0 || soft::detail::EntryMissing()) return nullptr;
  // Travels as a plain pointer until ds::DirectSoundCreate casts it back to SoftCreateFn, so the
  // two signatures must agree.
  return reinterpret_cast<void*>(&soft::detail::SoftDirectSoundCreate);
}

void FreeLibrary(LibraryHandle library) {
  // A null or foreign handle leaves the count alone.
  if (library == DsoundHandle()) soft::detail::CountLibraryOpened(-1);
}

void* GetDesktopWindow() { return &desktopWindow; }

}  // namespace platform

namespace ds {

HRESULT DirectSoundCreate(void* entry, const void* deviceGuid, Device** device, void* outer) {
  if (entry == nullptr) {
    // Clears the caller's pointer, so a failed lookup leaves no stale device behind.
    if (device != nullptr) *device = nullptr;
    return DSERR_NODRIVER;
  }
  return reinterpret_cast<soft::detail::SoftCreateFn>(entry)(deviceGuid, device, outer);
}

}  // namespace ds
