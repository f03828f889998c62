#include "engine/device.h"

#include <cstdio>
#include <cstring>

#include "engine/channels.h"
#include "engine/globals.h"
#include "engine/update_thread.h"
#include "samples/ogg_stream.h"
#include "samples/sample.h"

namespace {

constexpr std::uint32_t kChannelBufferFlags = ds::DSBCAPS_LOCSOFTWARE | ds::DSBCAPS_CTRLFREQUENCY | ds::DSBCAPS_CTRLPAN |
                                              ds::DSBCAPS_CTRLVOLUME | ds::DSBCAPS_GLOBALFOCUS |
                                              ds::DSBCAPS_GETCURRENTPOSITION2;
static_assert(kChannelBufferFlags == 0x180E8, "channel buffer flags");

constexpr std::int32_t kWholeHalvesBytes = 2 * 4;  // two halves of 16-bit stereo frames

// The fastest content a buffer plays at its own pitch: 48 kHz 16-bit stereo, bytes per second.
constexpr std::int32_t kFastestContentBytesPerSecond = 48000 * 4;
// A due half is refilled at the update pass after the cursor left it, and a play started before
// the first timed pass waits two passes; each pass may wake this late on a busy machine.
constexpr std::int32_t kLateWakeMs = 25;
// Two passes, each woken late, and room for the write cursor's lead: the shortest a half may last.
constexpr std::int32_t kShortestHalfMs = 2 * (static_cast<std::int32_t>(kUpdatePeriodMs) + kLateWakeMs) + 16;
constexpr std::int32_t kMinChannelBufferBytes = 2 * kFastestContentBytesPerSecond / 1000 * kShortestHalfMs;
static_assert(kMinChannelBufferBytes % kWholeHalvesBytes == 0, "whole stereo frames per half");

struct ErrorText {
  ds::HRESULT code;
  const char* text;
};

const ErrorText kErrorTexts[] = {
    {ds::DSERR_ALLOCATED, "Audio device in use"},
    {ds::DSERR_CONTROLUNAVAIL, "Control requested is not available"},
    {ds::DSERR_INVALIDCALL, "Invalid call for the current state"},
    {ds::DSERR_PRIOLEVELNEEDED, "Caller doesn't have priority"},
    {ds::DSERR_BADFORMAT, "Unsupported audio format"},
    {ds::DSERR_NODRIVER, "No audio device found"},
    {ds::DSERR_BUFFERLOST, "Mixing buffer was lost"},
    {ds::DSERR_UNSUPPORTED, "Function not supported"},
    {ds::DSERR_NOINTERFACE, "Unsupported interface\n-- Is DirectX 5.0 or later installed?"},
    {ds::DSERR_OUTOFMEMORY, "Out of memory"},
    {ds::DSERR_INVALIDPARAM, "Invalid parameter"},
};

ds::WaveFormat PcmFormat(std::int32_t channelsPerFrame) {
  ds::WaveFormat format{};
  format.formatTag = ds::WAVE_FORMAT_PCM;
  format.channels = static_cast<std::uint16_t>(channelsPerFrame);
  format.samplesPerSec = static_cast<std::uint32_t>(outputRate);
  format.bitsPerSample = static_cast<std::uint16_t>(outputBits);
  format.blockAlign = static_cast<std::uint16_t>(outputBits / 8 * channelsPerFrame);
  format.avgBytesPerSec = format.blockAlign * format.samplesPerSec;
  format.extraBytes = 0;
  return format;
}

void StopUpdateThread() {
  threadQuit = true;
  while (threadRunning) platform::Sleep(10);
}

// Plays still running at shutdown keep their decoders open; the next start clears the table over them.
void CloseDecoders() {
  for (Channel& channel : channels) {
    if (channel.oggStarted) EndOggVorbisDecoding(&channel);
  }
}

void ReleaseChannelBuffers() {
  for (Channel& channel : channels) {
    if (channel.buffer != nullptr) {
      channel.buffer->Release();
      channel.buffer = nullptr;
    }
  }
}

// Gives back what a start-up acquired before the step that failed.
void ReleaseDevice() {
  ReleaseChannelBuffers();
  if (directSound != nullptr) {
    directSound->Release();  // also ends the keep-alive buffer
    directSound = nullptr;
  }
  keepAliveBuffer = nullptr;
  if (dsoundLibrary != nullptr) {
    platform::FreeLibrary(dsoundLibrary);
    dsoundLibrary = nullptr;
  }
}

}  // namespace

