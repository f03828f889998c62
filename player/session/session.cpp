#include "player/session/session.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <utility>

#include "engine/globals.h"
#include "host/host_services.h"
#include "platform/soft/soft_control.h"
#include "samples/sample.h"

namespace velt_play {
namespace {

// Why a play list that was opened failed to load: its first name, read as the plug-in reads it
// (lines end at CR or LF, a name at a NUL; blank lines and lines starting with a blank skipped),
// failed, leaving the list without a format.
std::string FirstMemberFailure(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::int32_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::size_t end = line.find_first_of(std::string("\r\0", 2));
    std::string name = line.substr(0, end);
    if (name.empty() || name[0] == ' ' || name[0] == '\t') continue;
    return "its first member, '" + name + "' (line " + std::to_string(number) + "), could not be loaded, which leaves the play "
           "list without a format: it plays nothing";
  }
  return "the plug-in could not read it; it plays nothing";
}

// The engine hands its texts to one plain function pointer, so what it collects is process-wide.
struct EngineLogCapture {
  std::mutex mutex;
  std::string partial;             // text of a line not yet ended
  std::vector<std::string> lines;  // ended lines, without their line end
  std::FILE* echo = nullptr;
};

EngineLogCapture& engineLog() {
  static EngineLogCapture capture;
  return capture;
}

// The engine, the software DirectSound and the host's services are process-wide: one session at a time.
std::atomic<bool> sessionAlive{false};

void CaptureEngineLog(const char* text) {
  if (text == nullptr) return;
  EngineLogCapture& capture = engineLog();
  std::lock_guard<std::mutex> lock(capture.mutex);
  if (capture.echo != nullptr) {
    std::fputs(text, capture.echo);
    std::fflush(capture.echo);
  }
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n') {
      capture.lines.push_back(capture.partial);
      capture.partial.clear();
    } else if (*c != '\r') {
      capture.partial += *c;
    }
  }
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

