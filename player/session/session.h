// velt-play as a host: the plug-in started on the software DirectSound with its virtual clock, the
// host's records and services over the real file system, sounds loaded through LoadSound.
// The engine's state is process-wide, so one session lives at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/velt.h"
#include "host/host_engine.h"
#include "player/cli/names.h"
#include "plugin/host_records.h"

namespace velt_play {

struct SessionConfig {
  std::string root;                 // folder names are resolved from; empty: the current folder
  std::int32_t outputRate = 44100;  // samples per second handed to Init
  std::int32_t channelCount = 32;   // channel records handed to Init, 8 to 64
  bool useSetActive = true;         // lets SetActive through, so a cue file can pause all output
  std::uint32_t seed = 1;           // seeds rand(), from which the plug-in draws its variation
  bool verbose = false;             // echo every engine and host log line as it is written
  std::FILE* messages = stderr;     // warnings, load failures, the echoed log
  bool passesOnDriver = true;       // the thread that moves the virtual clock runs the update pass; false: its own thread
  // The engine to start; null: the one linked in. velt-play.exe's live engine is velt_live.dll's.
  GetInterfaceFn getInterface = nullptr;
  VELT_FunctionTable* (*getFunctionTable)() = nullptr;
};

struct LoadedSound {
  std::string label;      // how cue events and the timeline name it
  std::string file;       // the name handed to LoadSound, as the user wrote it
  HostSound* hostSound = nullptr;
  bool loaded = false;    // LoadSound returned true and nothing it read failed
  bool playList = false;  // the name ends in ".mpl"
};

class HostSession {
 public:
  // Null with *error set when the plug-in could not start audio.
  static std::unique_ptr<HostSession> Start(const SessionConfig& config, std::string* error);
  ~HostSession();  // Shutdown through the SoundImp, and the engine's log handed back
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Loads through LoadSound. A failure prints the plug-in's log lines and a message naming the
  // file, and still gives the record (it plays silence or nothing); null only when the host's
  // 256 sound records are all used.
  LoadedSound* Load(const std::string& label, const std::string& file, const velt_host::SoundSettings& settings);
  LoadedSound* Find(const std::string& label) const;
  // The label of the first loaded sound whose sample this is, else the sample's own name.
  std::string LabelOf(const Sample* sample) const;

  SoundImp* imp() const { return imp_; }
  HostFunctions* functions() const { return records_->functions(); }
  VELT_FunctionTable* table() const { return table_; }
  const SessionConfig& config() const { return config_; }
  const FileNames& names() const { return names_; }
  std::int32_t loadFailures() const { return loadFailures_; }
  const std::vector<std::unique_ptr<LoadedSound>>& sounds() const { return sounds_; }

  // Engine and host log text written since the last take, one entry per host line or engine text.
  std::vector<std::string> TakeLog();
  void Message(const std::string& text) const;  // "velt-play: " + text on the messages stream

 private:
  explicit HostSession(const SessionConfig& config);

  SessionConfig config_;
  FileNames names_;
  std::unique_ptr<velt_host::HostRecords> records_;
  SoundImp* imp_ = nullptr;
  VELT_FunctionTable* table_ = nullptr;
  bool owner_ = false;    // holds the process's one session
  bool started_ = false;
  std::int32_t loadFailures_ = 0;
  std::vector<std::unique_ptr<LoadedSound>> sounds_;
};

}  // namespace velt_play
