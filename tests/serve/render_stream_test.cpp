// velt-play serve's renders over HTTP: the WAV streams while the render runs, and two requests at
// once share one render. A hook holds each render on its first block of audio until the client
// has seen bytes, so what is shown does not hang on how fast anything runs.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/serve/server.h"
#include "tests/player/content_fixtures.h"
#include "tests/player/program_runner.h"
#include "tests/support/ogg_encoder.h"

namespace {

namespace fs = std::filesystem;
using namespace velt_test;

// Only a fault gets this far: a test that passes never waits for it.
constexpr auto kGiveUp = std::chrono::seconds(30);

// Holds every render at its first block of audio until released.
class RenderGate {
 public:
  void OnBlock(const std::string&, std::size_t wavBytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wavBytes == 44) ++headers_;  // one a render
    if (wavBytes <= 44 || passedFirstBlock_) return;
    held_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, kGiveUp, [this] { return released_; })) gaveUp_ = true;
    passedFirstBlock_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int renders() {
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_;
  }
  bool gaveUp() {
    std::lock_guard<std::mutex> lock(mutex_);
    return gaveUp_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int headers_ = 0;
  bool held_ = false;
  bool released_ = false;
  bool passedFirstBlock_ = false;
  bool gaveUp_ = false;
};

// A server on the folder, answering on its own thread until the test ends.
class RunningServer {
 public:
  RunningServer(const fs::path& root, RenderGate* gate) {
    velt_play::ServeOptions options;
    options.root = root.string();
    options.renderBlockHook = [gate](const std::string& name, std::size_t bytes) { gate->OnBlock(name, bytes); };
    server_ = std::make_unique<velt_play::ContentServer>(options);
    std::string error;
    bound_ = server_->Bind(&error);
    EXPECT_TRUE(bound_) << error;
    if (bound_) runner_ = std::thread([this] { server_->Run(); });
  }
  ~RunningServer() {
    server_->Stop();
    if (runner_.joinable()) runner_.join();
  }
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(120, 0);
    return client;
  }
  nlohmann::json Json(const std::string& call) const {
    httplib::Result answer = Client().Get(call);
    if (!answer || answer->status != 200) return nullptr;
    return nlohmann::json::parse(answer->body);
  }

 private:
  std::unique_ptr<velt_play::ContentServer> server_;
  bool bound_ = false;
  std::thread runner_;
};

// A WAV the request streamed: every byte, and how many had come before the client let the render go on.
struct Streamed {
  int status = 0;
  std::string body;
  std::size_t bytesBeforeRelease = 0;
};

Streamed Stream(const RunningServer& server, const std::string& name, const std::function<void(std::size_t)>& onFirstAudio) {
  Streamed streamed;
  bool first = true;
  httplib::Result answer = server.Client().Get(
      "/api/render?path=" + name, httplib::Headers(),
      [&](const httplib::Response& response) {
        streamed.status = response.status;
        return true;
      },
      [&](const char* data, std::size_t length) {
        streamed.body.append(data, length);
        if (first && streamed.body.size() > 44) {
          first = false;
          streamed.bytesBeforeRelease = streamed.body.size();
          onFirstAudio(streamed.body.size());
        }
        return true;
      });
  if (!answer) streamed.status = -1;
  return streamed;
}

