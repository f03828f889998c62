// The HALDO host's records and service table as the plug-in sees them. The byte offsets are
// fixed by the host; the 32-bit build pins them, the 64-bit Linux build keeps natural widths.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sample;

struct HostServices {
  using LogFn = void (*)(const char* format, ...);
  using LogLevelFn = void (*)(std::int32_t level, const char* format, ...);
  using FileOpenFn = void* (*)(const char* name, const char* mode, std::int32_t* sizeBytes);
  using FileCloseFn = void (*)(void* handle);
  using FileReadFn = std::int32_t (*)(void* destination, std::int32_t bytes, void* handle);
  using FileGetCharFn = std::int32_t (*)(void* handle);
  using FileSeekFn = std::int32_t (*)(void* handle, std::int32_t position, std::int32_t origin);
  using FileTellFn = std::int32_t (*)(void* handle);

  LogFn Log;                    // entry 0
  LogLevelFn LogLevel;          // entry 1
  void* otherEntries[40];       // entries 2 to 41: the host's, never called
  FileOpenFn FileOpen;          // entry 42: null when the file cannot be opened
  FileCloseFn FileClose;        // entry 43
  FileReadFn FileRead;          // entry 44
  FileGetCharFn FileGetChar;    // entry 45
  FileSeekFn FileSeek;          // entry 46: origin 0 counts from the start
  FileTellFn FileTell;          // entry 47
};

struct HostSound {
  std::uint8_t hostPrivate[8];  // the host's own bytes; never touched
  float duration;               // seconds; written by LoadSound
  float volume;                 // read by PlaySound
  float volumeVariation;
  float pitch;
  float pitchVariation;
  std::int32_t instanceLimit;   // negative: no limit
  std::int32_t byteLength;      // written by LoadSound
  Sample* sample;               // written by LoadSound, cleared by FreeSound
};

constexpr int kHostSoundSlots = 256;
constexpr std::size_t kHostSoundsOffset = 114472;

struct HostEngine {
  HostServices* services;                                      // byte 0
  std::uint8_t hostPrivate[kHostSoundsOffset - sizeof(HostServices*)];
  HostSound sounds[kHostSoundSlots];
  std::int32_t soundCount;                                     // records of sounds in use
};

struct HostConfig {
  std::uint8_t hostPrivate[16];
  std::int32_t outputRate;    // samples per second
  std::int32_t channelCount;  // 8 to 64
  std::uint8_t hostPrivate24;
  std::uint8_t useSetActive;  // lets SetActive through when not 0
  std::uint8_t hostPrivate26[2];
};

struct HostFunctions {
  using SetMasterVolumeFn = void (*)(float volume);
  using PlaySoundFn = std::int32_t (*)(HostSound* sound, float volume, float pan, float pitch);
  using ChannelFn = void (*)(std::int32_t id);
  using ChannelFloatFn = void (*)(std::int32_t id, float value);
  using ChannelFlagFn = void (*)(std::int32_t id, std::int32_t flag);
  using IsChannelPlayingFn = bool (*)(std::int32_t id);
  using GetChannelSoundFn = HostSound* (*)(std::int32_t id);
  using FadeChannelFn = void (*)(std::int32_t id, float target, float seconds);

  std::uint8_t hostPrivate[232];
  SetMasterVolumeFn SetMasterVolume;  // 232
  PlaySoundFn PlaySound;              // 236
  ChannelFn StopChannel;              // 240
  ChannelFloatFn SetChannelPan;       // 244
  ChannelFloatFn SetChannelVolume;    // 248
  ChannelFlagFn SetChannelPause;      // 252
  ChannelFlagFn SetChannelLoop;       // 256
  ChannelFloatFn SetChannelPitch;     // 260
  IsChannelPlayingFn IsChannelPlaying;  // 264
  GetChannelSoundFn GetChannelSound;  // 268
  FadeChannelFn FadeChannel;          // 272
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(HostServices, Log) == 0 && offsetof(HostServices, LogLevel) == 4, "log entries");
static_assert(offsetof(HostServices, FileOpen) == 42 * 4, "entry 42");
static_assert(offsetof(HostServices, FileClose) == 43 * 4, "entry 43");
static_assert(offsetof(HostServices, FileRead) == 44 * 4, "entry 44");
static_assert(offsetof(HostServices, FileGetChar) == 45 * 4, "entry 45");
static_assert(offsetof(HostServices, FileSeek) == 46 * 4, "entry 46");
static_assert(offsetof(HostServices, FileTell) == 47 * 4, "entry 47");

