// The software DirectSound: devices, primary and secondary buffers, the mixer's timeline, fault
// injection and snapshots. One mutex guards all of it, and nothing under it waits on the clock.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/dsound.h"
#include "platform/soft/clock.h"
#include "platform/soft/mixer.h"
#include "platform/soft/sink.h"
#include "platform/soft/soft_control.h"
#include "platform/soft/world.h"

namespace soft {
namespace detail {
namespace {

using ds::HRESULT;

constexpr std::uint32_t kDefaultOutputRate = 44100;
constexpr std::uint32_t kMinBufferBytes = 4;
constexpr std::uint32_t kMaxBufferBytes = 0x0FFFFFFF;
constexpr std::uint32_t kLocDefer = 0x00040000;  // DSBCAPS_LOCDEFER: the only buffers Play may give a priority
constexpr std::uint32_t kMaxCooperativeLevel = 3;
// About 23 ms at 44100 Hz, mixed in tens of microseconds: what another thread may wait for, and
// few enough chunks that a render's time goes to the samples, not to visiting every buffer.
constexpr std::size_t kRenderChunkFrames = 1024;

class SoftDevice;
class SoftBuffer;

struct Fault {
  HRESULT code = ds::DS_OK;
  std::uint32_t firstCall = 0;  // 0: none armed
  std::uint32_t count = 0;      // kEveryCallFromNth: no end
};

struct World {
  std::mutex mutex;
  std::vector<SoftDevice*> devices;  // live, in creation order
  std::vector<SoftBuffer*> buffers;  // live, in creation order, primaries included
  std::uint32_t outputRate = kDefaultOutputRate;
  std::uint64_t outputBaseUs = 0;  // clock time of output frame 0 at the current rate
  std::uint64_t framesSinceBase = 0;
  std::vector<std::int32_t> accumulator;
  std::vector<std::int16_t> block;
  Sink sink;
  Fault faults[kCallKinds];
  std::uint32_t calls[kCallKinds] = {};
  std::uint64_t underruns = 0;  // halves of streaming buffers played again, since Reset
  std::atomic<bool> libraryMissing{false};
  std::atomic<bool> entryMissing{false};
  std::atomic<std::int32_t> openLibraries{0};
};

// Never destroyed: a detached thread may still call into it while the process exits.
World& TheWorld() {
  static World* world = new World;
  return *world;
}

// Counts the call; true (with the code to return) when an injected fault covers it.
bool Failing(World& world, Call call, HRESULT* code) {
  const std::size_t index = static_cast<std::size_t>(call);
  const std::uint32_t number = ++world.calls[index];
  const Fault& fault = world.faults[index];
  if (fault.firstCall == 0 || number < fault.firstCall) return false;
  if (fault.count != kEveryCallFromNth && number - fault.firstCall >= fault.count) return false;
  *code = fault.code;
  return true;
}

HRESULT CheckFormat(const ds::WaveFormat& format) {
  if (format.formatTag != ds::WAVE_FORMAT_PCM) return ds::DSERR_BADFORMAT;
  if (format.channels != 1 && format.channels != 2) return ds::DSERR_BADFORMAT;
  if (format.bitsPerSample != 8 && format.bitsPerSample != 16) return ds::DSERR_BADFORMAT;
  if (format.samplesPerSec < ds::DSBFREQUENCY_MIN || format.samplesPerSec > ds::DSBFREQUENCY_MAX) {
    return ds::DSERR_BADFORMAT;
  }
  if (format.blockAlign != format.channels * format.bitsPerSample / 8) return ds::DSERR_INVALIDPARAM;
  if (format.avgBytesPerSec != format.blockAlign * format.samplesPerSec) return ds::DSERR_INVALIDPARAM;
  return ds::DS_OK;
}

ds::WaveFormat StereoFormat(std::uint32_t rate) {
  ds::WaveFormat format{};
  format.formatTag = ds::WAVE_FORMAT_PCM;
  format.channels = 2;
  format.samplesPerSec = rate;
  format.bitsPerSample = 16;
  format.blockAlign = 4;
  format.avgBytesPerSec = rate * 4;
  return format;
}

void Rebase(World& world, std::uint64_t nowUs) {
  world.outputBaseUs = nowUs;
  world.framesSinceBase = 0;
}

void RenderLocked(World& world, std::uint64_t nowUs);

class SoftBuffer final : public ds::Buffer {
 public:
  SoftBuffer(SoftDevice* device, bool primary, std::uint32_t flags, const ds::WaveFormat& format)
      : device_(device), primary_(primary), flags_(flags), format_(format) {
    voice_.channels = format.channels;
    voice_.bitsPerSample = format.bitsPerSample;
    voice_.blockAlign = format.blockAlign;
    voice_.formatRate = format.samplesPerSec;
    voice_.frequency = format.samplesPerSec;
  }
  SoftBuffer(const SoftBuffer&) = delete;
  SoftBuffer& operator=(const SoftBuffer&) = delete;
  ~SoftBuffer() = default;

