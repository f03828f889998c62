/*
 * Serves the plug-in's log and file calls from one mutex-guarded state, reading either disk files
 * or byte vectors held in memory. hostFileOpen picks the backend in force at that moment and
 * stores its source in the handle; later reads and seeks follow the handle, so switching backends
 * leaves open files working. The file callbacks look a handle up in the set of open ones before
 * following it. The public functions at the end choose the backend, supply memory files and read
 * back the log and the counts under the same lock.
 */
#include "host/host_services.h"
#include "host/utf8_path.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace velt_host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// After a successful open exactly one of file and data is set, and the callbacks test file to tell
// the backends apart. The shared pointer keeps the old bytes readable when AddMemoryFile replaces
// the name while a handle is open.
struct OpenFile {
  std::FILE* file = nullptr;            // disk backend
  std::shared_ptr<const Bytes> data;    // memory backend
  std::int64_t position = 0;            // memory backend; may pass the end, as fseek allows
};

// The mutex guards all the other fields. It is not recursive, so code already holding it must not
// call a function here that locks.
struct State {
  std::mutex mutex;
  bool memoryBackend = false;
  std::string root;
  NameResolver resolver;
  std::map<std::string, std::shared_ptr<const Bytes>> memoryFiles;
  std::vector<LogEntry> log;
  bool echo = false;
  std::map<std::string, std::int32_t> openCounts;
  std::set<OpenFile*> handles;  // lets a stale or foreign handle be refused instead of followed
};

// Built on first use, so it is ready even for a call made during static initialisation.
State& state() {
  static State s;
  return s;
}

// Compares the pointer's value without following it, so null or a closed handle gives null. The
// caller holds the lock.
OpenFile* findHandle(State& s, void* handle) {
  auto it = s.handles.find(static_cast<OpenFile*>(handle));
  return it == s.handles.end() ? nullptr : *it;
}

// Leaves the handle in the set; the caller erases it or clears the set. A memory handle has no
// file to close and just drops its share of the bytes.
void closeHandle(OpenFile* f) {
  if (f->file != nullptr) std::fclose(f->file);
  delete f;
}

// Formats into the stack buffer first and goes to the heap only when the text does not fit. The
// first pass works on a copy because vsnprintf uses up its argument list and a second pass may
// need it. A text of 511 characters fits with its terminator; one of 512 takes the second pass. A
// formatting error gives an empty text.
std::string format(const char* fmt, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), fmt, args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Formats before taking the lock, so other threads wait only for the echo and the append. The
// newline added for the echo is not stored.
void capture(std::int32_t level, const char* fmt, std::va_list args) {
  if (fmt == nullptr) return;
  std::string text = format(fmt, args);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.echo) {
    bool newline = !text.empty() && text.back() == '\n';
    std::fprintf(stderr, "[host log %d] %s%s", static_cast<int>(level), text.c_str(), newline ? "" : "\n");
  }
  s.log.push_back(LogEntry{level, std::move(text)});
}

void hostLog(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  capture(kPlainLogLevel, fmt, args);
  va_end(args);
}

void hostLogLevel(std::int32_t level, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  capture(level, fmt, args);
  va_end(args);
}

// A plus sign counts too: "r+b" can write although it starts with r.
bool isWriteMode(const char* mode) {
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c == 'w' || *c == 'a' || *c == '+') return true;
  }
  return false;
}

// The handle leaves its unique_ptr only once nothing can fail any more, so each early return frees
// it. On failure *sizeBytes is left as it was.
void* hostFileOpen(const char* name, const char* mode, std::int32_t* sizeBytes) {
  if (name == nullptr) return nullptr;
  if (mode == nullptr) mode = "rb";
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Counted before the lookup, under the name asked for and not the resolved path, so failed opens
  // show up as well.
  ++s.openCounts[name];
  auto opened = std::make_unique<OpenFile>();
  std::int64_t size = 0;
  if (s.memoryBackend) {
    auto it = s.memoryFiles.find(name);
    if (it == s.memoryFiles.end() || isWriteMode(mode)) return nullptr;
    opened->data = it->second;
    size = static_cast<std::int64_t>(it->second->size());
  } else {
    std::string path = s.resolver ? s.resolver(name) : s.root.empty() ? std::string(name) : s.root + "/" + name;
    if (path.empty()) return nullptr;
    std::error_code ec;
    // Only regular files: fopen succeeds on a folder on some systems, blocks on a FIFO, and a
    // device has no size to read to.
    if (!std::filesystem::is_regular_file(velt_host::PathOf(path), ec)) return nullptr;
    opened->file = std::fopen(path.c_str(), mode);
    if (opened->file == nullptr) return nullptr;
    auto fileSize = std::filesystem::file_size(velt_host::PathOf(path), ec);
    // A size that cannot be read is reported as 0, and the open still succeeds.
    size = ec ? 0 : static_cast<std::int64_t>(fileSize);
  }
  if (sizeBytes != nullptr) *sizeBytes = static_cast<std::int32_t>(size);
  OpenFile* handle = opened.release();
  s.handles.insert(handle);
  return handle;
}

void hostFileClose(void* handle) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  OpenFile* f = findHandle(s, handle);
  if (f == nullptr) return;
  s.handles.erase(f);
  closeHandle(f);
}