bool EndsWith(const std::string& text, const char* tail) {
  std::string t(tail);
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

HostSession::HostSession(const SessionConfig& config) : config_(config), names_(config.root) {}

std::unique_ptr<HostSession> HostSession::Start(const SessionConfig& config, std::string* error) {
  if (sessionAlive.exchange(true)) {
    *error = "another session is still running in this process";
    return nullptr;
  }
  std::unique_ptr<HostSession> session(new HostSession(config));
  session->owner_ = true;
  // A fresh software world: virtual clock at 0, no device, output discarded until a render says.
  soft::Reset();
  soft::SinkToNull();
  // The update pass runs on the thread that moves the clock, at each pass's deadline; live play
  // gives it a thread of its own again when it switches to the real clock.
  soft::DrivePeriodicThreads(config.passesOnDriver);
  updateTimingTaken = false;  // the clock starts again, so the pass timing does too
  lastUpdateTime = 0;

  {
    EngineLogCapture& capture = engineLog();
    std::lock_guard<std::mutex> lock(capture.mutex);
    capture.partial.clear();
    capture.lines.clear();
    capture.echo = config.verbose ? config.messages : nullptr;
  }
  velt_host::ResetServices();
  velt_host::UseDiskFiles(config.root);
  velt_host::SetLogEcho(config.verbose);
  FileNames names(config.root);
  auto warned = std::make_shared<std::set<std::string>>();
  std::FILE* messages = config.messages;
  velt_host::SetNameResolver([names, warned, messages](const std::string& name) {
    ResolvedName resolved = names.Resolve(name);
    if (resolved.caseDiffers && warned->insert(name).second && messages != nullptr) {
      std::fprintf(messages, "velt-play: %s\n", CaseWarning(name, resolved).c_str());
    }
    return resolved.path;
  });
  // The plug-in draws its variation from rand() and never seeds it; the host does, for a
  // render that comes out the same every time.
  std::srand(config.seed);

  session->table_ = config.getFunctionTable != nullptr ? config.getFunctionTable() : VELT_GetFunctionTable();
  session->table_->SetLogFunction(CaptureEngineLog);
  session->records_ = std::make_unique<velt_host::HostRecords>(velt_host::Services(), config.outputRate,
                                                               config.channelCount, config.useSetActive);
  session->imp_ = config.getInterface != nullptr ? config.getInterface() : HALDO_SoundImp_GetInterface();
  if (session->imp_ == nullptr) {
    *error = "the plug-in's export returned no interface";
    return nullptr;
  }
  if (!session->imp_->Init(session->records_->engine(), session->records_->config())) {
    std::string log;
    for (const std::string& line : session->TakeLog()) log += "\n  " + line;
    *error = "the plug-in could not start audio at " + std::to_string(config.outputRate) + " Hz with " +
             std::to_string(config.channelCount) + " channels" + log;
    return nullptr;
  }
  session->started_ = true;
  session->imp_->InstallFunctions(session->records_->functions());
  session->TakeLog();  // the start-up lines are not news
  return session;
}

HostSession::~HostSession() {
  if (started_) imp_->Shutdown();
  if (table_ != nullptr) table_->SetLogFunction(PrintLog);
  {
    EngineLogCapture& capture = engineLog();
    std::lock_guard<std::mutex> lock(capture.mutex);
    capture.echo = nullptr;
  }
  soft::SinkToNull();
  velt_host::SetNameResolver(nullptr);
  velt_host::ResetServices();
  if (owner_) sessionAlive = false;
}

std::vector<std::string> HostSession::TakeLog() {
  std::vector<std::string> lines;
  {
    EngineLogCapture& capture = engineLog();
    std::lock_guard<std::mutex> lock(capture.mutex);
    lines.swap(capture.lines);
  }
  for (const velt_host::LogEntry& entry : velt_host::TakeLog()) lines.push_back(Trimmed(entry.text));
  return lines;
}

void HostSession::Message(const std::string& text) const {
  if (config_.messages != nullptr) std::fprintf(config_.messages, "velt-play: %s\n", text.c_str());
}

LoadedSound* HostSession::Load(const std::string& label, const std::string& file,
                               const velt_host::SoundSettings& settings) {
  TakeLog();
  HostSound* hostSound = records_->AddSound(settings);
  if (hostSound == nullptr) {
    Message("cannot load '" + file + "': the host's " + std::to_string(kHostSoundSlots) + " sound records are all used");
    ++loadFailures_;
    return nullptr;
  }
  auto sound = std::make_unique<LoadedSound>();
  sound->label = label;
  sound->file = file;
  sound->hostSound = hostSound;
  sound->playList = EndsWith(file, ".mpl");
  bool ok = imp_->LoadSound(hostSound, file.c_str());
  std::vector<std::string> log = TakeLog();
  // A play list loads even when some of its members do not; their lines tell.
  bool memberFailed = false;
  for (const std::string& line : log) {
    if (line.find("FAILED") != std::string::npos || line.find("differs from the first") != std::string::npos) {
      memberFailed = true;
    }
  }
  sound->loaded = ok && !memberFailed;
  if (!sound->loaded) {
    ++loadFailures_;
    for (const std::string& line : log) {
      std::string text = Trimmed(line);
      if (!text.empty() && config_.messages != nullptr) std::fprintf(config_.messages, "  plug-in log: %s\n", text.c_str());
    }
    std::string why;
    if (names_.Resolve(file).path.empty()) {
      why = "no such file under " + (config_.root.empty() ? std::string("the current folder") : "'" + config_.root + "'") +
            " (names are taken from --root, as the game takes them)";
    } else if (ok) {
      why = "some of its members could not be loaded; the rest play";
    } else if (sound->playList) {
      why = FirstMemberFailure(names_.Resolve(file).path);
    } else {
      why = "the plug-in could not read it; it plays as silence";
      std::string tail = file.size() >= 4 ? file.substr(file.size() - 4) : std::string();
      for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (tail == ".mpl") why += " (the plug-in takes only a name ending in \".mpl\", in lower case, for a play list)";
    }
    Message("could not load '" + file + "': " + why);
  }
  sounds_.push_back(std::move(sound));
  return sounds_.back().get();
}

LoadedSound* HostSession::Find(const std::string& label) const {
  for (const auto& sound : sounds_) {
    if (sound->label == label) return sound.get();
  }
  return nullptr;
}

std::string HostSession::LabelOf(const Sample* sample) const {
  if (sample == nullptr) return std::string();
  for (const auto& sound : sounds_) {
    if (sound->hostSound != nullptr && sound->hostSound->sample == sample) return sound->label;
  }
  return sample->name != nullptr ? sample->name : std::string();
}

}  // namespace velt_play
