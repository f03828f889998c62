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
  std::string scratch_;  // the auditions' renders, removed when the server ends
  std::mutex auditionMutex_;
  std::map<std::string, nlohmann::json> auditions_;  // by the pair, time and segment asked for
  std::atomic<std::int64_t> requests_{0};
  int port_ = 0;
  std::string token_;
};


}  // namespace velt_play
