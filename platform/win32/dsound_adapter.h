// Adapters from the ds:: contract to the real DSOUND.DLL COM objects; internal to platform/win32.
#pragma once

// The contract first: <dsound.h> and <mmsystem.h> define its constant names as macros.
#include "platform/dsound.h"
#include "platform/platform.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <vector>

namespace ds {
namespace win32 {

class DeviceAdapter;

class BufferAdapter final : public Buffer {
 public:
  BufferAdapter(DeviceAdapter* owner, IDirectSoundBuffer* com);
  BufferAdapter(const BufferAdapter&) = delete;
  BufferAdapter& operator=(const BufferAdapter&) = delete;

  HRESULT GetCurrentPosition(std::uint32_t* playCursorBytes, std::uint32_t* writeCursorBytes) override;
  HRESULT Lock(std::uint32_t offsetBytes, std::uint32_t lockBytes, void** region1, std::uint32_t* region1Bytes,
               void** region2, std::uint32_t* region2Bytes, std::uint32_t flags) override;
  HRESULT Unlock(void* region1, std::uint32_t region1Bytes, void* region2, std::uint32_t region2Bytes) override;
  HRESULT Play(std::uint32_t reserved, std::uint32_t priority, std::uint32_t flags) override;
  HRESULT Stop() override;
  HRESULT SetCurrentPosition(std::uint32_t positionBytes) override;
  HRESULT SetFormat(const WaveFormat* format) override;
  HRESULT SetFrequency(std::uint32_t samplesPerSec) override;
  HRESULT SetPan(std::int32_t pan) override;
  HRESULT SetVolume(std::int32_t hundredthsDb) override;
  HRESULT GetFrequency(std::uint32_t* samplesPerSec) override;
  HRESULT GetPan(std::int32_t* pan) override;
  HRESULT GetVolume(std::int32_t* hundredthsDb) override;
  HRESULT GetStatus(std::uint32_t* status) override;
  HRESULT Restore() override;
  std::uint32_t Release() override;

  // The device's release: drops the COM reference and the adapter without calling back.
  std::uint32_t ReleaseForDevice();

 private:
  ~BufferAdapter();

  DeviceAdapter* owner_;
  IDirectSoundBuffer* com_;
};

class DeviceAdapter final : public Device {
 public:
  explicit DeviceAdapter(IDirectSound* com) : com_(com) {}
  DeviceAdapter(const DeviceAdapter&) = delete;
  DeviceAdapter& operator=(const DeviceAdapter&) = delete;

  HRESULT SetCooperativeLevel(void* window, std::uint32_t level) override;
  HRESULT CreateSoundBuffer(const BufferDesc* desc, Buffer** buffer, void* outer) override;
  std::uint32_t Release() override;

  void Forget(BufferAdapter* buffer);

 private:
  ~DeviceAdapter() = default;

  IDirectSound* com_;
  platform::RecursiveLock lock_;  // buffers may be released on another thread than they were made
  std::vector<BufferAdapter*> buffers_;
};

// A WAVEFORMATEX (with cbSize zeroed trailing bytes) built from the contract's fields.
class NativeFormat {
 public:
  explicit NativeFormat(const WaveFormat* format);
  NativeFormat(const NativeFormat&) = delete;
  NativeFormat& operator=(const NativeFormat&) = delete;
  bool ok() const { return format_ == nullptr || !bytes_.empty(); }
  const WAVEFORMATEX* get() const {
    return format_ == nullptr ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(bytes_.data());
  }

 private:
  const WaveFormat* format_;
  std::vector<unsigned char> bytes_;
};

}  // namespace win32
}  // namespace ds
