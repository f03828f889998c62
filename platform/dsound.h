// The DirectSound operations the engine relies on, as a narrow contract. platform/win32 forwards
// them to the real DSOUND.DLL; platform/soft implements them in software for Linux.
#pragma once

#include <cstdint>

namespace ds {

using HRESULT = std::int32_t;  // 0 or more is success, negative a failure

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);
constexpr HRESULT DSERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DSERR_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);

constexpr std::uint32_t DSSCL_NORMAL = 1;
constexpr std::uint32_t DSSCL_PRIORITY = 2;

constexpr std::uint32_t DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr std::uint32_t DSBCAPS_LOCSOFTWARE = 0x00000008;
constexpr std::uint32_t DSBCAPS_CTRLFREQUENCY = 0x00000020;
constexpr std::uint32_t DSBCAPS_CTRLPAN = 0x00000040;
constexpr std::uint32_t DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr std::uint32_t DSBCAPS_GLOBALFOCUS = 0x00008000;
constexpr std::uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

constexpr std::uint32_t DSBPLAY_LOOPING = 0x00000001;
constexpr std::uint32_t DSBLOCK_ENTIREBUFFER = 0x00000002;

constexpr std::uint32_t DSBSTATUS_PLAYING = 0x00000001;
constexpr std::uint32_t DSBSTATUS_BUFFERLOST = 0x00000002;
constexpr std::uint32_t DSBSTATUS_LOOPING = 0x00000004;

constexpr std::uint32_t DSBFREQUENCY_ORIGINAL = 0;  // the buffer's own rate
constexpr std::uint32_t DSBFREQUENCY_MIN = 100;
constexpr std::uint32_t DSBFREQUENCY_MAX = 100000;
constexpr std::int32_t DSBPAN_LEFT = -10000;
constexpr std::int32_t DSBPAN_RIGHT = 10000;
constexpr std::int32_t DSBVOLUME_MIN = -10000;  // hundredths of a decibel: silence
constexpr std::int32_t DSBVOLUME_MAX = 0;

constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

// The fields of a WAVEFORMATEX, in its order.
struct WaveFormat {
  std::uint16_t formatTag;
  std::uint16_t channels;
  std::uint32_t samplesPerSec;
  std::uint32_t avgBytesPerSec;
  std::uint16_t blockAlign;
  std::uint16_t bitsPerSample;
  std::uint16_t extraBytes;  // cbSize: bytes of format data after these fields
};

// The fields of the 20-byte buffer description, in its order.
struct BufferDesc {
  std::uint32_t size;         // 20
  std::uint32_t flags;        // DSBCAPS_*
  std::uint32_t bufferBytes;  // 0 for the primary buffer
  std::uint32_t reserved;     // 0
  const WaveFormat* format;   // null for the primary buffer
};
constexpr std::uint32_t kBufferDescBytes = 20;

class Buffer {
 public:
  virtual HRESULT GetCurrentPosition(std::uint32_t* playCursorBytes, std::uint32_t* writeCursorBytes) = 0;
  virtual HRESULT Lock(std::uint32_t offsetBytes, std::uint32_t lockBytes, void** region1, std::uint32_t* region1Bytes,
                       void** region2, std::uint32_t* region2Bytes, std::uint32_t flags) = 0;
  virtual HRESULT Unlock(void* region1, std::uint32_t region1Bytes, void* region2, std::uint32_t region2Bytes) = 0;
  virtual HRESULT Play(std::uint32_t reserved, std::uint32_t priority, std::uint32_t flags) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT SetCurrentPosition(std::uint32_t positionBytes) = 0;
  virtual HRESULT SetFormat(const WaveFormat* format) = 0;
  virtual HRESULT SetFrequency(std::uint32_t samplesPerSec) = 0;
  virtual HRESULT SetPan(std::int32_t pan) = 0;
  virtual HRESULT SetVolume(std::int32_t hundredthsDb) = 0;
  virtual HRESULT GetFrequency(std::uint32_t* samplesPerSec) = 0;
  virtual HRESULT GetPan(std::int32_t* pan) = 0;
  virtual HRESULT GetVolume(std::int32_t* hundredthsDb) = 0;
  virtual HRESULT GetStatus(std::uint32_t* status) = 0;
  virtual HRESULT Restore() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~Buffer() = default;  // released, never deleted
};

class Device {
 public:
  virtual HRESULT SetCooperativeLevel(void* window, std::uint32_t level) = 0;
  virtual HRESULT CreateSoundBuffer(const BufferDesc* desc, Buffer** buffer, void* outer) = 0;
  // Releasing the device ends every buffer it made.
  virtual std::uint32_t Release() = 0;

 protected:
  ~Device() = default;
};

// Calls the "DirectSoundCreate" entry found with platform::GetProcAddress for the default device.
HRESULT DirectSoundCreate(void* entry, const void* deviceGuid, Device** device, void* outer);

}  // namespace ds