// `velt-play --out` of the file for that long, as the page's render equals it.
std::string CliRender(const fs::path& root, const std::string& name, double seconds) {
  const fs::path out = root.parent_path() / (fs::path(name).filename().string() + ".cli.wav");
  fs::remove(out);
  char length[32];
  std::snprintf(length, sizeof length, "%.3f", seconds);
  ProgramRun run = RunProgram({"--quiet", "--root", root.string(), "--out", out.string(), "--seconds", length, name});
  EXPECT_EQ(run.status, 0) << run.err;
  std::ifstream in(out, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Content {
  const char* what;
  const char* name;  // from the root
};

// Mono and stereo PCM at two rates, a streamed Ogg and a play list: each is rendered at 44100 Hz.
const Content kContent[] = {
    {"mono PCM at 22050 Hz", "sfx/mono.wav"},
    {"stereo PCM", "music/stereo.wav"},
    {"a streamed stereo Ogg", "music/long.ogg"},
    {"a play list of three members", "music/list.mpl"},
};

fs::path MakeFolder(const std::string& test) {
  const fs::path dir = fs::path(VELT_TEST_SCRATCH_DIR) / test;
  fs::remove_all(dir);
  const fs::path root = dir / "game";
  WriteBytes(root / "sfx/mono.wav", PcmWav(Sine(11025, 1, 22050, 441.0, 0.4), 1, 22050));
  WriteBytes(root / "music/stereo.wav", PcmWav(Music(44100, 2, 44100), 2, 44100));
  // 3 s of stereo: more PCM than the plug-in decodes at load, so it is kept compressed.
  WriteBytes(root / "music/long.ogg", EncodeOggVorbis(Music(3 * 44100, 2, 44100, 7), 2, 44100));
  for (int i = 0; i < 3; ++i) {
    WriteBytes(root / "music" / ("part" + std::to_string(i) + ".wav"),
               PcmWav(Sine(22050, 2, 44100, 300.0 + 100.0 * i, 0.3), 2, 44100));
  }
  WriteText(root / "music/list.mpl", "music/part0.wav\r\nmusic/part1.wav\r\nmusic/part2.wav\r\n");
  return root;
}

TEST(ServeRenderStream, TheHeaderAndFirstBlocksArriveWhileTheRenderRuns) {
  const fs::path root = MakeFolder("serve-stream");
  for (const Content& content : kContent) {
    SCOPED_TRACE(content.what);
    RenderGate gate;
    RunningServer server(root, &gate);
    // The first audio comes while the render is held on its first block: it cannot have ended.
    Streamed streamed = Stream(server, content.name, [&](std::size_t) { gate.Release(); });
    EXPECT_FALSE(gate.gaveUp()) << "no audio came before the render went on";
    EXPECT_EQ(streamed.status, 200);
    ASSERT_GT(streamed.bytesBeforeRelease, 44u);
    EXPECT_LT(streamed.bytesBeforeRelease, streamed.body.size());
    const nlohmann::json info = server.Json("/api/render/info?path=" + std::string(content.name));
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(streamed.body, CliRender(root, content.name, info["seconds"].get<double>()));
  }
}

TEST(ServeRenderStream, TwoRequestsAtOnceShareOneRender) {
  const fs::path root = MakeFolder("serve-stream-twice");
  for (const Content& content : kContent) {
    SCOPED_TRACE(content.what);
    RenderGate gate;
    RunningServer server(root, &gate);
    std::mutex mutex;
    std::condition_variable changed;
    int withAudio = 0;  // requests that have had audio while the render is held
    auto seen = [&](std::size_t) {
      std::lock_guard<std::mutex> lock(mutex);
      ++withAudio;
      changed.notify_all();
    };
    Streamed first;
    std::thread a([&] { first = Stream(server, content.name, seen); });
    {
      std::unique_lock<std::mutex> lock(mutex);
      EXPECT_TRUE(changed.wait_for(lock, kGiveUp, [&] { return withAudio == 1; }));
    }
    // Asked again while the first request's render is held: the second gets the same render's bytes.
    Streamed second;
    std::thread b([&] { second = Stream(server, content.name, seen); });
    {
      std::unique_lock<std::mutex> lock(mutex);
      EXPECT_TRUE(changed.wait_for(lock, kGiveUp, [&] { return withAudio == 2; }))
          << "the second request had no audio while the first render was held";
    }
    EXPECT_EQ(server.Json("/api/status")["renders_started"], 1);
    gate.Release();
    a.join();
    b.join();
    EXPECT_FALSE(gate.gaveUp());
    EXPECT_EQ(gate.renders(), 1);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(first.body, second.body);
    const nlohmann::json info = server.Json("/api/render/info?path=" + std::string(content.name));
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(first.body, CliRender(root, content.name, info["seconds"].get<double>()));
  }
}

}  // namespace
