/*
 * Serves a game folder's check results, renders, auditions and repairs over HTTP on loopback. Bind
 * must succeed before Run, which starts a listener thread and a thread for the stop bounds, and
 * itself checks the folder again whenever file stamps change. A check publishes its progress file
 * by file, then swaps in a new view and tree text under viewMutex_ and wakes waiting requests
 * through viewChanged_. Checks, auditions and repairs take turns on engine_, which the render
 * cache is handed too. Where locks nest, the order is auditionMutex_, engine_, viewMutex_.
 */
#include "player/serve/server.h"
#include "host/utf8_path.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <cstdio>
#include <random>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "player/cli/commands.h"
#include "player/cli/options.h"
#include "player/content/audition.h"
#include "player/content/check.h"
#include "player/content/repair.h"
#include "player/serve/content_path.h"
#include "player/serve/content_view.h"
#include "player/session/json_text.h"
#include "player/serve/page_assets.h"
#include "player/serve/render_cache.h"
#include "player/session/output_file.h"

namespace velt_play {
namespace {

constexpr auto kLongestWaitForRender = std::chrono::seconds(60);  // without a byte rendered
constexpr auto kLongestWaitForCheck = std::chrono::seconds(20);   // then the page asks again
constexpr auto kLongestWaitForProgress = std::chrono::seconds(5);  // for one more file checked, then told none came
constexpr std::size_t kLargestChunkBytes = 256 * 1024;  // sent at a time, so a growing render flows

// no-store keeps the browser from showing an old answer after a later check or repair has changed
// it.
void JsonAnswer(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // With its charset named, which also keeps Debian's library from brotli-compressing it for
  // every request: on loopback that costs far more than it saves.
  res.set_content(JsonDump(body, 2) + "\n", "application/json; charset=utf-8");
}

// The body is never empty, so the error handler set in Routes leaves these answers as they are.
void Refuse(httplib::Response& res, int status, const std::string& why) { JsonAnswer(res, status, {{"error", why}}); }

// The tree as written once by the check, however often it is asked for.
void JsonTextAnswer(httplib::Response& res, const std::string& text) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(text, "application/json; charset=utf-8");
}

constexpr auto kWatchInterval = std::chrono::milliseconds(250);  // a file changed on disk is seen this soon

// Every file the page shows, with its size and time written.
std::map<std::string, std::uint64_t> FolderStamps(const std::string& root) {
  namespace fs = std::filesystem;
  // Keyed by path and sorted, so two snapshots compare equal whatever order the folder was walked
  // in, and a rename shows as a difference.
  std::map<std::string, std::uint64_t> stamps;
  std::error_code ec;
  // An error while walking ends the loop and the stamps gathered so far are returned; a root that
  // cannot be opened gives an empty map.
  for (fs::recursive_directory_iterator it(root.empty() ? fs::path(".") : velt_host::PathOf(root), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string ext = it->path().extension().u8string();
    // Lowers ASCII letters only, so .CUES counts as .cues.
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // What the tree lists: every sound ending check looks at (an .oga the page renames too), and cue files.
    if (!HasSoundExtension(it->path().u8string()) && ext != ".cues") continue;
    // Kept apart from ec: a file that vanishes between being listed and being measured must not
    // end the whole walk.
    std::error_code fileEc;
    const auto size = it->file_size(fileEc);
    const auto written = it->last_write_time(fileEc);
    // Size and time are folded into one number, the product first and then the xor: size 2 and
    // time 5 give 2000006 ^ 5 = 2000003. The arithmetic is unsigned, so a large size wraps without
    // harm to the comparison.
    stamps[it->path().u8string()] =
        static_cast<std::uint64_t>(size) * 1000003u ^ static_cast<std::uint64_t>(written.time_since_epoch().count());
  }
  return stamps;
}

// Builds 32 hex digits of four bits each, 128 bits in all; a draw of 27 gives 27 % 16 = 11, the
// digit b. Each server object makes its own, so a token from an earlier start is refused.
std::string NewToken() {
  std::random_device device;
  std::string token;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += kHex[device() % 16];
  return token;
}

// Answers only for names of this machine's loopback, so a page elsewhere cannot reach the server
// by pointing a name of its own at 127.0.0.1.
bool LoopbackHost(const std::string& host, int port) {
  // Compares the whole header: on port 8080, "localhost:8080" and plain "localhost" pass,
  // "localhost:9090" and "game.test:8080" do not.
  const std::string p = ":" + std::to_string(port);
  return host == "127.0.0.1" + p || host == "localhost" + p || host == "127.0.0.1" || host == "localhost";
}

}  // namespace

// Sets everything up but opens no socket; that is left to Bind. The render cache keeps working
// with engine_, so it has to be gone before that mutex is.
ContentServer::ContentServer(const ServeOptions& options)
    : options_(options), http_(std::make_unique<httplib::Server>()), token_(NewToken()) {
  rootName_ = ContentRootName(options_.root);
  renders_ = std::make_unique<RenderCache>(options_.root, &engine_, options_.maxCacheBytes, options_.renderBlockHook);
  // httplib takes ownership of the pool. A request waiting for a check or a render keeps one of
  // the eight threads the whole time, which is why the waits in the handlers have limits.
  http_->new_task_queue = [] { return new httplib::ThreadPool(8); };
  http_->set_payload_max_length(options_.maxRequestBytes);
  // Seconds, then microseconds. The short limits give a pool thread back soon when a client stalls
  // or sits idle.
  http_->set_read_timeout(3, 0);
  http_->set_write_timeout(10, 0);
  http_->set_keep_alive_timeout(2);
  http_->set_keep_alive_max_count(200);
  // Answers and the render's blocks go out as written: waiting to fill a packet holds a small
  // answer back until the browser's delayed acknowledgement, 40 ms on Linux.
  http_->set_tcp_nodelay(true);
  Routes();
}

// Run must have returned by now, since its threads use this object. The render cache is dropped
// while engine_ still exists, and a scratch folder that cannot be removed is left without an
// error.
ContentServer::~ContentServer() {
  Stop();
  renders_.reset();
  std::error_code ec;
  if (!scratch_.empty()) std::filesystem::remove_all(velt_host::PathOf(scratch_), ec);
}

// Brings httplib's two ways of binding to one result: the port in use, or -1 on failure. port_ is
// also what LoopbackHost compares against, so it has to be set before the first request.
bool ContentServer::Bind(std::string* error) {
  port_ = options_.port == 0 ? http_->bind_to_any_port("127.0.0.1")
                             : (http_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port_ <= 0) {
    *error = options_.port == 0 ? "no free port on 127.0.0.1"
                                : "cannot listen on 127.0.0.1:" + std::to_string(options_.port) + " (is it in use?)";
    return false;
  }
  return true;
}

// Makes listen_after_bind return in the listener thread, which clears running and so ends Run.
void ContentServer::Stop() { http_->stop(); }

// Runs one whole check and publishes it. Both the watching thread and a repair request call it;
// engine_ makes them take turns, so a caller must not hold engine_ already.
void ContentServer::CheckFolder() {
  std::shared_ptr<const ContentView> view;
  {
    std::lock_guard<std::mutex> lock(engine_);
    const std::int64_t check = ++checksStarted_;
    {
      // Only the progress starts afresh. view_ and treeText_ keep the last finished check, so the
      // tree is still answered while a new check runs. The wake-up lets a request following the
      // earlier check notice the new number.
      std::lock_guard<std::mutex> viewLock(viewMutex_);
      progress_ = CheckProgress();
      progress_.check = check;
    }
    viewChanged_.notify_all();
    ContentProgress told;
    // Runs inside BuildContentView with engine_ held, so it must not take that mutex. The entry is
    // turned into text before viewMutex_ is taken, which keeps readers waiting only for the
    // append.
    told.onChecked = [this, check](const FileReport& report, std::size_t filesFound, const std::vector<std::string>& named) {
      const std::string entry = FormatFileJson(report);
      std::size_t filesChecked;
      {
        std::lock_guard<std::mutex> viewLock(viewMutex_);
        CheckProgress& p = progress_;
        if (p.fileStarts.empty()) {
          // Room for all at once: texts kept growing among the check's own allocations split the
          // C library's heap, so that each file's buffers came from new pages (half as much time again).
          p.files.reserve(filesFound * 1024);
          p.fileStarts.reserve(filesFound + 1024);
          p.namedStarts.reserve(filesFound + 1024);
          p.named.reserve(64 * 1024);
        }
        // Starts are noted before appending. Entries of 3 and 4 characters give starts 0 and 4 and
        // a text of 9, commas included, so /api/progress can cut from any file on without parsing.
        p.fileStarts.push_back(p.files.size());
        p.files.append(entry).push_back(',');
        // One start for each file even when it names nothing, so the same index cuts both lists.
        p.namedStarts.push_back(p.named.size());
        for (const std::string& file : named) p.named.append(JsonDump(nlohmann::json(file))).push_back(',');
        p.filesFound = filesFound;
        filesChecked = p.fileStarts.size();
      }
      viewChanged_.notify_all();
      // Called with viewMutex_ released: a hook that blocks holds up the check, but /api/progress
      // can still read what was found.
      if (options_.checkHook) options_.checkHook(check, filesChecked);
    };
    // rest is const, so its operator[] adds nothing: root, cues, names and check must all be
    // present. Each member starts with a comma because the text is appended straight after the
    // "named" list.
    told.onRest = [this](const nlohmann::json& rest) {
      std::string members;
      for (const char* key : {"root", "cues", "names"}) members += ",\"" + std::string(key) + "\":" + JsonDump(rest[key]);
      members += ",\"summary\":" + JsonDump(rest["check"]);
      {
        std::lock_guard<std::mutex> viewLock(viewMutex_);
        // Set together with done under one lock, so a reader that sees done also finds the closing
        // members.
        progress_.rest = std::move(members);
        progress_.done = true;
      }
      viewChanged_.notify_all();
    };
    view = std::make_shared<const ContentView>(BuildContentView(options_.root, told));
  }
  // Written out once with neither lock held. Requests copy the shared pointer, so a text being
  // sent outlives the swap below.
  auto text = std::make_shared<const std::string>(JsonDump(view->tree) + "\n");
  {
    std::lock_guard<std::mutex> lock(viewMutex_);
    view_ = view;
    treeText_ = text;
    // Raised under the same lock as the swap, so /api/tree sends a version that belongs to its
    // text.
    ++version_;
  }
  viewChanged_.notify_all();
}

// Works by polling, on the thread that called Run. It notices running turning false only between
// checks, after at most one more sleep.
void ContentServer::WatchFolder(const std::atomic<bool>& running) {
  std::map<std::string, std::uint64_t> seen = FolderStamps(options_.root);  // before the check: no change is missed
  CheckFolder();
  while (running) {
    std::this_thread::sleep_for(kWatchInterval);
    std::map<std::string, std::uint64_t> now = FolderStamps(options_.root);
    // Differs when a file is added, removed, renamed or rewritten. One check covers all changes
    // seen since the last look.
    if (now == seen) continue;
    seen = std::move(now);
    // Cleared before the check, so a render asked for from now on is made from the changed files.
    // Requests still sending an old render keep its entry through their own shared_ptr.
    renders_->Clear();
    CheckFolder();
  }
}

// Blocks until the server stops. Both threads refer to the local running, so they have to be
// joined before this returns.
void ContentServer::Run() {
  std::atomic<bool> running{true};
  std::thread listener([this, &running] {
    // Returns only once the server is stopped or fails; clearing running then releases the other
    // two loops.
    http_->listen_after_bind();
    running = false;
  });
  // The bounds a test sets, so a server it started always ends.
  std::thread watcher([this, &running] {
    const auto start = std::chrono::steady_clock::now();
    while (running) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // A bound of 0 is off. Requests are counted on arrival, refused ones too, so with a limit of
      // 3 a wrong Host header uses up one of them.
      if ((options_.stopAfterSeconds > 0 && elapsed >= options_.stopAfterSeconds) ||
          (options_.maxRequests > 0 && requests_ >= options_.maxRequests)) {
        http_->stop();
        return;
      }
    }
  });
  WatchFolder(running);
  listener.join();
  watcher.join();
}

