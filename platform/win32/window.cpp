/*
 * Passes the Windows desktop window's handle on as a plain pointer.
 */
#include <windows.h>

#include "platform/platform.h"

namespace platform {

void* GetDesktopWindow() { return ::GetDesktopWindow(); }

}  // namespace platform
