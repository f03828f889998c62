// Live output natively: the software DirectSound on its real-time clock, its sink copying each
// rendered block into a ring, and a writer thread handing the ring to PulseAudio's simple API.
#include "player/live/live_output.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/soft/soft_control.h"


namespace velt_play {
namespace {

constexpr std::uint32_t kRingMs = 1000;     // what the writer may fall behind before frames are dropped
constexpr std::uint32_t kServerMs = 60;     // the sound server's buffer: the latency heard
constexpr std::uint32_t kWriteMs = 10;      // the writer hands on at most this much at a time
constexpr std::uint32_t kIdleWaitMs = 5;

void OnInterrupt(int /*signal*/) { RequestStop(); }

// One producer at a time (the sink, always under the software DirectSound's lock) and one consumer.
class FrameRing {
 public:
  explicit FrameRing(std::size_t frames) : samples_(frames * 2) {}

  // Copies what fits; returns the frames that did not.
  std::size_t Push(const std::int16_t* frames, std::size_t count) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t capacity = samples_.size() / 2;
    const std::size_t room = capacity - (head - tail);
    const std::size_t taken = std::min(room, count);
    for (std::size_t i = 0; i < taken * 2; ++i) samples_[(head * 2 + i) % samples_.size()] = frames[i];
    head_.store(head + taken, std::memory_order_release);
    return count - taken;
  }

  // Copies up to max frames into out; returns how many.
  std::size_t Pop(std::int16_t* out, std::size_t max) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t taken = std::min(head - tail, max);
    for (std::size_t i = 0; i < taken * 2; ++i) out[i] = samples_[(tail * 2 + i) % samples_.size()];
    tail_.store(tail + taken, std::memory_order_release);
    return taken;
  }

  bool Empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

 private:
  std::vector<std::int16_t> samples_;
  std::atomic<std::size_t> head_{0};  // frames pushed, ever
  std::atomic<std::size_t> tail_{0};  // frames popped, ever
};

class PulseOutput final : public LiveOutput {
 public:
  PulseOutput(pa_simple* stream, std::uint32_t rate)
      : stream_(stream), rate_(rate), ring_(static_cast<std::size_t>(rate) * kRingMs / 1000) {
    writer_ = std::thread([this] { WriteLoop(); });
    soft::SinkToFunction(&PulseOutput::Sink, this);
  }

  ~PulseOutput() override { Finish(); }

  void Finish() override {
    if (stream_ == nullptr) return;
    soft::SinkToNull();  // after this returns the sink is never called again
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finishing_ = true;
    }
    wake_.notify_all();
    writer_.join();
    int error = 0;
    pa_simple_drain(stream_, &error);
    pa_simple_free(stream_);
    stream_ = nullptr;
  }

  std::int64_t Underruns() const override { return static_cast<std::int64_t>(soft::Underruns()); }
  std::uint64_t DroppedFrames() const override { return dropped_.load(); }
  std::string Destination() const override { return "PulseAudio"; }

 private:
  // Under the software DirectSound's lock: copy and go.
  static void Sink(const std::int16_t* frames, std::size_t frameCount, std::uint32_t rate, void* context) {
    auto* self = static_cast<PulseOutput*>(context);
    if (rate != self->rate_) return;  // the output rate is fixed once the plug-in started
    self->dropped_ += self->ring_.Push(frames, frameCount);
    self->wake_.notify_one();
  }

  void WriteLoop() {
    std::vector<std::int16_t> block(static_cast<std::size_t>(rate_) * kWriteMs / 1000 * 2);
    for (;;) {
      const std::size_t frames = ring_.Pop(block.data(), block.size() / 2);
      if (frames > 0) {
        int error = 0;
        // A stream the server dropped takes nothing more: what is left counts as dropped.
        if (pa_simple_write(stream_, block.data(), frames * 4, &error) < 0) dropped_ += frames;
        continue;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      if (finishing_ && ring_.Empty()) return;
      wake_.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs));
    }
  }

  pa_simple* stream_;
  std::uint32_t rate_;
  FrameRing ring_;
  std::atomic<std::uint64_t> dropped_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finishing_ = false;
  std::thread writer_;
};

}  // namespace

void UseRealTime() { soft::UseRealClock(); }

bool OpenLiveEngine(LiveEngine* engine, std::string* /*error*/) {
  engine->getInterface = HALDO_SoundImp_GetInterface;
  engine->getFunctionTable = VELT_GetFunctionTable;
  engine->softDirectSound = true;
  return true;
}

void StopOnInterrupt() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::unique_ptr<LiveOutput> LiveOutput::Start(std::uint32_t rate, const std::string& streamName, std::string* error) {
  pa_sample_spec format = {};
  format.format = PA_SAMPLE_S16LE;
  format.rate = rate;
  format.channels = 2;
  pa_buffer_attr attributes = {};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = rate * 4 * kServerMs / 1000;
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  int code = 0;
  pa_simple* stream = pa_simple_new(nullptr, "velt-play", PA_STREAM_PLAYBACK, nullptr, streamName.c_str(), &format,
                                    nullptr, &attributes, &code);
  if (stream == nullptr) {
    *error = std::string("no sound server to play to (PulseAudio: ") + pa_strerror(code) + ")";
    return nullptr;
  }
  return std::unique_ptr<LiveOutput>(new PulseOutput(stream, rate));
}

}  // namespace velt_play
