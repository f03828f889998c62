/*
 * Defines the engine's shared state as it stands before the first start: stopped, with no device
 * and no channels in use. Some of it, such as the id counter, carries over from one start to the
 * next.
 */
#include "engine/globals.h"

std::atomic<bool> engineInitialised{false};
std::atomic<bool> engineActive{false};
std::int32_t outputRate = 0;
std::int32_t channelCount = 0;
std::int32_t outputBits = 0;
std::int32_t channelBufferBytes = 0;
float masterVolume = 0.0f;
std::int32_t playingChannels = 0;

ds::Device* directSound = nullptr;
platform::LibraryHandle dsoundLibrary = nullptr;
ds::Buffer* keepAliveBuffer = nullptr;

std::atomic<bool> threadQuit{false};
std::atomic<bool> threadRunning{false};
std::atomic_flag updateBusy = ATOMIC_FLAG_INIT;
std::uint32_t lastUpdateTime = 0;
bool updateTimingTaken = false;

Channel* fillChannel = nullptr;
std::atomic<bool> fillDecoding{false};
bool fillPlayEnded = false;
// -1 means no request, since 0 is itself one: stop looping.
std::int32_t fillLoopPending = -1;
FillView fillView{};
std::uint8_t fillScratch[kMaxHalfBytes];
void (*fillOutsideLockProbe)(Channel* channel) = nullptr;
void (*fillWaitProbe)() = nullptr;

std::uint32_t nextChannelId = 1;
Channel channels[kChannelTableSize];

std::int32_t nextStartSegment = 0;
std::int32_t lastSwitchChannel = 0;

VELT_LogFunction logFunction = PrintLog;
std::int32_t logLevel = 1;
char logText[kLogTextBytes];

// Re-entrant because VELT_SetVolume(-1) calls itself for each channel while holding it.
platform::RecursiveLock EngineLock;
platform::RecursiveLock startStopLock;
