// `velt-play serve`: the game folder's page and its JSON API on 127.0.0.1, for one person's browser.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace velt_play {

class RenderCache;
struct ContentView;

struct ServeOptions {
  std::string root;                 // the game folder
  std::string backupDir;            // where repairs keep the originals; empty: no repairs
  int port = 0;                     // 0: a free one
  double stopAfterSeconds = 0.0;    // 0: until stopped
  std::int64_t maxRequests = 0;     // 0: no bound
  std::size_t maxRequestBytes = 64 * 1024;          // a request's body, at most
  std::size_t maxCacheBytes = 512u * 1024u * 1024u; // renders kept, at most
  std::function<void(const std::string&, std::size_t)> renderBlockHook;  // tests: see RenderBlockHook
  // Tests: called after each file a check has told (checks counted from 1); may hold the check there.
  std::function<void(std::int64_t check, std::size_t filesChecked)> checkHook;
};

class ContentServer {
 public:
  explicit ContentServer(const ServeOptions& options);
  ~ContentServer();
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  // Binds 127.0.0.1; false with *error when the port cannot be had.
  bool Bind(std::string* error);
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // Checks the folder, then answers until Stop, the time bound or the request bound.
  void Run();
  void Stop();

 private:
  void Routes();
  void CheckFolder();
  void WatchFolder(const std::atomic<bool>& running);  // checks again when a file changes

  ServeOptions options_;
  std::unique_ptr<httplib::Server> http_;
  std::mutex engine_;  // the plug-in's engine is process-wide: one check or render at a time
  std::unique_ptr<RenderCache> renders_;
  std::mutex viewMutex_;
  std::condition_variable viewChanged_;      // a check is done
  std::shared_ptr<const ContentView> view_;  // null until the first check is done
  std::shared_ptr<const std::string> treeText_;  // the tree's JSON, written once per check
  std::int64_t version_ = 0;                 // checks done: the page asks for the tree again when it moves
  // The check under way, or the last one done, as /api/progress tells it.
  struct CheckProgress {
    std::int64_t check = 1;           // checks started: the tree's version once this one is done
    bool done = false;
    std::size_t filesFound = 0;       // to check in all, as far as known
    std::string files;                    // the tree's check.files entries, as JSON each followed by a comma
    std::vector<std::size_t> fileStarts;  // where each entry starts in files, in the order checked
    std::string named;                    // the files the lists checked so far name, JSON strings each followed by a comma
    std::vector<std::size_t> namedStarts; // for each entry, where its list's names start in named
    std::string rest;                 // once done: the tree's other parts, as JSON members
  } progress_;                        // under viewMutex_
  std::int64_t checksStarted_ = 0;    // under engine_
  std::string rootName_;              // the tree's "root"
  std::string scratch_;  // the auditions' renders, removed when the server ends
  std::mutex auditionMutex_;
  std::map<std::string, nlohmann::json> auditions_;  // by the pair, time and segment asked for
  std::atomic<std::int64_t> requests_{0};
  int port_ = 0;
  std::string token_;
};


}  // namespace velt_play