  HRESULT GetCurrentPosition(std::uint32_t* playCursorBytes, std::uint32_t* writeCursorBytes) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::GetCurrentPosition, &code)) return code;
    RenderLocked(world, ClockNowUs());
    std::uint32_t play = 0;
    std::uint32_t write = 0;
    if (!primary_) {
      play = voice_.PlayCursorBytes();
      write = voice_.playing ? (play + WriteCursorLeadBytes(format_)) % BufferBytes() : play;
    }
    if (playCursorBytes != nullptr) *playCursorBytes = play;
    if (writeCursorBytes != nullptr) *writeCursorBytes = write;
    return ds::DS_OK;
  }

  HRESULT Lock(std::uint32_t offsetBytes, std::uint32_t lockBytes, void** region1, std::uint32_t* region1Bytes,
               void** region2, std::uint32_t* region2Bytes, std::uint32_t flags) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::Lock, &code)) return code;
    if (lost_) return ds::DSERR_BUFFERLOST;
    if (primary_) return ds::DSERR_PRIOLEVELNEEDED;  // writing the primary buffer needs DSSCL_WRITEPRIMARY
    if (region1 == nullptr || region1Bytes == nullptr) return ds::DSERR_INVALIDPARAM;
    if (region2 != nullptr && region2Bytes == nullptr) return ds::DSERR_INVALIDPARAM;
    const std::uint32_t size = BufferBytes();
    if ((flags & ds::DSBLOCK_ENTIREBUFFER) != 0) {
      offsetBytes = 0;
      lockBytes = size;
    } else if (offsetBytes >= size || lockBytes == 0 || lockBytes > size) {
      return ds::DSERR_INVALIDPARAM;
    }
    const std::uint32_t first = std::min(lockBytes, size - offsetBytes);
    const std::uint32_t rest = region2 != nullptr ? lockBytes - first : 0;  // without a second pointer the lock stops at the end
    *region1 = voice_.data.data() + offsetBytes;
    *region1Bytes = first;
    if (region2 != nullptr) {
      *region2 = rest != 0 ? voice_.data.data() : nullptr;
      *region2Bytes = rest;
    }
    return ds::DS_OK;
  }

  HRESULT Unlock(void* region1, std::uint32_t region1Bytes, void* region2, std::uint32_t region2Bytes) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::Unlock, &code)) return code;
    if (primary_) return ds::DSERR_INVALIDCALL;
    if (!Inside(region1, region1Bytes)) return ds::DSERR_INVALIDPARAM;
    if (region2 != nullptr && !Inside(region2, region2Bytes)) return ds::DSERR_INVALIDPARAM;
    RenderLocked(world, ClockNowUs());
    world.underruns += NoteWritten(voice_, OffsetOf(region1), region1Bytes);
    if (region2 != nullptr) world.underruns += NoteWritten(voice_, OffsetOf(region2), region2Bytes);
    return ds::DS_OK;
  }

  HRESULT Play(std::uint32_t reserved, std::uint32_t priority, std::uint32_t flags) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::Play, &code)) return code;
    if (reserved != 0) return ds::DSERR_INVALIDPARAM;
    if (priority != 0 && (flags_ & kLocDefer) == 0) return ds::DSERR_INVALIDPARAM;
    if (lost_) return ds::DSERR_BUFFERLOST;
    RenderLocked(world, ClockNowUs());
    voice_.looping = (flags & ds::DSBPLAY_LOOPING) != 0;
    voice_.playing = true;
    return ds::DS_OK;
  }

  HRESULT Stop() override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::Stop, &code)) return code;
    RenderLocked(world, ClockNowUs());
    voice_.playing = false;
    ForgetHalves(voice_);
    return ds::DS_OK;
  }

  HRESULT SetCurrentPosition(std::uint32_t positionBytes) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::SetCurrentPosition, &code)) return code;
    if (primary_) return ds::DSERR_INVALIDCALL;
    if (positionBytes >= BufferBytes()) return ds::DSERR_INVALIDPARAM;
    RenderLocked(world, ClockNowUs());
    voice_.frame = positionBytes / voice_.blockAlign;
    voice_.fractionOverRate = 0;
    return ds::DS_OK;
  }

  HRESULT SetFormat(const ds::WaveFormat* format) override;

  HRESULT SetFrequency(std::uint32_t samplesPerSec) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::SetFrequency, &code)) return code;
    if ((flags_ & ds::DSBCAPS_CTRLFREQUENCY) == 0) return ds::DSERR_CONTROLUNAVAIL;
    if (samplesPerSec != ds::DSBFREQUENCY_ORIGINAL &&
        (samplesPerSec < ds::DSBFREQUENCY_MIN || samplesPerSec > ds::DSBFREQUENCY_MAX)) {
      return ds::DSERR_INVALIDPARAM;
    }
    RenderLocked(world, ClockNowUs());
    voice_.frequency = samplesPerSec == ds::DSBFREQUENCY_ORIGINAL ? voice_.formatRate : samplesPerSec;
    return ds::DS_OK;
  }

  HRESULT SetPan(std::int32_t pan) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::SetPan, &code)) return code;
    if ((flags_ & ds::DSBCAPS_CTRLPAN) == 0) return ds::DSERR_CONTROLUNAVAIL;
    if (pan < ds::DSBPAN_LEFT || pan > ds::DSBPAN_RIGHT) return ds::DSERR_INVALIDPARAM;
    RenderLocked(world, ClockNowUs());
    voice_.pan = pan;
    return ds::DS_OK;
  }

  HRESULT SetVolume(std::int32_t hundredthsDb) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::SetVolume, &code)) return code;
    if ((flags_ & ds::DSBCAPS_CTRLVOLUME) == 0) return ds::DSERR_CONTROLUNAVAIL;
    if (hundredthsDb < ds::DSBVOLUME_MIN || hundredthsDb > ds::DSBVOLUME_MAX) return ds::DSERR_INVALIDPARAM;
    RenderLocked(world, ClockNowUs());
    voice_.volume = hundredthsDb;
    return ds::DS_OK;
  }

  HRESULT GetFrequency(std::uint32_t* samplesPerSec) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    if (samplesPerSec == nullptr) return ds::DSERR_INVALIDPARAM;
    if ((flags_ & ds::DSBCAPS_CTRLFREQUENCY) == 0) return ds::DSERR_CONTROLUNAVAIL;
    *samplesPerSec = Frequency(world);
    return ds::DS_OK;
  }

  HRESULT GetPan(std::int32_t* pan) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    if (pan == nullptr) return ds::DSERR_INVALIDPARAM;
    if ((flags_ & ds::DSBCAPS_CTRLPAN) == 0) return ds::DSERR_CONTROLUNAVAIL;
    *pan = voice_.pan;
    return ds::DS_OK;
  }

  HRESULT GetVolume(std::int32_t* hundredthsDb) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    if (hundredthsDb == nullptr) return ds::DSERR_INVALIDPARAM;
    if ((flags_ & ds::DSBCAPS_CTRLVOLUME) == 0) return ds::DSERR_CONTROLUNAVAIL;
    *hundredthsDb = voice_.volume;
    return ds::DS_OK;
  }

  HRESULT GetStatus(std::uint32_t* status) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::GetStatus, &code)) return code;
    if (status == nullptr) return ds::DSERR_INVALIDPARAM;
    RenderLocked(world, ClockNowUs());
    *status = 0;
    if (voice_.playing) *status = ds::DSBSTATUS_PLAYING | (voice_.looping ? ds::DSBSTATUS_LOOPING : 0);
    if (lost_) *status |= ds::DSBSTATUS_BUFFERLOST;
    return ds::DS_OK;
  }

  // Gives a lost buffer back its memory (its bytes kept); it stays stopped until played again.
  HRESULT Restore() override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::Restore, &code)) return code;
    lost_ = false;
    return ds::DS_OK;
  }

  std::uint32_t Release() override;

  // ---- for the device and the world, under the world's mutex ----

  // False when the memory cannot be had.
  bool Allocate(std::uint32_t bytes) { return voice_.data.Allocate(bytes); }
  bool primary() const { return primary_; }
  Voice& voice() { return voice_; }
  void Orphan() { orphaned_ = true; }
  bool orphaned() const { return orphaned_; }
  // Stopped where it is, as DirectSound stops the buffers it takes away; mixed up to now first.
  void Lose(World& world) {
    RenderLocked(world, ClockNowUs());
    voice_.playing = false;
    ForgetHalves(voice_);
    lost_ = true;
  }

  BufferInfo Snapshot(const World& world) const {
    BufferInfo info{};
    info.primary = primary_;
    info.bufferBytes = BufferBytes();
    info.format = primary_ ? StereoFormat(world.outputRate) : format_;
    info.flags = flags_;
    info.playCursorBytes = primary_ ? 0 : voice_.PlayCursorBytes();
    info.writeCursorBytes =
        primary_ || !voice_.playing ? info.playCursorBytes
                                    : (info.playCursorBytes + WriteCursorLeadBytes(format_)) % BufferBytes();
    info.frequency = Frequency(world);
    info.pan = voice_.pan;
    info.volume = voice_.volume;
    info.playing = voice_.playing;
    info.looping = voice_.looping;
    info.lost = lost_;
    info.bytes.assign(voice_.data.data(), voice_.data.data() + voice_.data.size());
    return info;
  }

 private:
  std::uint32_t BufferBytes() const { return static_cast<std::uint32_t>(voice_.data.size()); }
  std::uint32_t Frequency(const World& world) const { return primary_ ? world.outputRate : voice_.frequency; }
  std::uint32_t OffsetOf(const void* region) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(region) - voice_.data.data());
  }
  bool Inside(const void* region, std::uint32_t bytes) const {
    const auto* begin = voice_.data.data();
    const auto* at = static_cast<const std::uint8_t*>(region);
    if (at == nullptr || at < begin || at > begin + voice_.data.size()) return false;
    return bytes <= static_cast<std::size_t>(begin + voice_.data.size() - at);
  }

  SoftDevice* device_;
  bool primary_;
  std::uint32_t flags_;
  ds::WaveFormat format_;
  Voice voice_;  // a primary buffer keeps only its controls here; the mixer never plays it
  bool orphaned_ = false;
  bool lost_ = false;  // Lock and Play answer DSERR_BUFFERLOST until Restore
};