void ReportDirectSoundError(const char* callName, ds::HRESULT code) {
  char detail[512];
  const char* text = nullptr;
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) text = entry.text;
  }
  if (text != nullptr) {
    std::snprintf(detail, sizeof detail, "%s: %s", callName, text);
  } else {
    std::snprintf(detail, sizeof detail, "%s: Unknown DirectSound error: 0x%x", callName,
                  static_cast<unsigned>(code));
  }
  VELT_Log("VELT DirectSound error: '%s'\n", detail);
}

ds::Buffer* CreateChannelBuffer(std::int32_t channelsPerFrame) {
  if (directSound == nullptr) return nullptr;
  ds::WaveFormat format = PcmFormat(channelsPerFrame);
  ds::BufferDesc desc{};
  desc.size = ds::kBufferDescBytes;
  desc.flags = kChannelBufferFlags;
  desc.bufferBytes = static_cast<std::uint32_t>(channelBufferBytes);
  desc.reserved = 0;
  desc.format = &format;
  ds::Buffer* buffer = nullptr;
  ds::HRESULT result = directSound->CreateSoundBuffer(&desc, &buffer, nullptr);
  if (result < 0) {
    ReportDirectSoundError("CreateSoundBuffer", result);
    return nullptr;
  }
  return buffer;
}