// Only registers the handlers. They run later on pool threads, after this method has returned, so
// they capture this and copies of the helper lambdas, not references to locals.
void ContentServer::Routes() {
  using httplib::Request;
  using httplib::Response;
  using httplib::Server;

  // Runs before any route is matched, so these rules hold for every path. The Host is tested
  // first: a right token does not help a request under another name. Handled ends the request with
  // the refusal; Unhandled passes it on to the routes.
  http_->set_pre_routing_handler([this](const Request& req, Response& res) {
    ++requests_;
    if (!LoopbackHost(req.get_header_value("Host"), port_)) {
      Refuse(res, 403, "this server answers only for 127.0.0.1 and localhost");
      return Server::HandlerResponse::Handled;
    }
    if (req.method == "POST" && req.get_header_value("X-Velt-Token") != token_) {
      Refuse(res, 403, "a change to the game folder needs the token velt-play serve printed when it started");
      return Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
      Refuse(res, 405, "only GET, HEAD and POST are answered");
      return Server::HandlerResponse::Handled;
    }
    return Server::HandlerResponse::Unhandled;
  });
  http_->set_error_handler([](const Request&, Response& res) {
    // A body is there when a handler already gave its own reason; only httplib's own refusals get
    // a text here.
    if (!res.body.empty()) return;
    const char* why = res.status == 413   ? "the request is larger than the server takes"
                      : res.status == 414 ? "the request's address is longer than the server takes"
                      : res.status == 404 ? "no such page or API call"
                                          : "the request was refused";
    Refuse(res, res.status, why);
  });

  // The page and its files, all from the binary.
  http_->Get(R"(/[A-Za-z0-9._-]*)", [](const Request& req, Response& res) {
    // The pattern allows no second slash, so /api/ paths fall through to the routes below, while
    // "/" alone matches and is looked up too.
    const PageAsset* asset = FindPageAsset(req.path);
    if (asset == nullptr) return Refuse(res, 404, "no such page");
    res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->contentType);
  });

  // The latest check, waited for while the first one runs.
  auto view = [this](Response& res) -> std::shared_ptr<const ContentView> {
    std::unique_lock<std::mutex> lock(viewMutex_);
    // Once the first check is published view_ stays set and this no longer waits. On nullptr the
    // 503 is already written, so the caller just returns.
    if (viewChanged_.wait_for(lock, kLongestWaitForCheck, [this] { return view_ != nullptr; })) return view_;
    lock.unlock();
    Refuse(res, 503, "the game folder is still being checked: ask again");
    return nullptr;
  };

  auto file = [this](const Request& req, Response& res, ContentPath* out) {
    std::string why;
    // Returns false with the refusal already written; on true, out holds the resolved file.
    if (!req.has_param("path")) {
      Refuse(res, 400, "name the file with ?path=NAME, from the game folder");
      return false;
    }
    if (!ResolveContentPath(options_.root, req.get_param_value("path"), out, &why)) {
      // Told apart by the exact wording ResolveContentPath uses: changing that message there would
      // turn the 404 into a 403.
      Refuse(res, why == "no such file in the game folder" ? 404 : 403, why);
      return false;
    }
    return true;
  };

  // With the count of checks it comes from, so the page knows which change it has already drawn.
  http_->Get("/api/tree", [this](const Request&, Response& res) {
    std::unique_lock<std::mutex> lock(viewMutex_);
    if (!viewChanged_.wait_for(lock, kLongestWaitForCheck, [this] { return treeText_ != nullptr; })) {
      lock.unlock();
      return Refuse(res, 503, "the game folder is still being checked: ask again");
    }
    // Text and version are copied under one lock, and the text is sent after it is released, so a
    // slow client does not hold up a check.
    std::shared_ptr<const std::string> text = treeText_;
    const std::int64_t version = version_;
    lock.unlock();
    res.set_header("X-Velt-Version", std::to_string(version));
    JsonTextAnswer(res, *text);
  });

  // The check under way (or the last one) from the entry numbered since=N on, as each file is
  // checked: waits for one more, or the check's end, which brings the tree's other parts.
  http_->Get("/api/progress", [this](const Request& req, Response& res) {
    std::int32_t since = 0;
    std::int32_t check = 0;  // the check the page follows; another one is told from its first file
    // Text that is no number becomes -1, so the next line refuses it together with negative
    // counts. Without since= the answer starts at the first entry.
    if (req.has_param("since") && !ParseInt32(req.get_param_value("since"), &since)) since = -1;
    if (since < 0) return Refuse(res, 400, "since= needs the count of entries already had, a whole number from 0");
    if (req.has_param("check") && (!ParseInt32(req.get_param_value("check"), &check) || check < 1)) {
      return Refuse(res, 400, "check= needs the number of the check followed, from 1");
    }
    std::unique_lock<std::mutex> lock(viewMutex_);
    const CheckProgress& p = progress_;
    const auto follows = [&] { return check == 0 || p.check == check; };
    // The result is ignored on purpose: after a timeout the answer simply carries no new entries
    // and done false, and the page asks again. A change of check also ends the wait, since the
    // count in since then belongs to another list.
    viewChanged_.wait_for(lock, kLongestWaitForProgress, [&] {
      return !follows() || p.done || p.fileStarts.size() > static_cast<std::size_t>(since);
    });
    // A page following check 2 with since=40 while check 3 runs gets everything from entry 0, and
    // "check":3 tells it to start over.
    const std::size_t from = follows() ? static_cast<std::size_t>(since) : 0;
    const std::size_t checked = p.fileStarts.size();
    // Equal is fine and gives empty lists; only a count beyond what exists is refused.
    if (from > checked) {
      lock.unlock();
      return Refuse(res, 400, "since= is past the entries of the check so far");
    }
    // The entries and names from the from-th file's on, each list without its last comma.
    const auto tail = [](const std::string& text, std::size_t start) {
      // With the 9 characters noted above and start 4, this takes 9 - 4 - 1 = 4 characters, the
      // second entry without its comma. A start at the end gives an empty list.
      return start < text.size() ? text.substr(start, text.size() - start - 1) : std::string();
    };
    std::string text = "{\"check\":" + std::to_string(p.check) + ",\"done\":" + (p.done ? "true" : "false") +
                       ",\"files_checked\":" + std::to_string(checked) +
                       ",\"files_found\":" + std::to_string(std::max(p.filesFound, checked)) + ",\"from\":" + std::to_string(from) +
                       ",\"files\":[" + tail(p.files, from < checked ? p.fileStarts[from] : p.files.size()) +
                       "],\"named\":[" + tail(p.named, from < checked ? p.namedStarts[from] : p.named.size()) + ']';
    // Until the check is done the same four members are sent, three of them as null, so the answer
    // has one shape throughout.
    text += p.done ? p.rest : ",\"root\":" + JsonDump(nlohmann::json(rootName_)) + ",\"cues\":null,\"names\":null,\"summary\":null";
    lock.unlock();
    text += "}\n";
    JsonTextAnswer(res, text);
  });

  http_->Get("/api/file", [view, file](const Request& req, Response& res) {
    ContentPath path;
    // The name is settled first, so a bad one is refused at once and does not wait for the first
    // check.
    if (!file(req, res, &path)) return;
    std::shared_ptr<const ContentView> v = view(res);
    if (!v) return;
    for (const nlohmann::json& entry : v->tree["check"]["files"]) {
      if (entry["file"] == path.name) return JsonAnswer(res, 200, entry);
    }
    for (const nlohmann::json& entry : v->tree["cues"]) {
      if (entry["file"] == path.name) return JsonAnswer(res, 200, entry);
    }
    Refuse(res, 404, "the game folder holds no sound file, play list or cue file of that name");
  });

  // Two play lists switched in each of the engine's transitions, as `velt-play audition` does.
  http_->Get("/api/audition", [this, file](const Request& req, Response& res) {
    ContentPath a;
    ContentPath b;
    // The file helper reads only the path parameter, so each list's name is put there in a copy of
    // the request.
    Request one = req;
    one.params = {{"path", req.get_param_value("a")}};
    if (!file(one, res, &a)) return;
    one.params = {{"path", req.get_param_value("b")}};
    if (!file(one, res, &b)) return;
    double at = 0.0;
    std::int32_t segment = 0;
    // Written as !(at >= ...) so that NaN, for which every comparison is false, is refused as
    // well.
    if (!ParseDouble(req.get_param_value("at"), &at) || !(at >= kAuditionEarliestSwitchSeconds) || at > 600.0) {
      return Refuse(res, 400, "at= needs the switch's time in seconds, from 1 to 600");
    }
    if (req.has_param("segment") && (!ParseInt32(req.get_param_value("segment"), &segment) || segment < 0 || segment > 63)) {
      return Refuse(res, 400, "segment= needs a member of B, 0 to 63");
    }
    // Uses the text of at= as sent, so "5" and "5.0" are rendered and kept separately.
    const std::string key = a.name + "\n" + b.name + "\n" + req.get_param_value("at") + "\n" + std::to_string(segment);
    // Held through the render: a second request for the same switch waits, then finds the stored
    // answer and does not render again.
    std::lock_guard<std::mutex> auditionLock(auditionMutex_);
    auto found = auditions_.find(key);
    if (found == auditions_.end()) {
      std::error_code ec;
      // Made at the first audition only. The token's first 12 digits give each server a folder of
      // its own, which the destructor removes.
      if (scratch_.empty()) {
        std::filesystem::path dir = std::filesystem::temp_directory_path(ec) / ("velt-serve-" + token_.substr(0, 12));
        std::filesystem::create_directories(dir, ec);
        scratch_ = dir.u8string();
      }
      AuditionOptions options;
      options.listA = a.name;
      options.listB = b.name;
      options.root = options_.root;
      options.atSeconds = at;
      options.cutSegment = segment;
      options.messages = nullptr;
      // The number of stored answers serves as file number and id: 0 for the first, 1 for the
      // second. A failed audition stores nothing, so the next one takes its number.
      options.outPrefix = (velt_host::PathOf(scratch_) / ("audition" + std::to_string(auditions_.size()))).u8string();
      std::string error;
      bool usageError = false;
      std::vector<TransitionReport> reports;
      {
        std::lock_guard<std::mutex> lock(engine_);
        reports = Audition(options, &error, &usageError);
      }
      // Not stored, so the same request is tried afresh next time.
      if (reports.empty()) return Refuse(res, usageError ? 400 : 422, error);
      nlohmann::json answer = nlohmann::json::parse(FormatAuditionJson(reports, options));
      answer["id"] = auditions_.size();
      for (nlohmann::json& t : answer["transitions"]) {
        t["wav_url"] = "/api/audition/wav?id=" + std::to_string(auditions_.size()) + "&transition=" + t["transition"].get<std::string>();
      }
      found = auditions_.emplace(key, answer).first;
    }
    JsonAnswer(res, 200, found->second);
  });

  http_->Get("/api/audition/wav", [this](const Request& req, Response& res) {
    std::lock_guard<std::mutex> auditionLock(auditionMutex_);
    for (const auto& [key, answer] : auditions_) {
      // The request only picks among stored answers by id and transition; the path opened comes
      // from the answer itself.
      if (std::to_string(answer["id"].get<std::size_t>()) != req.get_param_value("id")) continue;
      for (const nlohmann::json& t : answer["transitions"]) {
        // A transition without a rendered file has no string here and is passed over, ending in
        // the 404.
        if (t["transition"] != req.get_param_value("transition") || !t["wav"].is_string()) continue;
        std::ifstream in(t["wav"].get<std::string>(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        res.set_header("Cache-Control", "no-store");
        return res.set_content(bytes, "audio/wav");
      }
    }
    Refuse(res, 404, "no such audition render: ask /api/audition first");
  });

  http_->Get("/api/status", [this](const Request&, Response& res) {
    // Never waits, unlike /api/tree, so it can be asked often to learn whether a newer version is
    // there.
    bool checked;
    std::int64_t version;
    {
      std::lock_guard<std::mutex> lock(viewMutex_);
      checked = view_ != nullptr;
      version = version_;
    }
    JsonAnswer(res, 200, {{"checked", checked}, {"version", version}, {"renders_started", renders_->rendersStarted()}});
  });

  // The render as a WAV, sent as it grows.
  http_->Get("/api/render", [this, file](const Request& req, Response& res) {
    ContentPath path;
    if (!file(req, res, &path)) return;
    std::shared_ptr<RenderEntry> entry = renders_->Get(path);
    {
      std::unique_lock<std::mutex> lock(entry->mutex);
      // The answer's length goes out in its headers, so nothing can be sent until the render knows
      // it. A failure before that can still be told as a 422.
      if (!entry->changed.wait_for(lock, kLongestWaitForRender, [&] { return entry->lengthKnown || entry->failed; })) {
        return Refuse(res, 503, "the render did not start in time");
      }
      if (entry->failed) return Refuse(res, 422, entry->error);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content_provider(entry->wavBytes, "audio/wav",
                             [entry](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::unique_lock<std::mutex> lock(entry->mutex);
                               // The limit applies to each piece and not to the whole render, so a
                               // long one goes on as long as bytes keep coming.
                               if (!entry->changed.wait_for(lock, kLongestWaitForRender, [&] {
                                     return entry->bytes.size() > offset || entry->failed;
                                   })) {
                                 return false;
                               }
                               // The headers are out by now, so a failure can only be shown by
                               // breaking off: false ends the connection short of the promised
                               // length.
                               if (entry->bytes.size() <= offset) return false;  // failed part way
                               // At offset 100000 with 500000 bytes rendered and 1000000 still to
                               // send, the smallest of 1000000, 400000 and 262144 is taken:
                               // 262144.
                               const std::size_t n = std::min({length, entry->bytes.size() - offset, kLargestChunkBytes});
                               // Copied before unlocking, because the render may append and move
                               // the buffer while a slow client takes this piece.
                               std::vector<std::uint8_t> chunk(entry->bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                                               entry->bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
                               lock.unlock();
                               return sink.write(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                             });
  });

  // What the render played when, and its summary, once it is done.
  http_->Get("/api/render/info", [this, file](const Request& req, Response& res) {
    ContentPath path;
    if (!file(req, res, &path)) return;
    std::shared_ptr<RenderEntry> entry = renders_->Get(path);
    std::unique_lock<std::mutex> lock(entry->mutex);
    // A failed render is told here only once done is set as well; until then this waits.
    if (!entry->changed.wait_for(lock, kLongestWaitForRender, [&] { return entry->done; })) {
      return Refuse(res, 503, "the render is not done yet: ask again");
    }
    if (entry->failed) return Refuse(res, 422, entry->error);
    JsonAnswer(res, 200, entry->info);
  });

  // The file named, repaired as `velt-play fix --in-place` repairs it: a refused WAV mended once its
  // original is safe in the backup folder, an .oga renamed to .ogg with the lists and cue files naming it.
  http_->Post("/api/fix", [this, file](const Request& req, Response& res) {
    if (options_.backupDir.empty()) {
      return Refuse(res, 409, "repairs need a folder for the originals: start velt-play serve with --backup DIR");
    }
    ContentPath path;
    if (!file(req, res, &path)) return;
    RepairResult result;
    {
      // Released before CheckFolder below, which locks the same mutex and would otherwise wait for
      // itself forever.
      std::lock_guard<std::mutex> lock(engine_);
      result = Repair({path.path}, options_.backupDir, RepairOptions{options_.root.empty() ? "." : options_.root});
    }
    if (!result.error.empty()) return Refuse(res, 400, result.error);
    const bool changed = !result.files.empty() && result.files.front().action != "not-mended";
    // Tested on what was touched and not on status, since a repair that failed half way may still
    // have changed files. The request waits for the new check, so its answer comes after the tree
    // is up to date.
    if (changed || !result.lists.empty() || !result.cues.empty()) {
      renders_->Clear();
      CheckFolder();  // the next tree shows what was mended and renamed
    }
    // fixed needs both a change and status 0: a file renamed while one of its lists could not be
    // written is reported as not fixed.
    nlohmann::json answer = {{"file", path.name}, {"fixed", changed && result.status == 0}, {"message", ""},
                             {"backup", nullptr}, {"renamed_to", nullptr}};
    std::string message;
    if (!result.files.empty()) {
      const RepairedFile& repaired = result.files.front();
      message = repaired.message;
      if (!repaired.backup.empty()) answer["backup"] = repaired.backup;
      if (!repaired.renamedTo.empty()) answer["renamed_to"] = repaired.renamedTo;
      for (const std::vector<RewrittenList>* lists : {&result.lists, &result.cues}) {
        for (const RewrittenList& list : *lists) {
          // An empty message marks a list that was rewritten; otherwise it holds the reason. Both
          // kinds are appended to the sound file's own message.
          message += list.message.empty() ? "; rewrote " + list.file : "; not rewritten: " + list.file + ": " + list.message;
        }
      }
    } else if (!result.untouched.empty()) {
      message = "'" + path.name + "' needs no fix: the plug-in takes it as it is";
    } else {
      message = "'" + path.name + "' is a play list or cue file: fix mends sound files, and rewrites a list or cue file when a file it names is renamed";
      // Set before FormatRepairJson, so the repair report and the 422 below agree.
      result.status = kExitContent;
    }
    answer["message"] = message;
    answer["repair"] = nlohmann::json::parse(FormatRepairJson(result));
    // 422: the file could not be mended (it is as it was); 500: something could not be written.
    JsonAnswer(res, result.status == 0 ? 200 : result.status == kExitWrite ? 500 : 422, answer);
  });
}

}  // namespace velt_play