class SoftDevice final : public ds::Device {
 public:
  SoftDevice() = default;
  SoftDevice(const SoftDevice&) = delete;
  SoftDevice& operator=(const SoftDevice&) = delete;
  ~SoftDevice() = default;

  HRESULT SetCooperativeLevel(void* window, std::uint32_t level) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::SetCooperativeLevel, &code)) return code;
    if (window == nullptr) return ds::DSERR_INVALIDPARAM;
    if (level < ds::DSSCL_NORMAL || level > kMaxCooperativeLevel) return ds::DSERR_INVALIDPARAM;
    level_ = level;
    return ds::DS_OK;
  }

  HRESULT CreateSoundBuffer(const ds::BufferDesc* desc, ds::Buffer** buffer, void* outer) override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    HRESULT code;
    if (Failing(world, Call::CreateSoundBuffer, &code)) {
      if (buffer != nullptr) *buffer = nullptr;
      return code;
    }
    if (buffer == nullptr) return ds::DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer != nullptr) return ds::DSERR_NOINTERFACE;  // no aggregation
    if (desc == nullptr || desc->size != ds::kBufferDescBytes) return ds::DSERR_INVALIDPARAM;
    const bool primary = (desc->flags & ds::DSBCAPS_PRIMARYBUFFER) != 0;
    ds::WaveFormat format = StereoFormat(world.outputRate);
    if (primary) {
      if (desc->bufferBytes != 0 || desc->format != nullptr) return ds::DSERR_INVALIDPARAM;
    } else {
      if (desc->format == nullptr) return ds::DSERR_INVALIDPARAM;
      format = *desc->format;
      code = CheckFormat(format);
      if (code != ds::DS_OK) return code;
      if (desc->bufferBytes < kMinBufferBytes || desc->bufferBytes > kMaxBufferBytes) return ds::DSERR_INVALIDPARAM;
    }
    auto* made = new (std::nothrow) SoftBuffer(this, primary, desc->flags, format);
    if (made == nullptr) return ds::DSERR_OUTOFMEMORY;
    if (!primary && !made->Allocate(desc->bufferBytes)) {
      delete made;
      return ds::DSERR_OUTOFMEMORY;
    }
    try {
      buffers_.reserve(buffers_.size() + 1);
      world.buffers.reserve(world.buffers.size() + 1);
    } catch (const std::bad_alloc&) {
      delete made;
      return ds::DSERR_OUTOFMEMORY;
    }
    RenderLocked(world, ClockNowUs());
    buffers_.push_back(made);
    if (!orphaned_) {
      world.buffers.push_back(made);
    } else {
      made->Orphan();
    }
    *buffer = made;
    return ds::DS_OK;
  }

  std::uint32_t Release() override {
    World& world = TheWorld();
    std::lock_guard<std::mutex> guard(world.mutex);
    RenderLocked(world, ClockNowUs());
    for (SoftBuffer* buffer : buffers_) {
      if (!buffer->orphaned()) world.buffers.erase(std::find(world.buffers.begin(), world.buffers.end(), buffer));
      delete buffer;
    }
    if (!orphaned_) world.devices.erase(std::find(world.devices.begin(), world.devices.end(), this));
    delete this;
    return 0;
  }

  // ---- under the world's mutex ----
  std::uint32_t level() const { return level_; }
  void Forget(SoftBuffer* buffer) { buffers_.erase(std::find(buffers_.begin(), buffers_.end(), buffer)); }
  void Orphan() {
    orphaned_ = true;
    for (SoftBuffer* buffer : buffers_) buffer->Orphan();
  }

 private:
  std::uint32_t level_ = 0;
  std::vector<SoftBuffer*> buffers_;
  bool orphaned_ = false;
};

