/*
 * Creates DirectSound devices and buffers and wraps the COM objects in adapters that the caller
 * then holds. A device lists its live buffers under a lock, so its release can end those still
 * open before it drops its own COM reference. When an adapter cannot be allocated or listed, the
 * new COM object is released again and the caller gets a null pointer with DSERR_OUTOFMEMORY.
 */
#include <algorithm>
#include <new>

#include "platform/win32/dsound_adapter.h"

namespace ds {
namespace win32 {

HRESULT DeviceAdapter::SetCooperativeLevel(void* window, std::uint32_t level) {
  return com_->SetCooperativeLevel(static_cast<HWND>(window), level);
}

HRESULT DeviceAdapter::CreateSoundBuffer(const BufferDesc* desc, Buffer** buffer, void* outer) {
  // Declared here so that its bytes live until CreateSoundBuffer returns; native points into them.
  NativeFormat format(desc != nullptr ? desc->format : nullptr);
  if (!format.ok()) {
    if (buffer != nullptr) *buffer = nullptr;
    return DSERR_OUTOFMEMORY;
  }
  // The full-sized struct, zero past the 20 bytes, so DSOUND may read whichever size the caller names.
  DSBUFFERDESC native{};
  if (desc != nullptr) {
    native.dwSize = desc->size;
    native.dwFlags = desc->flags;
    native.dwBufferBytes = desc->bufferBytes;
    native.dwReserved = desc->reserved;
    native.lpwfxFormat = const_cast<WAVEFORMATEX*>(format.get());
  }
  IDirectSoundBuffer* com = nullptr;
  const HRESULT hr = com_->CreateSoundBuffer(desc != nullptr ? &native : nullptr, buffer != nullptr ? &com : nullptr,
                                             static_cast<IUnknown*>(outer));
  if (buffer == nullptr) return hr;
  *buffer = nullptr;
  if (FAILED(hr) || com == nullptr) return hr;

  BufferAdapter* adapter = new (std::nothrow) BufferAdapter(this, com);
  if (adapter == nullptr) {
    com->Release();
    return DSERR_OUTOFMEMORY;
  }
  // The adapter is listed before the caller sees it. If the list cannot grow, ReleaseForDevice
  // drops both the COM buffer and the adapter.
  try {
    platform::LockGuard guard(lock_);
    buffers_.push_back(adapter);
  } catch (const std::bad_alloc&) {
    adapter->ReleaseForDevice();
    return DSERR_OUTOFMEMORY;
  }
  *buffer = adapter;
  return hr;
}

void DeviceAdapter::Forget(BufferAdapter* buffer) {
  platform::LockGuard guard(lock_);
  const auto it = std::find(buffers_.begin(), buffers_.end(), buffer);
  // Not finding the buffer is no error, for Release may have emptied the list already.
  if (it != buffers_.end()) buffers_.erase(it);
}

std::uint32_t DeviceAdapter::Release() {
  std::vector<BufferAdapter*> owned;
  {
    platform::LockGuard guard(lock_);
    // Taking the whole list under the lock lets the buffers be released with the lock free.
    owned.swap(buffers_);
  }
  // DSOUND would end these buffers itself; releasing them first frees the adapters without a dangling COM pointer.
  for (BufferAdapter* buffer : owned) buffer->ReleaseForDevice();
  const ULONG left = com_->Release();
  delete this;
  return static_cast<std::uint32_t>(left);
}

}  // namespace win32

using DirectSoundCreateFn = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

HRESULT DirectSoundCreate(void* entry, const void* deviceGuid, Device** device, void* outer) {
  if (entry == nullptr) {
    if (device != nullptr) *device = nullptr;
    return DSERR_NODRIVER;
  }
  const auto create = reinterpret_cast<DirectSoundCreateFn>(entry);
  IDirectSound* com = nullptr;
  // A null device is passed on as null, so the error for it is DSOUND's own.
  const HRESULT hr = create(static_cast<LPCGUID>(deviceGuid), device != nullptr ? &com : nullptr,
                            static_cast<IUnknown*>(outer));
  if (device == nullptr) return hr;
  *device = nullptr;
  if (FAILED(hr) || com == nullptr) return hr;
  auto* adapter = new (std::nothrow) win32::DeviceAdapter(com);
  if (adapter == nullptr) {
    com->Release();
    return DSERR_OUTOFMEMORY;
  }
  *device = adapter;
  return hr;
}

}  // namespace ds