static_assert(sizeof(HostSound) == 40, "HostSound size");
static_assert(offsetof(HostSound, duration) == 8, "duration");
static_assert(offsetof(HostSound, volume) == 12, "volume");
static_assert(offsetof(HostSound, volumeVariation) == 16, "volumeVariation");
static_assert(offsetof(HostSound, pitch) == 20, "pitch");
static_assert(offsetof(HostSound, pitchVariation) == 24, "pitchVariation");
static_assert(offsetof(HostSound, instanceLimit) == 28, "instanceLimit");
static_assert(offsetof(HostSound, byteLength) == 32, "byteLength");
static_assert(offsetof(HostSound, sample) == 36, "sample");

static_assert(offsetof(HostEngine, services) == 0, "services");
static_assert(offsetof(HostEngine, sounds) == 114472, "sounds");
static_assert(offsetof(HostEngine, soundCount) == 124712, "soundCount");

static_assert(offsetof(HostConfig, outputRate) == 16, "outputRate");
static_assert(offsetof(HostConfig, channelCount) == 20, "channelCount");
static_assert(offsetof(HostConfig, useSetActive) == 25, "useSetActive");

static_assert(offsetof(HostFunctions, SetMasterVolume) == 232, "SetMasterVolume");
static_assert(offsetof(HostFunctions, PlaySound) == 236, "PlaySound");
static_assert(offsetof(HostFunctions, StopChannel) == 240, "StopChannel");
static_assert(offsetof(HostFunctions, SetChannelPan) == 244, "SetChannelPan");
static_assert(offsetof(HostFunctions, SetChannelVolume) == 248, "SetChannelVolume");
static_assert(offsetof(HostFunctions, SetChannelPause) == 252, "SetChannelPause");
static_assert(offsetof(HostFunctions, SetChannelLoop) == 256, "SetChannelLoop");
static_assert(offsetof(HostFunctions, SetChannelPitch) == 260, "SetChannelPitch");
static_assert(offsetof(HostFunctions, IsChannelPlaying) == 264, "IsChannelPlaying");
static_assert(offsetof(HostFunctions, GetChannelSound) == 268, "GetChannelSound");
static_assert(offsetof(HostFunctions, FadeChannel) == 272, "FadeChannel");
#endif

// The interface object the host obtains from the export. Eleven virtual methods in the host's
// slot order and no virtual destructor, which would add slots on some compilers.
class SoundImp {
 public:
  virtual bool IsAvailable() = 0;                                    // slot 0
  virtual const char* GetName() = 0;                                 // slot 1
  virtual bool Init(HostEngine* engine, HostConfig* config) = 0;     // slot 2
  virtual void Shutdown() = 0;                                       // slot 3
  virtual bool LoadSound(HostSound* sound, const char* name) = 0;    // slot 4
  virtual void FreeSound(HostSound* sound) = 0;                      // slot 5
  virtual void SetActive(bool active) = 0;                           // slot 6
  virtual void Reserved7() = 0;                                      // slot 7
  virtual void Reserved8() = 0;                                      // slot 8
  virtual bool InstallFunctions(HostFunctions* functions) = 0;       // slot 9
  virtual std::int32_t Reserved10(std::int32_t a, std::int32_t b) = 0;  // slot 10

 protected:
  ~SoundImp() = default;  // the instance is never destroyed
};

// The plug-in's one export.
extern "C" SoundImp* HALDO_SoundImp_GetInterface();
using GetInterfaceFn = SoundImp* (*)();