HRESULT SoftBuffer::SetFormat(const ds::WaveFormat* format) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  HRESULT code;
  if (Failing(world, Call::SetFormat, &code)) return code;
  if (!primary_) return ds::DSERR_INVALIDCALL;
  if (format == nullptr) return ds::DSERR_INVALIDPARAM;
  if (device_->level() < ds::DSSCL_PRIORITY) return ds::DSERR_PRIOLEVELNEEDED;
  code = CheckFormat(*format);
  if (code != ds::DS_OK) return code;
  if (orphaned_) return ds::DS_OK;
  const std::uint64_t nowUs = ClockNowUs();
  RenderLocked(world, nowUs);
  if (format->samplesPerSec != world.outputRate) {
    world.outputRate = format->samplesPerSec;
    Rebase(world, nowUs);
    for (SoftBuffer* buffer : world.buffers) buffer->voice().fractionOverRate = 0;  // the fraction's denominator changed
  }
  return ds::DS_OK;
}

std::uint32_t SoftBuffer::Release() {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  RenderLocked(world, ClockNowUs());
  device_->Forget(this);
  if (!orphaned_) world.buffers.erase(std::find(world.buffers.begin(), world.buffers.end(), this));
  delete this;
  return 0;
}

// Each sum saturated to 16 bits.
void Saturate(const std::int32_t* sum, std::int16_t* out, std::size_t count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // packssdw saturates exactly as the clamp below, eight samples at a time.
  for (; i + 8 <= count; i += 8) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, high));
  }
