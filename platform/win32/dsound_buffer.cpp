/*
 * Forwards ds::Buffer calls to the DirectSound COM buffer an adapter wraps, converting between the
 * contract's fixed-width integers and the DWORD and LONG of DSOUND. Results come back through
 * small stack objects that write the caller's variable as they are destroyed, after the COM call
 * has returned. An adapter ends itself on release: the caller's route first takes it off its
 * device's list, while the device's route does not call back. One atomic count follows
 * construction and destruction across threads.
 */
#include <atomic>
#include <cstring>
#include <new>

#include "platform/win32/adapter_count.h"
#include "platform/win32/dsound_adapter.h"

namespace ds {
namespace win32 {
namespace {

std::atomic<std::int32_t> liveAdapters{0};

}  // namespace

std::int32_t LiveBufferAdapters() { return liveAdapters.load(); }

BufferAdapter::BufferAdapter(DeviceAdapter* owner, IDirectSoundBuffer* com) : owner_(owner), com_(com) {
  liveAdapters.fetch_add(1);
}

BufferAdapter::~BufferAdapter() { liveAdapters.fetch_sub(1); }

// A null format is valid and makes get() return null. If the allocation fails, bytes_ stays empty
// while format_ is set, which is how ok() tells failure from null. With extraBytes 32 the block is
// 18 + 32 = 50 bytes.
NativeFormat::NativeFormat(const WaveFormat* format) : format_(format) {
  if (format == nullptr) return;
  try {
    bytes_.assign(sizeof(WAVEFORMATEX) + format->extraBytes, 0);
  } catch (const std::bad_alloc&) {
    bytes_.clear();
    return;
  }
  // The contract's struct carries no format data after the fields, so any the tag asks for reads as zeros.
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = format->formatTag;
  wfx.nChannels = format->channels;
  wfx.nSamplesPerSec = format->samplesPerSec;
  wfx.nAvgBytesPerSec = format->avgBytesPerSec;
  wfx.nBlockAlign = format->blockAlign;
  wfx.wBitsPerSample = format->bitsPerSample;
  wfx.cbSize = format->extraBytes;
  // Copies the 18 header bytes; the extraBytes after them keep the zeros from assign.
  std::memcpy(bytes_.data(), &wfx, sizeof wfx);
}

namespace {

// DWORD and LONG are `long` types here, distinct from the contract's fixed-width ones.
template <typename Native, typename Out>
struct OutParam {
  explicit OutParam(Out* out) : out_(out) {}
  // Runs after the return expression has made the COM call, so value_ holds the result by then. If
  // the call stored nothing, the caller reads 0.
  ~OutParam() {
    if (out_ != nullptr) *out_ = static_cast<Out>(value_);
  }
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  // A null from the caller is passed on as null, so DSOUND judges the missing argument itself.
  Native* get() { return out_ != nullptr ? &value_ : nullptr; }

  Out* out_;
  Native value_ = 0;
};

}  // namespace

HRESULT BufferAdapter::GetCurrentPosition(std::uint32_t* playCursorBytes, std::uint32_t* writeCursorBytes) {
  OutParam<DWORD, std::uint32_t> play(playCursorBytes);
  OutParam<DWORD, std::uint32_t> write(writeCursorBytes);
  return com_->GetCurrentPosition(play.get(), write.get());
}

HRESULT BufferAdapter::Lock(std::uint32_t offsetBytes, std::uint32_t lockBytes, void** region1,
                            std::uint32_t* region1Bytes, void** region2, std::uint32_t* region2Bytes,
                            std::uint32_t flags) {
  OutParam<DWORD, std::uint32_t> bytes1(region1Bytes);
  OutParam<DWORD, std::uint32_t> bytes2(region2Bytes);
  return com_->Lock(offsetBytes, lockBytes, region1, bytes1.get(), region2, bytes2.get(), flags);
}

HRESULT BufferAdapter::Unlock(void* region1, std::uint32_t region1Bytes, void* region2, std::uint32_t region2Bytes) {
  return com_->Unlock(region1, region1Bytes, region2, region2Bytes);
}

HRESULT BufferAdapter::Play(std::uint32_t reserved, std::uint32_t priority, std::uint32_t flags) {
  return com_->Play(reserved, priority, flags);
}

HRESULT BufferAdapter::Stop() { return com_->Stop(); }

HRESULT BufferAdapter::SetCurrentPosition(std::uint32_t positionBytes) {
  return com_->SetCurrentPosition(positionBytes);
}

HRESULT BufferAdapter::SetFormat(const WaveFormat* format) {
  NativeFormat native(format);
  if (!native.ok()) return DSERR_OUTOFMEMORY;
  return com_->SetFormat(native.get());
}

HRESULT BufferAdapter::SetFrequency(std::uint32_t samplesPerSec) { return com_->SetFrequency(samplesPerSec); }

HRESULT BufferAdapter::SetPan(std::int32_t pan) { return com_->SetPan(pan); }

HRESULT BufferAdapter::SetVolume(std::int32_t hundredthsDb) { return com_->SetVolume(hundredthsDb); }

HRESULT BufferAdapter::GetFrequency(std::uint32_t* samplesPerSec) {
  OutParam<DWORD, std::uint32_t> out(samplesPerSec);
  return com_->GetFrequency(out.get());
}

HRESULT BufferAdapter::GetPan(std::int32_t* pan) {
  OutParam<LONG, std::int32_t> out(pan);
  return com_->GetPan(out.get());
}

HRESULT BufferAdapter::GetVolume(std::int32_t* hundredthsDb) {
  OutParam<LONG, std::int32_t> out(hundredthsDb);
  return com_->GetVolume(out.get());
}

HRESULT BufferAdapter::GetStatus(std::uint32_t* status) {
  OutParam<DWORD, std::uint32_t> out(status);
  return com_->GetStatus(out.get());
}

HRESULT BufferAdapter::Restore() { return com_->Restore(); }

std::uint32_t BufferAdapter::Release() {
  // Must come before the delete: a pointer left in the device's list would be released a second
  // time when the device ends.
  owner_->Forget(this);
  return ReleaseForDevice();
}

std::uint32_t BufferAdapter::ReleaseForDevice() {
  // The count is kept in a local because the object is gone after delete this; no member may be
  // touched from there on.
  const ULONG left = com_->Release();
  delete this;
  return static_cast<std::uint32_t>(left);
}

}  // namespace win32
}  // namespace ds
