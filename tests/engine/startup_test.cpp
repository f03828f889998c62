#include <cstring>
#include <string>

#include "engine/device.h"
#include "engine_fixture.h"

namespace velt_test {
namespace {

using StartupTest = EngineTest;

struct FailureCase {
  soft::Call call;
  int nthCall;
  ds::HRESULT code;
  const char* logLine;
};

TEST_F(StartupTest, EachFailingDirectSoundStepIsLoggedAndReleasesWhatItAcquired) {
  const FailureCase cases[] = {
      {soft::Call::DirectSoundCreate, 1, ds::DSERR_NODRIVER,
       "VELT DirectSound error: 'DirectSoundCreate: No audio device found'\n"},
      {soft::Call::DirectSoundCreate, 1, ds::DSERR_ALLOCATED,
       "VELT DirectSound error: 'DirectSoundCreate: Audio device in use'\n"},
      {soft::Call::SetCooperativeLevel, 1, ds::DSERR_INVALIDPARAM,
       "VELT DirectSound error: 'SetCooperativeLevel: Invalid parameter'\n"},
      {soft::Call::CreateSoundBuffer, 1, ds::DSERR_OUTOFMEMORY,
       "VELT DirectSound error: 'CreateSoundBuffer: Out of memory'\n"},
      {soft::Call::CreateSoundBuffer, 1, static_cast<ds::HRESULT>(0x8878abcdu),
       "VELT DirectSound error: 'CreateSoundBuffer: Unknown DirectSound error: 0x8878abcd'\n"},
      {soft::Call::SetFormat, 1, ds::DSERR_BADFORMAT, "VELT DirectSound error: 'SetFormat: Unsupported audio format'\n"},
      {soft::Call::SetFormat, 1, ds::DSERR_PRIOLEVELNEEDED,
       "VELT DirectSound error: 'SetFormat: Caller doesn't have priority'\n"},
      {soft::Call::Lock, 1, ds::DSERR_BUFFERLOST, "VELT DirectSound error: 'Lock: Mixing buffer was lost'\n"},
      {soft::Call::Lock, 1, ds::DSERR_NOINTERFACE,
       "VELT DirectSound error: 'Lock: Unsupported interface\n-- Is DirectX 5.0 or later installed?'\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.logLine);
    soft::Reset();
    LogLines().clear();
    soft::FailCall(c.call, c.code, c.nthCall);
    EXPECT_FALSE(Start());
    EXPECT_EQ(JoinedLog(), c.logLine);
    EXPECT_FALSE(engineInitialised);
    EXPECT_FALSE(threadRunning);
    EXPECT_EQ(soft::LiveBuffers(), 0);
    EXPECT_EQ(soft::LiveDevices(), 0);
    EXPECT_EQ(soft::OpenLibraryHandles(), 0);
    LogLines().clear();
    VELT_ShutdownAudio();  // an engine that never started has nothing to shut down
    EXPECT_TRUE(LogLines().empty());
  }
}

TEST_F(StartupTest, MissingLibraryOrEntryFailsWithoutALogLine) {
  for (bool libraryMissing : {true, false}) {
    soft::Reset();
    LogLines().clear();
    soft::SetLibraryMissing(libraryMissing);
    soft::SetEntryMissing(!libraryMissing);
    EXPECT_FALSE(Start());
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(soft::OpenLibraryHandles(), 0);
    EXPECT_EQ(soft::LiveDevices(), 0);
  }
}

TEST_F(StartupTest, ChannelCountOutsideTheTableIsRefused) {
  for (std::int32_t count : {-1, 0, 7, 65, 1000}) {
    SCOPED_TRACE(count);
    LogLines().clear();
    EXPECT_FALSE(Start(44100, count));
    EXPECT_EQ(LogLines().size(), 1u);
    EXPECT_EQ(soft::LiveDevices(), 0);
  }
  for (std::int32_t count : {8, 64}) {
    EXPECT_TRUE(Start(44100, count));
    VELT_ShutdownAudio();
  }
}

TEST_F(StartupTest, SixteenChannelsAt44100GetMonoThenStereoBuffersAndASilentKeepAlive) {
  ASSERT_TRUE(Start(44100, 16));
  EXPECT_TRUE(engineInitialised);
  EXPECT_TRUE(engineActive);
  EXPECT_TRUE(threadRunning);
  EXPECT_EQ(channelBufferBytes, 88200);
  EXPECT_EQ(soft::OutputFormat().samplesPerSec, 44100u);
  EXPECT_EQ(soft::OutputFormat().channels, 2);
  EXPECT_EQ(soft::OutputFormat().bitsPerSample, 16);

  for (int index = 0; index < kChannelTableSize; ++index) {
    SCOPED_TRACE(index);
    const Channel& channel = channels[index];
    if (index >= 16) {
      EXPECT_EQ(channel.buffer, nullptr);
      continue;
    }
    ASSERT_NE(channel.buffer, nullptr);
    EXPECT_EQ(channel.bufferChannels, index < 8 ? 1 : 2);
    EXPECT_EQ(channel.bufferBytes, 88200);
  }

  // The primary buffer was released again; what is left are the 16 channels and the keep-alive.
  std::vector<soft::BufferInfo> buffers = soft::Buffers();
  ASSERT_EQ(buffers.size(), 17u);
  for (std::size_t index = 0; index < buffers.size(); ++index) {
    const soft::BufferInfo& buffer = buffers[index];
    SCOPED_TRACE(index);
    EXPECT_FALSE(buffer.primary);
    EXPECT_EQ(buffer.flags, 0x180E8u);
    EXPECT_EQ(buffer.bufferBytes, 88200u);
    EXPECT_EQ(buffer.format.samplesPerSec, 44100u);
    EXPECT_EQ(buffer.format.bitsPerSample, 16);
    EXPECT_EQ(buffer.format.channels, index < 8 ? 1 : 2);
    EXPECT_EQ(buffer.playing, index == 16) << "only the keep-alive plays";
  }
  const soft::BufferInfo& keepAlive = buffers.back();
  EXPECT_TRUE(keepAlive.looping);
  EXPECT_EQ(std::vector<std::uint8_t>(88200, 0), keepAlive.bytes);

  soft::AdvanceMs(1000);
  std::vector<std::int16_t> output = soft::TakeOutput();
  EXPECT_EQ(output.size(), 2u * 44100u);
  for (std::int16_t value : output) ASSERT_EQ(value, 0);
  EXPECT_EQ(soft::Buffers().back().playCursorBytes, 0u) << "one second of a half-second buffer wraps to its start";
}

// Twice the rate in bytes, down to what splits into two halves of whole stereo frames.
TEST_F(StartupTest, EveryBufferSplitsIntoHalvesOfWholeFrames) {
  struct Case {
    std::int32_t rate;
    std::uint32_t bufferBytes;
  };
  for (const Case c : {Case{11025, 22048}, Case{22050, 44096}, Case{44100, 88200}, Case{48000, 96000}}) {
    SCOPED_TRACE(c.rate);
    FreshWorld();
    ASSERT_TRUE(Start(c.rate));
    for (const soft::BufferInfo& buffer : soft::Buffers()) {
      EXPECT_EQ(buffer.bufferBytes, c.bufferBytes);
      EXPECT_EQ(buffer.bufferBytes / 2 % buffer.format.blockAlign, 0u);
    }
    for (int index = 0; index < 16; ++index) EXPECT_EQ(channels[index].bufferBytes, static_cast<std::int32_t>(c.bufferBytes));
    VELT_ShutdownAudio();
  }
}

TEST_F(StartupTest, ABufferThatCannotBeCreatedIsLoggedAndStartUpGoesOn) {
  soft::FailCall(soft::Call::CreateSoundBuffer, ds::DSERR_OUTOFMEMORY, 3);  // primary, record 0, record 1
  ASSERT_TRUE(Start(44100, 16));
  EXPECT_EQ(JoinedLog(), "VELT DirectSound error: 'CreateSoundBuffer: Out of memory'\n");
  EXPECT_NE(channels[0].buffer, nullptr);
  EXPECT_EQ(channels[1].buffer, nullptr);
  EXPECT_NE(channels[2].buffer, nullptr);
}

TEST_F(StartupTest, ShutdownReleasesEverythingOnceAndLogsOnce) {
  ASSERT_TRUE(Start());
  LogLines().clear();
  VELT_ShutdownAudio();
  EXPECT_EQ(JoinedLog(), "VELT_ShutdownAudio ()\n");
  EXPECT_FALSE(engineInitialised);
  EXPECT_FALSE(threadRunning);
  EXPECT_EQ(soft::LiveBuffers(), 0);
  EXPECT_EQ(soft::LiveDevices(), 0);
  EXPECT_EQ(soft::OpenLibraryHandles(), 0);
  VELT_ShutdownAudio();
  EXPECT_EQ(LogLines().size(), 1u);
  // The engine starts again after a shutdown.
  ASSERT_TRUE(Start());
}

TEST_F(StartupTest, WithoutALogFunctionShutdownWritesNothingAnywhere) {
  ASSERT_TRUE(Start());
  VELT_SetLogFunction(nullptr);
  testing::internal::CaptureStdout();
  VELT_ShutdownAudio();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(StartupTest, DefaultLogFunctionPrintsShutdownOnStandardOutput) {
  ASSERT_TRUE(Start());
  VELT_SetLogFunction(PrintLog);
  testing::internal::CaptureStdout();
  VELT_ShutdownAudio();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "VELT_ShutdownAudio ()\n");
}

TEST_F(StartupTest, UpdateThreadSleepsBetweenPassesAndEndsAtShutdown) {
  ASSERT_TRUE(Start());
  std::uint64_t startUs = soft::NowUs();
  soft::AdvanceMs(5 * 52);
  EXPECT_TRUE(threadRunning);
  EXPECT_TRUE(updateTimingTaken);
  VELT_ShutdownAudio();
  EXPECT_FALSE(threadRunning);
  // Shutdown waits in 10 ms steps for the sleeping thread: less than one period more.
  EXPECT_LE(soft::NowUs() - startUs, (5u * 52u + 60u) * 1000u);
}

TEST(FunctionTableTest, OneStaticTableWithVersionOneInSlotOrder) {
  VELT_FunctionTable* first = VELT_GetFunctionTable();
  VELT_FunctionTable* second = VELT_GetFunctionTable();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->version, 1u);
  EXPECT_EQ(first->InitAudio, &VELT_InitAudio);
  EXPECT_EQ(first->SetActive, &VELT_SetActive);
  const void* const* slots = reinterpret_cast<const void* const*>(&first->InitAudio);
  for (int slot = 0; slot < 25; ++slot) EXPECT_NE(slots[slot], nullptr) << "slot " << slot + 1;
}

TEST(LogTest, LongMessagesAreCutToTheTextBuffer) {
  LogLines().clear();
  VELT_SetLogFunction(CaptureLog);
  std::string longText(10000, 'x');
  VELT_Log("%s", longText.c_str());
  VELT_SetLogFunction(PrintLog);
  ASSERT_EQ(LogLines().size(), 1u);
  EXPECT_EQ(LogLines()[0], std::string(kLogTextBytes - 1, 'x'));
}

TEST(LogTest, CopyNameCopiesAndTakesNullAsEmpty) {
  char* copy = CopyName("drum.wav");
  EXPECT_STREQ(copy, "drum.wav");
  std::free(copy);
  char* empty = CopyName(nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
}

TEST(LockTest, EngineLockIsReentrantAndUsableWithoutAStartedEngine) {
  EngineLock.Enter();
  EngineLock.Enter();
  EngineLock.Leave();
  EngineLock.Leave();
  platform::LockGuard guard(EngineLock);
  SUCCEED();
}

}  // namespace
}  // namespace velt_test