#endif
  for (; i < count; ++i) {
    const std::int32_t value = sum[i];
    out[i] = static_cast<std::int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
  }
}

// Renders the next chunk of at most kRenderChunkFrames towards nowUs; false when there is none.
bool RenderChunkLocked(World& world, std::uint64_t nowUs) {
  if (world.devices.empty()) {
    Rebase(world, nowUs);  // no device, no output: the timeline starts again with the next device
    return false;
  }
  if (nowUs <= world.outputBaseUs) return false;
  const std::uint64_t targetFrames = (nowUs - world.outputBaseUs) * world.outputRate / 1000000u;
  if (world.framesSinceBase >= targetFrames) return false;
  const std::size_t frames =
      static_cast<std::size_t>(std::min<std::uint64_t>(kRenderChunkFrames, targetFrames - world.framesSinceBase));
  world.accumulator.assign(frames * 2, 0);
  for (SoftBuffer* buffer : world.buffers) {
    if (buffer->primary() || !buffer->voice().playing) continue;  // most of an engine's buffers stand idle
    Voice& voice = buffer->voice();
    // No write can come in the middle of a chunk, so the halves it crosses are judged at its end.
    const bool tracked = voice.playing && voice.looping;
    const std::uint32_t fromFrame = voice.frame;
    const std::uint64_t distanceFrames = tracked ? AdvanceFrames(voice, frames, world.outputRate) : 0;
    MixVoice(voice, world.accumulator.data(), frames, world.outputRate);
    if (tracked) world.underruns += TrackHalves(voice, fromFrame, distanceFrames);
  }
  world.block.resize(frames * 2);
  Saturate(world.accumulator.data(), world.block.data(), frames * 2);
  world.sink.Write(world.block.data(), frames, world.outputRate);
  world.framesSinceBase += frames;
  return true;
}