std::int32_t hostFileRead(void* destination, std::int32_t bytes, void* handle) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  OpenFile* f = findHandle(s, handle);
  if (f == nullptr || destination == nullptr || bytes <= 0) return 0;
  if (f->file != nullptr) {
    return static_cast<std::int32_t>(std::fread(destination, 1, static_cast<std::size_t>(bytes), f->file));
  }
  std::int64_t size = static_cast<std::int64_t>(f->data->size());
  // Cut to what is left: 5 bytes asked for at position 8 of a 10-byte file gives 2, and the next
  // read gives 0. A position past the end also gives 0.
  std::int64_t count = f->position >= size ? 0 : std::min<std::int64_t>(bytes, size - f->position);
  if (count > 0) {
    std::copy(f->data->begin() + f->position, f->data->begin() + f->position + count,
              static_cast<std::uint8_t*>(destination));
    f->position += count;
  }
  return static_cast<std::int32_t>(count);
}

// Bytes come back as 0 to 255, so -1 can only mean the end, a read error or an unknown handle.
std::int32_t hostFileGetChar(void* handle) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  OpenFile* f = findHandle(s, handle);
  if (f == nullptr) return -1;
  if (f->file != nullptr) {
    int c = std::fgetc(f->file);
    return c == EOF ? -1 : static_cast<std::int32_t>(c);
  }
  if (f->position >= static_cast<std::int64_t>(f->data->size())) return -1;
  return (*f->data)[static_cast<std::size_t>(f->position++)];
}

// Origins 0, 1 and 2 count from the start, the current position and the end. Both backends work
// out an absolute target first and refuse one before the start.
std::int32_t hostFileSeek(void* handle, std::int32_t position, std::int32_t origin) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  OpenFile* f = findHandle(s, handle);
  if (f == nullptr || origin < 0 || origin > 2) return -1;
  if (f->file != nullptr) {
    // A target before the start is refused here: the Windows C runtime's fseek refuses it too, but
    // leaves the stream at the end of what it had buffered instead of where it was.
    long base = 0;
    if (origin == 1) base = std::ftell(f->file);
    if (origin == 2) {
      // The end is found by seeking there, so the old position is put back before the target is
      // checked; a refused seek then leaves the stream where it was.
      const long here = std::ftell(f->file);
      if (here < 0 || std::fseek(f->file, 0, SEEK_END) != 0) return -1;
      base = std::ftell(f->file);
      if (std::fseek(f->file, here, SEEK_SET) != 0) return -1;
    }
    // Added in 64 bits so the sum cannot wrap before it is compared with the range of long, which
    // is 32 bits wide on Windows.
    const std::int64_t target = static_cast<std::int64_t>(base) + position;
    if (base < 0 || target < 0 || target > std::numeric_limits<long>::max()) return -1;
    return std::fseek(f->file, static_cast<long>(target), SEEK_SET) == 0 ? 0 : -1;
  }
  std::int64_t base = origin == 0 ? 0 : origin == 1 ? f->position : static_cast<std::int64_t>(f->data->size());
  // With 100 bytes and origin 2, a position of -10 gives 90, while -101 is refused and the old
  // position stays.
  std::int64_t target = base + position;
  if (target < 0) return -1;
  f->position = target;
  return 0;
}

std::int32_t hostFileTell(void* handle) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  OpenFile* f = findHandle(s, handle);
  if (f == nullptr) return -1;
  if (f->file != nullptr) return static_cast<std::int32_t>(std::ftell(f->file));
  return static_cast<std::int32_t>(f->position);
}

HostServices makeTable() {
  HostServices table{};
  table.Log = hostLog;
  table.LogLevel = hostLogLevel;
  table.FileOpen = hostFileOpen;
  table.FileClose = hostFileClose;
  table.FileRead = hostFileRead;
  table.FileGetChar = hostFileGetChar;
  table.FileSeek = hostFileSeek;
  table.FileTell = hostFileTell;
  return table;
}

}  // namespace

// The same table on each call, owned here. ResetServices does not touch it, so a pointer to it
// stays good across resets.
HostServices* Services() {
  static HostServices table = makeTable();
  return &table;
}

void ResetServices() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The files are closed while the set still lists them; clearing it first would lose the only
  // record of what is open.
  for (OpenFile* f : s.handles) closeHandle(f);
  s.handles.clear();
  s.memoryBackend = false;
  s.root.clear();
  s.resolver = nullptr;
  s.memoryFiles.clear();
  s.log.clear();
  s.echo = false;
  s.openCounts.clear();
}

// Leaves a resolver in place, and while one is set the root has no effect. Memory files are kept
// for a later switch back.
void UseDiskFiles(const std::string& root) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.memoryBackend = false;
  s.root = root;
}

void SetNameResolver(NameResolver resolver) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.resolver = std::move(resolver);
}

void UseMemoryFiles() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.memoryBackend = true;
}

void AddMemoryFile(const std::string& name, std::vector<std::uint8_t> bytes) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Stores a new vector instead of changing the old one, which open handles may still be reading.
  s.memoryFiles[name] = std::make_shared<const Bytes>(std::move(bytes));
}

void SetLogEcho(bool echo) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.echo = echo;
}

std::vector<LogEntry> CapturedLog() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.log;
}

std::vector<LogEntry> TakeLog() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<LogEntry> taken;
  // Swapped under the lock, so an entry logged by another thread lands either in this result or in
  // the next, never in both.
  taken.swap(s.log);
  return taken;
}

std::int32_t OpenCount(const std::string& name) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.openCounts.find(name);
  return it == s.openCounts.end() ? 0 : it->second;
}

std::int32_t OpenHandleCount() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<std::int32_t>(s.handles.size());
}

}  // namespace velt_host
