// The VELT engine's interface: its function table and the entry points behind it.
#pragma once

#include <cstddef>
#include <cstdint>

// Offers the engine's calls twice: as plain functions and as slots of one table of function
// pointers, so a host can drive everything through a single pointer. The slots after the version
// word and the functions below run in the same order with the same signatures, so a change to one
// belongs in both. Sample is only declared, which lets callers pass its pointers around without
// seeing its layout. Calls on a playing sound name it by channel id, and a fade set by one call is
// carried out by later update passes.
struct Sample;

using VELT_LogFunction = void (*)(const char* text);

// Callers find a slot by its position, so reordering or inserting members breaks a host built
// against the old layout. The checks below hold only for 32-bit builds; with eight-byte pointers
// the offsets differ.
struct VELT_FunctionTable {
  std::uint32_t version;  // always 1
  bool (*InitAudio)(std::int32_t outputRate, std::int32_t channelCount, std::uint32_t ignored);
  void (*ShutdownAudio)();
  void (*SetLogFunction)(VELT_LogFunction logFunction);
  void (*SetMasterVolume)(float volume);
  float (*GetMasterVolume)();
  Sample* (*LoadSample)(const char* name, std::uint32_t loadFlags);
  void (*FreeSample)(Sample* sample);
  std::int32_t (*PlaySample)(Sample* sample, float volume, float pan, float pitch, std::uint32_t playFlags);
  void (*SetPitch)(std::int32_t id, float ratio);
  void (*SetVolume)(std::int32_t id, float volume);
  void (*SetPan)(std::int32_t id, float pan);
  void (*SetLoop)(std::int32_t id, std::int32_t loop);
  void (*SetPause)(std::int32_t id, std::int32_t pause);
  float (*GetPitch)(std::int32_t id);
  float (*GetVolume)(std::int32_t id);
  float (*GetPan)(std::int32_t id);
  std::int32_t (*GetLoop)(std::int32_t id);
  std::int32_t (*GetPause)(std::int32_t id);
  Sample* (*GetChannelSample)(std::int32_t id);
  std::int32_t (*GetChannelState)(std::int32_t id);
  void (*DynSwitchSample)(std::int32_t id, Sample* sample, std::int32_t startSegment, std::uint32_t trans);
  void (*StopChannel)(std::int32_t id);
  void (*FadeChannel)(std::int32_t id, float target, float seconds);
  void (*Update)();
  void (*SetActive)(std::uint8_t active);
};

#if UINTPTR_MAX == 0xFFFFFFFFu
// The table's 32-bit layout: the version word, then 25 four-byte slots in order.
static_assert(sizeof(VELT_FunctionTable) == 4 + 25 * 4, "function table size");
// The size alone would still match if two slots changed places, so each offset is pinned too: slot
// n lies at 4 * n, as FadeChannel, slot 23, lies at 92.
static_assert(offsetof(VELT_FunctionTable, InitAudio) == 4, "slot 1");
static_assert(offsetof(VELT_FunctionTable, ShutdownAudio) == 8, "slot 2");
static_assert(offsetof(VELT_FunctionTable, SetLogFunction) == 12, "slot 3");
static_assert(offsetof(VELT_FunctionTable, SetMasterVolume) == 16, "slot 4");
static_assert(offsetof(VELT_FunctionTable, GetMasterVolume) == 20, "slot 5");
static_assert(offsetof(VELT_FunctionTable, LoadSample) == 24, "slot 6");
static_assert(offsetof(VELT_FunctionTable, FreeSample) == 28, "slot 7");
static_assert(offsetof(VELT_FunctionTable, PlaySample) == 32, "slot 8");
static_assert(offsetof(VELT_FunctionTable, SetPitch) == 36, "slot 9");
static_assert(offsetof(VELT_FunctionTable, SetVolume) == 40, "slot 10");
static_assert(offsetof(VELT_FunctionTable, SetPan) == 44, "slot 11");
static_assert(offsetof(VELT_FunctionTable, SetLoop) == 48, "slot 12");
static_assert(offsetof(VELT_FunctionTable, SetPause) == 52, "slot 13");
static_assert(offsetof(VELT_FunctionTable, GetPitch) == 56, "slot 14");
static_assert(offsetof(VELT_FunctionTable, GetVolume) == 60, "slot 15");
static_assert(offsetof(VELT_FunctionTable, GetPan) == 64, "slot 16");
static_assert(offsetof(VELT_FunctionTable, GetLoop) == 68, "slot 17");
static_assert(offsetof(VELT_FunctionTable, GetPause) == 72, "slot 18");
static_assert(offsetof(VELT_FunctionTable, GetChannelSample) == 76, "slot 19");
static_assert(offsetof(VELT_FunctionTable, GetChannelState) == 80, "slot 20");
static_assert(offsetof(VELT_FunctionTable, DynSwitchSample) == 84, "slot 21");
static_assert(offsetof(VELT_FunctionTable, StopChannel) == 88, "slot 22");
static_assert(offsetof(VELT_FunctionTable, FadeChannel) == 92, "slot 23");
static_assert(offsetof(VELT_FunctionTable, Update) == 96, "slot 24");
static_assert(offsetof(VELT_FunctionTable, SetActive) == 100, "slot 25");
#endif

// Fills the engine's one static table and returns its address; every call gives the same.
VELT_FunctionTable* VELT_GetFunctionTable();

bool VELT_InitAudio(std::int32_t outputRate, std::int32_t channelCount, std::uint32_t ignored);
void VELT_ShutdownAudio();
// Null turns logging off. The change waits for a message being delivered on another thread, so the
// old function gets no calls from other threads after this returns. The text it receives sits in a
// shared buffer that the next message overwrites.
void VELT_SetLogFunction(VELT_LogFunction logFunction);
void VELT_SetMasterVolume(float volume);
float VELT_GetMasterVolume();
Sample* VELT_LoadSample(const char* name, std::uint32_t loadFlags);
void VELT_FreeSample(Sample* sample);
std::int32_t VELT_PlaySample(Sample* sample, float volume, float pan, float pitch, std::uint32_t playFlags);
void VELT_SetPitch(std::int32_t id, float ratio);
// An update pass calls this with EngineLock held when a fader arrives, so it must stay callable by
// a thread that already owns that lock.
void VELT_SetVolume(std::int32_t id, float volume);
void VELT_SetPan(std::int32_t id, float pan);
void VELT_SetLoop(std::int32_t id, std::int32_t loop);
void VELT_SetPause(std::int32_t id, std::int32_t pause);
float VELT_GetPitch(std::int32_t id);
float VELT_GetVolume(std::int32_t id);
float VELT_GetPan(std::int32_t id);
std::int32_t VELT_GetLoop(std::int32_t id);
std::int32_t VELT_GetPause(std::int32_t id);
Sample* VELT_GetChannelSample(std::int32_t id);
std::int32_t VELT_GetChannelState(std::int32_t id);
void VELT_DynSwitchSample(std::int32_t id, Sample* sample, std::int32_t startSegment, std::uint32_t trans);
void VELT_StopChannel(std::int32_t id);
void VELT_FadeChannel(std::int32_t id, float target, float seconds);
// Passes take turns, so a host call may sleep in 5 ms steps until the update thread's pass ends.
// Fades advance by the time since the last pass, so extra calls do not speed them up.
void VELT_Update();
void VELT_SetActive(std::uint8_t active);
