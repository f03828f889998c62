// The substitute host's service table: log capture and file access over disk or memory files.
// The table holds plain C function pointers with no user data, so the state behind it is one
// process-wide instance; tests reset it between cases.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/host_records.h"

namespace velt_host {

// The level recorded for HostServices::Log, which carries none.
constexpr std::int32_t kPlainLogLevel = -1;

struct LogEntry {
  std::int32_t level;
  std::string text;
};

// The table; entries 2..41 stay null.
HostServices* Services();

// Back to the initial state: disk files with no root, no memory files, empty log, zero counts,
// no echo. Handles still open are closed and forgotten.
void ResetServices();

// Disk backend: FileOpen(name) opens root + "/" + name, or name itself when root is empty.
void UseDiskFiles(const std::string& root = std::string());
// Disk backend: maps the name the plug-in asks for to the path to open, or to an empty text when
// there is no such file. Replaces the root rule above while set; an empty function unsets it.
// Called with the services' own lock held, so it must not call back into the services.
using NameResolver = std::function<std::string(const std::string& name)>;
void SetNameResolver(NameResolver resolver);
// Memory backend: names are matched exactly and case-sensitively; read-only.
void UseMemoryFiles();
void AddMemoryFile(const std::string& name, std::vector<std::uint8_t> bytes);

// Echo each captured entry to stderr as well.
void SetLogEcho(bool echo);
std::vector<LogEntry> CapturedLog();
std::vector<LogEntry> TakeLog();  // returns the entries and clears them

// Calls of FileOpen with this name, successful or not.
std::int32_t OpenCount(const std::string& name);
std::int32_t OpenHandleCount();

}  // namespace velt_host