void RenderLocked(World& world, std::uint64_t nowUs) {
  while (RenderChunkLocked(world, nowUs)) {
  }
}

}  // namespace

void RenderUpTo(std::uint64_t nowUs) {
  World& world = TheWorld();
  // Chunk by chunk, so a buffer call from another thread waits for one chunk, not a whole step.
  for (;;) {
    std::lock_guard<std::mutex> guard(world.mutex);
    if (!RenderChunkLocked(world, nowUs)) return;
  }
}

void RebaseOutput(std::uint64_t nowUs) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  Rebase(world, nowUs);
}

void ResetWorld() {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  for (SoftDevice* device : world.devices) device->Orphan();
  world.devices.clear();
  world.buffers.clear();
  for (Fault& fault : world.faults) fault = Fault{};
  for (std::uint32_t& count : world.calls) count = 0;
  world.underruns = 0;
  world.libraryMissing = false;
  world.entryMissing = false;
  world.openLibraries = 0;
  world.sink.ToMemory();
  world.sink.TakeMemory();
  world.outputRate = kDefaultOutputRate;
  Rebase(world, ClockNowUs());
}

HRESULT SoftDirectSoundCreate(const void* deviceGuid, ds::Device** device, void* outer) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  HRESULT code;
  if (Failing(world, Call::DirectSoundCreate, &code)) {
    if (device != nullptr) *device = nullptr;
    return code;
  }
  if (device == nullptr) return ds::DSERR_INVALIDPARAM;
  *device = nullptr;
  if (outer != nullptr) return ds::DSERR_NOINTERFACE;
  if (deviceGuid != nullptr) return ds::DSERR_NODRIVER;  // only the default device exists
  auto* made = new (std::nothrow) SoftDevice;
  if (made == nullptr) return ds::DSERR_OUTOFMEMORY;
  try {
    world.devices.reserve(world.devices.size() + 1);
  } catch (const std::bad_alloc&) {
    delete made;
    return ds::DSERR_OUTOFMEMORY;
  }
  RenderLocked(world, ClockNowUs());
  world.devices.push_back(made);
  *device = made;
  return ds::DS_OK;
}

