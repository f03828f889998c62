// Renders of the game folder's files through the plug-in on the software DirectSound, made on
// demand, one at a time (the engine is process-wide), kept, and readable while they grow.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "player/serve/content_path.h"

namespace velt_play {

struct RenderEntry {
  std::mutex mutex;
  std::condition_variable changed;
  bool lengthKnown = false;        // wavBytes is final; the header at the front of bytes is true
  bool done = false;
  bool failed = false;
  std::string error;               // why nothing could be rendered
  std::size_t wavBytes = 0;        // the whole WAV, header included
  std::vector<std::uint8_t> bytes; // the WAV as far as rendered
  nlohmann::json info;             // once done: length, the render's summary, what played when
  std::uint64_t stamp = 0;         // of the file when rendered (size and time written)
};

// Called on the render's thread each time a render's bytes grow: the file's name and the WAV's
// bytes so far (the header alone first). Tests hold a render there to see it stream.
using RenderBlockHook = std::function<void(const std::string& name, std::size_t wavBytes)>;

class RenderCache {
 public:
  // engine: held by whoever drives the plug-in, as the check does too.
  RenderCache(std::string root, std::mutex* engine, std::size_t maxBytes, RenderBlockHook blockHook = nullptr);
  ~RenderCache();
  RenderCache(const RenderCache&) = delete;
  RenderCache& operator=(const RenderCache&) = delete;

  // The render of a file, queued when none is kept for the file as it is now on disk.
  std::shared_ptr<RenderEntry> Get(const ContentPath& file);
  // Forgets every render: a member of a play list may have changed under it.
  void Clear();
  // Renders begun since the start: a file asked for twice counts once.
  std::int64_t rendersStarted();

 private:
  struct Job {
    ContentPath file;
    std::shared_ptr<RenderEntry> entry;
  };
  void Work();
  void RenderOne(const Job& job);
  void Evict();  // keeps the finished renders under maxBytes_, the oldest asked for going first

  std::string root_;
  std::mutex* engine_;
  std::size_t maxBytes_;
  RenderBlockHook blockHook_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::map<std::string, std::shared_ptr<RenderEntry>> entries_;
  std::map<std::string, std::uint64_t> lastAsked_;
  std::uint64_t askCounter_ = 0;
  std::int64_t started_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

// Seconds and samples of a render are whole milliseconds of the render's clock.
constexpr double kLongestRenderSeconds = 1200.0;  // a request renders at most 20 minutes

}  // namespace velt_play
