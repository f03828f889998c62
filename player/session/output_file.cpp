/*
 * An output is written under a temporary name beside its final path and renamed into place once it
 * is complete, so a failed run leaves an older file there as it was. CheckOutputPath judges a
 * target without creating anything; Create opens the temporary, Stream gives a FILE for it, then
 * Commit closes and renames it, or Discard closes and removes it. Open temporaries are also listed
 * in a process-wide table of slots. While a slot is taken, handlers for SIGINT and SIGTERM delete
 * the listed files and then let the signal end the process.
 */
#include "player/session/output_file.h"
#include "host/utf8_path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velt_play {

// Must stay lower case: IsOwnOutputName compares it with a lowered name.
const char* const kTemporarySuffix = ".velt-tmp";

namespace {

namespace fs = std::filesystem;

// Only ASCII letters change, so the bytes of other UTF-8 letters pass through and the locale plays
// no part.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The ending after the last dot of the last name, lower case, with its dot; empty when none.
std::string Extension(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  std::size_t dot = path.find_last_of('.');
  // In "set.d/kick" the last dot comes before the slash and belongs to the folder, so the name has
  // no ending.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot));
}

struct NamedFormat {
  const char* extension;
  const char* what;
};

// Endings another program (the plug-in above all) reads as sound or as a play list.
const NamedFormat kSoundFormats[] = {
    {".wav", "a WAV sound"},        {".ogg", "Ogg Vorbis"},      {".oga", "Ogg audio"},
    {".mpl", "a play list"},        {".flac", "FLAC"},           {".mp3", "MP3"},
    {".opus", "Opus"},              {".aif", "AIFF"},            {".aiff", "AIFF"},
    {".aifc", "AIFF"},              {".au", "Sun audio"},        {".snd", "Sun audio"},
    {".caf", "Core Audio"},         {".w64", "Sony Wave64"},     {".rf64", "RF64"},
    {".voc", "Creative voice"},     {".mp2", "MPEG audio"},      {".m4a", "MPEG-4 audio"},
    {".wma", "Windows Media audio"}, {".spx", "Speex"},
};

const NamedFormat* SoundFormat(const std::string& path) {
  std::string extension = Extension(path);
  for (const NamedFormat& format : kSoundFormats) {
    if (extension == format.extension) return &format;
  }
  return nullptr;
}

// Temporary names to remove when a signal ends the process: a fixed table, since a handler may
// not allocate. A path longer than a slot is not covered (it is removed on failure all the same).
constexpr int kSlots = 8;
constexpr std::size_t kSlotBytes = 4096;
// A slot's path is written while the slot is opening and read by the signal code only once it is
// open, so the state in g_slotUsed guards these plain bytes.
char g_slotPaths[kSlots][kSlotBytes];
// A slot is free, claimed while its file is being created (the name may still be someone
// else's), or open (the file is ours to remove).
constexpr int kSlotFree = 0;
constexpr int kSlotOpening = 1;
constexpr int kSlotOpen = 2;
std::atomic<int> g_slotUsed[kSlots];
// The signal that arrived, 0 for none. It is never cleared, since the process is to end once it is
// set.
std::atomic<int> g_pendingSignal{0};
// Counts claimed slots: the step from 0 to 1 installs the handlers, the step back to 0 restores
// the earlier ones.
std::atomic<int> g_slotsTaken{0};
std::atomic<unsigned> g_temporaryCounter{0};

#ifdef _WIN32
using SignalHandler = void (*)(int);
SignalHandler g_previousInt = SIG_DFL;
SignalHandler g_previousTerm = SIG_DFL;
#else
struct sigaction g_previousInt;
struct sigaction g_previousTerm;
#endif

// Runs inside a signal handler too, so it must not allocate, lock or use streams. Slots still
// opening are passed over, because the file under that name may be someone else's. Raising the
// signal again with its default action makes the parent process see an end by that signal, not a
// normal exit.
void EndAsTheSignalWould(int signalNumber) {
  for (int i = 0; i < kSlots; ++i) {
    if (g_slotUsed[i].load() == kSlotOpen) {
#ifdef _WIN32
      _unlink(g_slotPaths[i]);
#else
      unlink(g_slotPaths[i]);
#endif
    }
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void RemoveTemporariesOnSignal(int signalNumber) {
  // The pending mark goes first: a file being created right now is either seen open here or its
  // creator sees the mark afterwards and ends the process itself.
  g_pendingSignal.store(signalNumber);
  for (int i = 0; i < kSlots; ++i) {
    // SettleSlot ends the process instead, as soon as the open returns. Waiting here could last
    // forever, since the signal may have interrupted the very thread that is doing the open.
    if (g_slotUsed[i].load() == kSlotOpening) return;
  }
  EndAsTheSignalWould(signalNumber);
}

// Must not run twice without RestoreHandlers in between: the second call would save our own
// handler as the previous one.
void InstallHandlers() {
#ifdef _WIN32
  g_previousInt = std::signal(SIGINT, RemoveTemporariesOnSignal);
  g_previousTerm = std::signal(SIGTERM, RemoveTemporariesOnSignal);
#else
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesOnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &g_previousInt);
  sigaction(SIGTERM, &action, &g_previousTerm);
#endif
}

void RestoreHandlers() {
#ifdef _WIN32
  std::signal(SIGINT, g_previousInt);
  std::signal(SIGTERM, g_previousTerm);
#else
  sigaction(SIGINT, &g_previousInt, nullptr);
  sigaction(SIGTERM, &g_previousTerm, nullptr);
#endif
}

// Claims a slot before the file exists, so a signal in between is never missed.
int ClaimSlot(const std::string& path) {
  // The terminating zero needs a byte too, so 4095 bytes fit and 4096 do not. A result of -1 does
  // not stop Create; the file just goes without removal on a signal.
  if (path.size() >= kSlotBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kSlotFree;
    // The exchange lets one thread alone win a free slot, and marks it as opening before the path
    // is copied, so a handler never reads a half-written name.
    if (g_slotUsed[i].compare_exchange_strong(expected, kSlotOpening)) {
      std::memcpy(g_slotPaths[i], path.c_str(), path.size() + 1);
      if (g_slotsTaken.fetch_add(1) == 0) InstallHandlers();
      return i;
    }
  }
  return -1;
}

// Call it after the file is renamed or removed: from here on a signal no longer deletes it. A slot
// of -1 is ignored, so files without a slot take the same path.
void ReleaseSlot(int slot) {
  if (slot < 0) return;
  g_slotUsed[slot].store(kSlotFree);
  if (g_slotsTaken.fetch_sub(1) == 1) RestoreHandlers();
}

// Settles a claimed slot once the open has returned, then ends the process if a signal came
// meanwhile.
void SettleSlot(int slot, bool created) {
  if (slot < 0) return;
  if (created) {
    // This store comes before the pending mark is read, while the handler stores the mark before
    // it reads the slots. Whichever runs second therefore sees the other, and a signal cannot slip
    // between them.
    g_slotUsed[slot].store(kSlotOpen);
  } else {
    // The open failed, perhaps because the name is taken, so the slot is freed before a pending
    // signal is acted on and the other file is not deleted.
    g_slotUsed[slot].store(kSlotFree);
  }
  int pending = g_pendingSignal.load();
  if (pending != 0) EndAsTheSignalWould(pending);
  // Only a failed open gives its count back here; a created file keeps its slot until ReleaseSlot.
  if (!created && g_slotsTaken.fetch_sub(1) == 1) RestoreHandlers();
}

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// Fails with EEXIST when the name is taken, even by a dangling link, so an existing file is never
// opened or cut short. Binary mode on Windows keeps line feeds from being expanded, and O_CLOEXEC
// keeps the descriptor out of programs started later.
int OpenExclusive(const std::string& path) {
#ifdef _WIN32
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

int CloseDescriptor(int descriptor) {
#ifdef _WIN32
  return _close(descriptor);
#else
  return close(descriptor);
#endif
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

// With SIGXFSZ ignored, a write past the process's file size limit fails with EFBIG instead of
// killing the process, and OutputFile::Close can report it. The setting holds for the whole
// process.
void ReportWritesPastSizeLimits() {
#ifndef _WIN32
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
#endif
}

bool HasSoundExtension(const std::string& path) { return SoundFormat(path) != nullptr; }

std::vector<std::string> SoundEndings() {
  std::vector<std::string> endings;
  for (const NamedFormat& format : kSoundFormats) {
    // A play list is no sound, so it is left out here although HasSoundExtension accepts it. The
    // std::string makes this compare the text and not two addresses.
    if (std::string(format.extension) != ".mpl") endings.push_back(format.extension);
  }
  std::sort(endings.begin(), endings.end());
  return endings;
}

// Judges by the name alone; the file need not exist. "Mix.RENDER.WAV", "audition-2.png" and
// "kick.audition-2.wav" match, while "myaudition-2.wav" does not, as the word must start the name
// or follow a dot.
bool IsOwnOutputName(const std::string& path) {
  std::string name = Lower(velt_host::PathOf(path).filename().u8string());
  return EndsWith(name, kTemporarySuffix) || EndsWith(name, ".render.wav") || EndsWith(name, ".render.png") ||
         ((name.compare(0, 9, "audition-") == 0 || name.find(".audition-") != std::string::npos) &&
          (EndsWith(name, ".wav") || EndsWith(name, ".png")));
}

// Links are followed and hard links to one file count as the same. When either path cannot be
// looked up the answer is false, so false does not prove that two files differ.
bool SameFile(const std::string& a, const std::string& b) {
#ifdef _WIN32
  // File identity: the volume and the file's index, whatever the spelling or letter case.
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    // Asking for no access rights still allows the identity to be read, and the backup flag is
    // what lets a folder be opened.
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(handle, info) != 0;
    CloseHandle(handle);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (!identify(a, &first) || !identify(b, &second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
#else
  struct stat first {}, second {};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
}

// On Windows, "KICK.WAV" becomes "Kick.wav" when the folder spells it so; a part that is not found
// comes back as given.
std::string EntrySpelling(const std::string& folder, const std::string& part) {
#ifdef _WIN32
  // The folder's entry as it is spelled there; a wildcard would match another entry.
  if (part.find_first_of("*?") != std::string::npos || part == "." || part == "..") return part;
  const fs::path path = (folder.empty() ? fs::path(".") : velt_host::PathOf(folder)) / velt_host::PathOf(part);
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA(path.u8string().c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return part;
  FindClose(search);
  const std::string spelled = found.cFileName;
  // Only another letter case of the same name (not its short 8.3 form) is another spelling.
  return Lower(spelled) == Lower(part) ? spelled : part;
#else
  (void)folder;
  return part;  // the exact name is the only one that exists here
#endif
}

std::string DefaultOutputPath(const std::string& folder, const std::string& fileName) {
  if (folder.empty()) return fileName;
  // The path operator drops the folder when fileName is absolute.
  return (velt_host::PathOf(folder) / velt_host::PathOf(fileName)).u8string();
}

// Fills *error on each refusal and leaves it alone on success. The tests that need only the name's
// text come before most of those that ask the disk, and the answer holds only for the moment of
// the call.
bool CheckOutputPath(const std::string& path, OutputKind kind, const OutputRules& rules, std::string* error) {
  if (path.empty()) {
    *error = "an output needs a file name";
    return false;
  }
  const char* wanted = kind == OutputKind::Wav ? "a WAV file" : "a PNG picture";
  const char* ending = kind == OutputKind::Wav ? ".wav" : ".png";
  std::error_code ec;
  char last = path.back();
  // A trailing slash means a folder even when none exists there yet.
  if (last == '/' || last == '\\' || fs::is_directory(velt_host::PathOf(path), ec)) {
    *error = Quoted(path) + " is a folder: the output is " + wanted + "; name a file in it (for example '" +
             (velt_host::PathOf(path) / (std::string("NAME") + ending)).u8string() + "')";
    return false;
  }
  const NamedFormat* format = SoundFormat(path);
  // Only endings that promise another format are refused. For a WAV, "take.flac" and "take.png"
  // fail, while "take" and "take.dat" pass; for a picture, every ending in the sound table fails.
  bool wrongEnding = kind == OutputKind::Wav ? (format != nullptr && Extension(path) != ".wav") || Extension(path) == ".png"
                                             : format != nullptr;
  if (wrongEnding) {
    std::string named = format != nullptr ? std::string(format->what) : std::string("a PNG picture");
    *error = Quoted(path) + " ends in " + Extension(path) + ", the name of " + named + ", but the output is " + wanted +
             ": name it " + ending;
    return false;
  }
  // Looks at the link itself, so a dangling link counts as existing and needs force too.
  fs::file_status linkStatus = fs::symlink_status(velt_host::PathOf(path), ec);
  if (fs::exists(linkStatus)) {
    // Stands before the force test, so force cannot allow an input to be overwritten. SameFile
    // also catches an input reached by another spelling or through a link.
    for (const std::string& input : rules.inputs) {
      if (!input.empty() && SameFile(path, input)) {
        std::string also = input == path ? "" : " (the same file as " + Quoted(input) + ")";
        *error = Quoted(path) + " is an input of this run" + also + ": an input is never written over";
        return false;
      }
    }
    // This time links are followed: a link to a device is refused, with force or without, while a
    // dangling one goes on to the force test.
    fs::file_status status = fs::status(velt_host::PathOf(path), ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      const char* what = fs::is_fifo(status) ? "a pipe" : fs::is_socket(status) ? "a socket" : "a device";
      *error = Quoted(path) + " is " + what + ", not a file: velt-play writes " + wanted +
               " to a file (name one, and read it from there)";
      return false;
    }
    if (!rules.force) {
      *error = Quoted(path) + " exists: it is not written over unless --force (or -y) is given";
      return false;
    }
  }
  fs::path folder = velt_host::PathOf(path).parent_path();
  // A bare file name has an empty parent, meaning the current directory, so there is nothing to
  // look up.
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    *error = "cannot write " + Quoted(path) + ": the folder " + Quoted(folder.u8string()) + " does not exist";
    return false;
  }
  return true;
}

bool OutputFile::Create(const std::string& finalPath, std::string* error) {
  // An object can be used again: a temporary not yet committed is closed and removed first.
  Discard();
  finalPath_ = finalPath;
  fs::path final = velt_host::PathOf(finalPath);
  std::string stem = final.filename().u8string();
  // The process id and a count make the name unique among live processes; O_EXCL settles the rest.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For "mix.wav", process 4120 and count 0 this gives "mix.wav.4120-0.velt-tmp". It lies in the
    // final file's folder, so the rename need not cross file systems.
    std::string name = stem + "." + std::to_string(ProcessId()) + "-" + std::to_string(g_temporaryCounter.fetch_add(1)) +
                       kTemporarySuffix;
    std::string candidate = (final.parent_path() / velt_host::PathOf(name)).u8string();
    int slot = ClaimSlot(candidate);
    int descriptor = OpenExclusive(candidate);
    // Kept at once, because settling the slot may make calls that change errno.
    int openError = errno;
    SettleSlot(slot, descriptor >= 0);
    if (descriptor >= 0) {
      descriptor_ = descriptor;
      temporaryPath_ = candidate;
      slot_ = slot;
      return true;
    }
    errno = openError;
    // Only a taken name is worth another try with the next count; a missing folder or denied
    // access would fail the same way again.
    if (errno != EEXIST) break;
  }
  *error = "cannot write " + Quoted(finalPath) + ": " + std::strerror(errno);
  temporaryPath_.clear();
  return false;
}

// The stream is made on the first call and returned again later. It takes over the descriptor, so
// callers must leave the closing to Close. The result is null when nothing is open or the stream
// could not be made.
std::FILE* OutputFile::Stream() {
  if (stream_ == nullptr && descriptor_ >= 0) {
#ifdef _WIN32
    stream_ = _fdopen(descriptor_, "wb");
#else
    stream_ = fdopen(descriptor_, "wb");
#endif
  }
  return stream_;
}

bool OutputFile::Close(std::string* error) {
  bool ok = true;
  int reason = 0;
  if (stream_ != nullptr) {
    if (std::ferror(stream_) != 0) {
      ok = false;
      reason = errno;
    }
    // Closing flushes the last buffered bytes, so a full disk may show up only here. An earlier
    // write error keeps its own reason.
    if (std::fclose(stream_) != 0 && ok) {
      ok = false;
      reason = errno;
    }
    stream_ = nullptr;
    // fclose has closed the descriptor as well; closing the number again could hit another file
    // that was given it since.
    descriptor_ = -1;
  } else if (descriptor_ >= 0) {
    if (CloseDescriptor(descriptor_) != 0) {
      ok = false;
      reason = errno;
    }
    descriptor_ = -1;
  }
  if (!ok && error != nullptr) {
    *error = "cannot write " + Quoted(finalPath_) + ": " + (reason != 0 ? std::strerror(reason) : "a write failed");
  }
  return ok;
}

bool OutputFile::Commit(std::string* error) {
  if (temporaryPath_.empty()) {
    *error = "cannot write " + Quoted(finalPath_) + ": it was never opened";
    return false;
  }
  // Closing comes first so that late write errors are known before the final name is touched, and
  // because Windows does not normally rename a file that is still open.
  if (!Close(error)) {
    Discard();
    return false;
  }
#ifdef _WIN32
  // The flag makes Windows replace an existing file, as rename does elsewhere.
  bool renamed = MoveFileExA(temporaryPath_.c_str(), finalPath_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  std::string reason = renamed ? "" : "the file could not be renamed into place (error " + std::to_string(GetLastError()) + ")";
#else
  bool renamed = std::rename(temporaryPath_.c_str(), finalPath_.c_str()) == 0;
  std::string reason = renamed ? "" : std::strerror(errno);
#endif
  if (!renamed) {
    *error = "cannot write " + Quoted(finalPath_) + ": " + reason;
    Discard();
    return false;
  }
  // The temporary name no longer exists, so it is forgotten before the slot is released, and a
  // later Discard has nothing to remove.
  temporaryPath_.clear();
  ReleaseSlot(slot_);
  slot_ = -1;
  return true;
}

// May be called at any time and repeatedly. The file is closed before removal, which Windows
// needs, and the slot is released last so that a signal in between still deletes the file. Errors
// are dropped, since the output is being given up.
void OutputFile::Discard() {
  Close(nullptr);
  if (!temporaryPath_.empty()) {
    std::error_code ec;
    fs::remove(velt_host::PathOf(temporaryPath_), ec);
    temporaryPath_.clear();
  }
  ReleaseSlot(slot_);
  slot_ = -1;
}

}  // namespace velt_play