bool VELT_InitAudio(std::int32_t rate, std::int32_t count, std::uint32_t /*ignored*/) {
  // A start and a shutdown on two host threads never interleave; under EngineLock, a host call on
  // another thread sees the engine either stopped or fully started.
  platform::LockGuard serial(startStopLock);
  HostCallLock guard;
  // Starting over a running engine would orphan its thread, buffers and samples; shutting it down
  // instead would free samples the host still holds. The running engine is left as it is.
  if (engineInitialised) {
    VELT_Log("VELT_InitAudio: the engine is already running; shut it down first.\n");
    return false;
  }
  // Checked before the buffer size is worked out, which overflows for rates near the 32-bit limit.
  constexpr std::int32_t kLowestRate = static_cast<std::int32_t>(ds::DSBFREQUENCY_MIN);
  constexpr std::int32_t kHighestRate = static_cast<std::int32_t>(ds::DSBFREQUENCY_MAX);
  if (rate < kLowestRate || rate > kHighestRate) {
    VELT_Log("VELT_InitAudio: output rate %d is outside %d to %d.\n", rate, kLowestRate, kHighestRate);
    return false;
  }
  outputRate = rate;
  engineInitialised = false;
  engineActive = false;
  masterVolume = 1.0f;
  channelCount = count;
  outputBits = 16;
  playingChannels = 0;
  channelBufferBytes = rate * 4 / 2;
  // Each half must hold whole stereo frames (and so whole mono ones): at 22050 or 11025 Hz twice
  // the rate does not split so, and a decoder cannot fill a half that ends inside a frame.
  channelBufferBytes -= channelBufferBytes % kWholeHalvesBytes;
  // Below about 32.6 kHz twice the rate in bytes makes halves that 48 kHz stereo plays through
  // before the update pass comes back (at 11025 Hz, 57 ms of it against a 52 ms pause).
  if (channelBufferBytes < kMinChannelBufferBytes) channelBufferBytes = kMinChannelBufferBytes;
  threadQuit = false;

  // The channel table holds 64 records, and the last 8 of those in use are the stereo ones.
  if (count < kMinChannelCount || count > kChannelTableSize) {
    VELT_Log("VELT_InitAudio: channel count %d is outside %d to %d.\n", count, kMinChannelCount, kChannelTableSize);
    channelCount = 0;
    return false;
  }
  dsoundLibrary = platform::LoadLibraryA("DSOUND.DLL");
  void* createEntry = dsoundLibrary != nullptr ? platform::GetProcAddress(dsoundLibrary, "DirectSoundCreate") : nullptr;
  if (createEntry == nullptr) {
    ReleaseDevice();
    return false;
  }

  ds::HRESULT result = ds::DirectSoundCreate(createEntry, nullptr, &directSound, nullptr);
  if (result != 0) {
    ReportDirectSoundError("DirectSoundCreate", result);
    directSound = nullptr;
    ReleaseDevice();
    return false;
  }

  result = directSound->SetCooperativeLevel(platform::GetDesktopWindow(), ds::DSSCL_PRIORITY);
  if (result < 0) {
    ReportDirectSoundError("SetCooperativeLevel", result);
    ReleaseDevice();
    return false;
  }

  ds::BufferDesc primaryDesc{};
  primaryDesc.size = ds::kBufferDescBytes;
  primaryDesc.flags = ds::DSBCAPS_PRIMARYBUFFER;
  ds::Buffer* primary = nullptr;
  result = directSound->CreateSoundBuffer(&primaryDesc, &primary, nullptr);
  if (result < 0) {
    ReportDirectSoundError("CreateSoundBuffer", result);
    ReleaseDevice();
    return false;
  }
  ds::WaveFormat primaryFormat = PcmFormat(2);
  result = primary->SetFormat(&primaryFormat);
  primary->Release();  // the device keeps the format; the engine keeps no reference
  if (result < 0) {
    ReportDirectSoundError("SetFormat", result);
    ReleaseDevice();
    return false;
  }

  std::memset(static_cast<void*>(channels), 0, sizeof channels);
  for (std::int32_t index = 0; index < channelCount; ++index) {
    std::int32_t frameChannels = index < channelCount - kStereoChannels ? 1 : 2;
    Channel& channel = channels[index];
    channel.buffer = CreateChannelBuffer(frameChannels);
    channel.bufferBytes = channelBufferBytes;
    channel.bufferChannels = frameChannels;
  }

  if (!StartUpdateThread()) {
    VELT_Log("VELT_InitAudio: the update thread could not be started.\n");
    ReleaseDevice();
    return false;
  }

  keepAliveBuffer = CreateChannelBuffer(2);
  // Without a keep-alive buffer the engine still plays; only the silence between plays is missing.
  if (keepAliveBuffer != nullptr) {
    void* region = nullptr;
    std::uint32_t regionBytes = 0;
    result = keepAliveBuffer->Lock(0, static_cast<std::uint32_t>(channelBufferBytes), &region, &regionBytes, nullptr,
                                   nullptr, ds::DSBLOCK_ENTIREBUFFER);
    if (result < 0) {
      ReportDirectSoundError("Lock", result);
      StopUpdateThread();
      ReleaseDevice();
      return false;
    }
    std::memset(region, 0, regionBytes);
    keepAliveBuffer->Unlock(region, regionBytes, nullptr, 0);
    keepAliveBuffer->Play(0, 0, ds::DSBPLAY_LOOPING);
  }

  engineInitialised = true;
  engineActive = true;
  return true;
}

void VELT_ShutdownAudio() {
  platform::LockGuard serial(startStopLock);
  if (!engineInitialised) return;
  VELT_Log("VELT_ShutdownAudio ()\n");
  // Stopped without EngineLock held, since its pass takes it; host calls meanwhile find a running engine.
  StopUpdateThread();
  // One step under the lock: a host call on another thread finds every record and buffer in place,
  // or the engine stopped, and then does nothing.
  HostCallLock guard;
  engineInitialised = false;
  engineActive = false;
  // A pass a host thread runs may be decoding without the lock: its decoder and sample are closed
  // and freed here, and it finds its refill taken over when it publishes.
  WaitForDecodeOutsideLock(nullptr);
  fillChannel = nullptr;
  CloseDecoders();
  FreeAllSamples();
  ReleaseDevice();
}
