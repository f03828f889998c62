#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/globals.h"

namespace {
// Keeps one message whole from formatting to delivery when two threads log at once.
platform::RecursiveLock logLock;
}  // namespace

void VELT_Log(const char* format, ...) {
  platform::LockGuard guard(logLock);
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer message at 4095 characters and always terminates it.
  std::vsnprintf(logText, sizeof logText, format, args);
  va_end(args);
  VELT_LogFunction function = logFunction;
  if (function != nullptr) function(logText);
}

void PrintLog(const char* text) {
  std::printf("%s", text);
  std::fflush(stdout);
}

void VELT_SetLogFunction(VELT_LogFunction function) {
  platform::LockGuard guard(logLock);
  logFunction = function;
}

char* CopyName(const char* text) {
  if (text == nullptr) text = "";
  std::size_t bytes = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}