bool LibraryMissing() { return TheWorld().libraryMissing; }
bool EntryMissing() { return TheWorld().entryMissing; }
void CountLibraryOpened(std::int32_t delta) { TheWorld().openLibraries += delta; }

}  // namespace detail

using detail::TheWorld;
using detail::World;

void FailCall(Call call, ds::HRESULT code, std::uint32_t nth, std::uint32_t count) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  detail::Fault& fault = world.faults[static_cast<std::size_t>(call)];
  fault.code = code;
  fault.firstCall = nth == 0 ? 1 : nth;
  fault.count = count;
}

std::uint32_t CallCount(Call call) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  return world.calls[static_cast<std::size_t>(call)];
}

void SetLibraryMissing(bool missing) { TheWorld().libraryMissing = missing; }
void SetEntryMissing(bool missing) { TheWorld().entryMissing = missing; }
std::int32_t OpenLibraryHandles() { return TheWorld().openLibraries; }

std::vector<BufferInfo> Buffers() {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  detail::RenderLocked(world, detail::ClockNowUs());
  std::vector<BufferInfo> infos;
  for (const detail::SoftBuffer* buffer : world.buffers) infos.push_back(buffer->Snapshot(world));
  return infos;
}

bool LoseBuffer(std::size_t index) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  if (index >= world.buffers.size() || world.buffers[index]->primary()) return false;
  world.buffers[index]->Lose(world);
  return true;
}

std::uint64_t Underruns() {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  detail::RenderLocked(world, detail::ClockNowUs());
  return world.underruns;
}

std::int32_t LiveBuffers() {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  return static_cast<std::int32_t>(world.buffers.size());
}

std::int32_t LiveDevices() {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  return static_cast<std::int32_t>(world.devices.size());
}

ds::WaveFormat OutputFormat() { return detail::StereoFormat(OutputRate()); }

std::uint32_t OutputRate() {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  return world.outputRate;
}

std::uint32_t WriteCursorLeadBytes(const ds::WaveFormat& format) {
  return format.samplesPerSec * kWriteCursorLeadMs / 1000 * format.blockAlign;
}

std::vector<std::int16_t> TakeOutput() {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  detail::RenderLocked(world, detail::ClockNowUs());
  return world.sink.TakeMemory();
}

void SinkToMemory() {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  detail::RenderLocked(world, detail::ClockNowUs());
  world.sink.ToMemory();
}

bool SinkToWavFile(const char* path) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  detail::RenderLocked(world, detail::ClockNowUs());
  return world.sink.ToWavFile(path, world.outputRate);
}

void SinkToNull() {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  detail::RenderLocked(world, detail::ClockNowUs());
  world.sink.ToNull();
}

void SinkToFunction(OutputFunction fn, void* context) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> guard(world.mutex);
  detail::RenderLocked(world, detail::ClockNowUs());
  world.sink.ToFunction(fn, context);
}

}  // namespace soft
