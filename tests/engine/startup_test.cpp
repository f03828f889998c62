/*
 * Starts and stops the engine on simulated DirectSound and checks that each start either succeeds
 * in full or leaves nothing behind. A refused or failed start is judged by its log text and by the
 * counts of live devices, buffers, threads and library handles. A start that works is judged by
 * the buffers it made and the channel table. The call counts and the engine's globals are shared,
 * so a test that starts more than once has to shut down or reset between starts. The last tests
 * cover the function table, the log, name copying and the lock, and need no running engine.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/device.h"
#include "host/host_services.h"
#include "engine_fixture.h"

namespace velt_test {
namespace {

using StartupTest = EngineTest;

// One failing step of a start: the call, which of its calls fails, counted from 1, the code it
// returns and the whole log text expected for it.
struct FailureCase {
  soft::Call call;
  int nthCall;
  ds::HRESULT code;
  const char* logLine;
};

// The rows follow the order in which a start makes these calls, so each later one has more to
// release. The code 0x8878abcd has no text of its own and has to appear in the log as a number.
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
    // Also sets the call counts back to zero, so nthCall counts within this start alone.
    soft::Reset();
    LogLines().clear();
    soft::FailCall(c.call, c.code, c.nthCall);
    EXPECT_FALSE(Start());
    EXPECT_EQ(JoinedLog(), c.logLine);
    EXPECT_FALSE(engineInitialised);
    EXPECT_FALSE(threadRunning);
    // The release has to cover whatever was acquired before the failing step, back to the library
    // handle itself.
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
    // One of the two is missing in each round: first the library, then only the entry in a library
    // that did load, whose handle then has to be closed again.
    soft::SetLibraryMissing(libraryMissing);
    soft::SetEntryMissing(!libraryMissing);
    EXPECT_FALSE(Start());
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(soft::OpenLibraryHandles(), 0);
    EXPECT_EQ(soft::LiveDevices(), 0);
  }
}

TEST_F(StartupTest, ChannelCountOutsideTheTableIsRefused) {
  // The table holds 64 records and the last eight are kept for stereo, so 8 to 64 are allowed. 7
  // and 65 lie just outside, and the loop below takes the limits themselves.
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

TEST_F(StartupTest, OutputRatesDirectSoundCannotPlayAreRefusedBeforeAnyArithmetic) {
  // INT32_MAX / 2 + 1 is 2^30, the smallest rate whose double no longer fits 32 bits. The buffer
  // size is worked out from twice the rate, so the range has to be checked before that.
  const std::int32_t refused[] = {INT32_MIN, -44100, 0, 99, 100001, 192000, INT32_MAX / 2 + 1, INT32_MAX};
  for (std::int32_t rate : refused) {
    SCOPED_TRACE(rate);
    soft::Reset();
    LogLines().clear();
    EXPECT_FALSE(Start(rate, 16));
    EXPECT_EQ(JoinedLog(), "VELT_InitAudio: output rate " + std::to_string(rate) + " is outside 100 to 100000.\n");
    // The refusal comes before the device is even opened.
    EXPECT_EQ(soft::CallCount(soft::Call::DirectSoundCreate), 0u);
    EXPECT_EQ(soft::OpenLibraryHandles(), 0);
  }
  for (std::int32_t rate : {100, 11025, 100000}) {
    SCOPED_TRACE(rate);
    soft::Reset();
    ASSERT_TRUE(Start(rate, 16));
    // At 100000 this gives 200000 bytes. At 11025 it gives 22050, rounded down to 22048, so the
    // minimum of 65280 applies.
    EXPECT_EQ(channelBufferBytes, std::max(rate * 2 / 8 * 8, 65280));  // halves of whole stereo frames
    EXPECT_EQ(soft::OutputRate(), static_cast<std::uint32_t>(rate));
    VELT_ShutdownAudio();
  }
}

TEST_F(StartupTest, ASecondStartWhileRunningIsRefusedAndLeavesTheRunningEngineIntact) {
  struct Case {
    std::int32_t rate;
    std::int32_t count;
  };
  // A good second start, and two that would fail on their own.
  for (const Case c : {Case{22050, 32}, Case{44100, 7}, Case{0, 16}}) {
    SCOPED_TRACE(c.count);
    // Each round builds its own world, since the one before ended with a shutdown that also
    // emptied the samples.
    soft::Reset();
    velt_host::ResetServices();
    velt_host::UseMemoryFiles();
    hostServices = velt_host::Services();
    ASSERT_TRUE(Start(44100, 16));
    velt_host::AddMemoryFile("tone.wav", MakeWavBytes(WavHeader(), ToBytes(Pattern(2 * 44100))));
    Sample* sample = VELT_LoadSample("tone.wav", 0);
    std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
    ASSERT_NE(id, 0);
    soft::AdvanceMs(300);
    LogLines().clear();
    EXPECT_FALSE(Start(c.rate, c.count));
    // The message is the same for bad arguments too: whether the engine is running is checked
    // before the rate and the channel count.
    EXPECT_EQ(JoinedLog(), "VELT_InitAudio: the engine is already running; shut it down first.\n");
    EXPECT_TRUE(engineInitialised);
    EXPECT_EQ(outputRate, 44100);
    EXPECT_EQ(channelCount, 16);
    EXPECT_EQ(soft::LiveDevices(), 1);
    // 16 channels and the keep-alive; a second start that got any further would have added to
    // them.
    EXPECT_EQ(soft::LiveBuffers(), 17);
    EXPECT_EQ(soft::ManagedThreads(), 1);
    EXPECT_EQ(VELT_GetChannelSample(id), sample) << "the play goes on";
    // Still fed: a looping play keeps sounding through the next seconds.
    soft::TakeOutput();
    soft::AdvanceMs(2000);
    std::vector<std::int16_t> frames = soft::TakeOutput();
    ASSERT_EQ(frames.size(), 2u * 88200u);
    std::vector<std::int16_t> expected = Pattern(2 * 44100);
    // 300 ms at 44.1 frames each, in whole numbers: 300 * 441 / 10 = 13230. The 2 s that follow
    // run past the end of the 2 s sample, so the index wraps.
    const std::size_t offset = 300 * 441 / 10;  // the play started at 0 ms
    for (std::size_t i = 0; i < 88200; ++i) ASSERT_EQ(frames[2 * i], expected[(offset + i) % 88200]) << i;
    VELT_ShutdownAudio();
    EXPECT_EQ(soft::LiveDevices(), 0);
    EXPECT_EQ(soft::LiveBuffers(), 0);
    EXPECT_EQ(soft::ManagedThreads(), 0);
    // Shutdown empties the sample's record but does not take the memory away, so the pointer may
    // still be read here. The sample needs a new load before it can be used again.
    EXPECT_EQ(sample->name, nullptr);
    hostServices = nullptr;
  }
}

// Both kinds of channel get buffers of the same 88200 bytes, which last 1 s in mono and half a
// second in stereo.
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
    // Records past the requested count stay in the table without a buffer.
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
    // The keep-alive at index 16 is stereo like the channels before it.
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
  // A second of stereo is 176400 bytes, exactly two turns of the 88200-byte buffer.
  EXPECT_EQ(soft::Buffers().back().playCursorBytes, 0u) << "one second of a half-second buffer wraps to its start";
}

// Twice the rate in bytes, down to what splits into two halves of whole stereo frames; at low
// rates never less than halves of 170 ms of 48 kHz stereo, which outlast two late update passes.
TEST_F(StartupTest, EveryBufferSplitsIntoHalvesOfWholeFrames) {
  struct Case {
    std::int32_t rate;
    std::uint32_t bufferBytes;
  };
  // 32640 is the rate at which twice the rate just meets the minimum: 32640 * 2 = 65280. Only
  // above it does the size grow: 32644 * 2 = 65288, which divides by 8.
  for (const Case c : {Case{100, 65280}, Case{11025, 65280}, Case{22050, 65280}, Case{32640, 65280},
                       Case{32644, 65288}, Case{44100, 88200}, Case{48000, 96000}}) {
    SCOPED_TRACE(c.rate);
    FreshWorld();
    ASSERT_TRUE(Start(c.rate));
    for (const soft::BufferInfo& buffer : soft::Buffers()) {
      EXPECT_EQ(buffer.bufferBytes, c.bufferBytes);
      // A frame is 2 bytes in mono and 4 in stereo. A half that ended inside a frame would split
      // it between two fills.
      EXPECT_EQ(buffer.bufferBytes / 2 % buffer.format.blockAlign, 0u);
    }
    for (int index = 0; index < 16; ++index) EXPECT_EQ(channels[index].bufferBytes, static_cast<std::int32_t>(c.bufferBytes));
    VELT_ShutdownAudio();
  }
}

TEST_F(StartupTest, ABufferThatCannotBeCreatedIsLoggedAndStartUpGoesOn) {
  // Unlike the primary buffer, whose failure ends the start, a channel's buffer may be missing.
  // Its record stays null, and the records after it are still created.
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
  // A second shutdown finds nothing running and stays silent, so callers need not keep track of
  // whether they have already called it.
  VELT_ShutdownAudio();
  EXPECT_EQ(LogLines().size(), 1u);
  // The engine starts again after a shutdown.
  ASSERT_TRUE(Start());
}

TEST_F(StartupTest, WithoutALogFunctionShutdownWritesNothingAnywhere) {
  ASSERT_TRUE(Start());
  // Null turns logging off: the shutdown line must reach neither standard output nor the function
  // that was set before.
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
  // The first pass only takes the time, as there is nothing before it to measure from; this flag
  // shows that it has run.
  EXPECT_TRUE(updateTimingTaken);
  // Called at 260 ms, while the thread sleeps until 312 ms. Waiting in 10 ms steps, shutdown sees
  // the end at 320 ms, 60 ms later, which is the allowance below.
  VELT_ShutdownAudio();
  EXPECT_FALSE(threadRunning);
  // Shutdown waits in 10 ms steps for the sleeping thread: less than one period more.
  EXPECT_LE(soft::NowUs() - startUs, (5u * 52u + 60u) * 1000u);
}

TEST_F(StartupTest, ShutdownWaitsForAnUpdateThreadThatHasNotStartedYet) {
  // Start, shut down and start again before the first thread has run: one update thread is left.
  soft::DelayThreadStarts(30);
  ASSERT_TRUE(Start());
  VELT_ShutdownAudio();
  // If shutdown went by whether the thread had begun to run, it would return too early here, and
  // the late thread would then work beside the one of the next start.
  EXPECT_EQ(soft::ManagedThreads(), 0) << "shutdown returned before its thread had ended";
  ASSERT_TRUE(Start());
  soft::AdvanceMs(10 * 52);
  EXPECT_EQ(soft::ManagedThreads(), 1);
  VELT_ShutdownAudio();
  EXPECT_EQ(soft::ManagedThreads(), 0);
}

TEST(FunctionTableTest, OneStaticTableWithVersionOneInSlotOrder) {
  VELT_FunctionTable* first = VELT_GetFunctionTable();
  VELT_FunctionTable* second = VELT_GetFunctionTable();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->version, 1u);
  EXPECT_EQ(first->InitAudio, &VELT_InitAudio);
  EXPECT_EQ(first->SetActive, &VELT_SetActive);
  // Reads the entries from InitAudio on as a plain array of pointers, which works only while the
  // 25 functions lie one after the other with nothing else between them. The version comes before
  // them, hence slot + 1 in the message.
  const void* const* slots = reinterpret_cast<const void* const*>(&first->InitAudio);
  for (int slot = 0; slot < 25; ++slot) EXPECT_NE(slots[slot], nullptr) << "slot " << slot + 1;
}

TEST(LogTest, LongMessagesAreCutToTheTextBuffer) {
  LogLines().clear();
  VELT_SetLogFunction(CaptureLog);
  std::string longText(10000, 'x');
  VELT_Log("%s", longText.c_str());
  // The log function is global and outlives this test, so it is set back to the default before the
  // checks, which may leave the test early.
  VELT_SetLogFunction(PrintLog);
  ASSERT_EQ(LogLines().size(), 1u);
  // One byte of the text buffer is kept for the terminating zero, so the text is cut and does not
  // run past the end.
  EXPECT_EQ(LogLines()[0], std::string(kLogTextBytes - 1, 'x'));
}

TEST(LogTest, CopyNameCopiesAndTakesNullAsEmpty) {
  char* copy = CopyName("drum.wav");
  EXPECT_STREQ(copy, "drum.wav");
  // The copy belongs to the caller and is released with free, not delete. That holds for the empty
  // string made from null as well.
  std::free(copy);
  char* empty = CopyName(nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
}

TEST(LockTest, EngineLockIsReentrantAndUsableWithoutAStartedEngine) {
  // Entering twice on one thread must not block, and each Enter needs its own Leave. The guard
  // then takes the lock once more, for the rest of the test.
  EngineLock.Enter();
  EngineLock.Enter();
  EngineLock.Leave();
  EngineLock.Leave();
  platform::LockGuard guard(EngineLock);
  SUCCEED();
}

}  // namespace
}  // namespace velt_test
