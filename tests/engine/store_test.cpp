/*
 * Loads samples by name from in-memory host files and checks which store record comes back, how
 * its fields are filled, what is logged and what a free leaves behind. The fixture supplies a
 * running engine and a log that is cleared just before the call whose text matters. Two tests also
 * swap hostServices for a local copy whose FileRead starts a second load of the same name in the
 * middle of the first. Those hooks are armed by a global name, disarm themselves on first use and
 * pass the read on through hostFileRead, which therefore has to be set before the copy is
 * installed.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include "engine_fixture.h"
#include "tests/support/ogg_encoder.h"

namespace velt_test {
namespace {

using StoreTest = PlaybackTest;

// Takes the sample count as frames times channels: CanonicalWav(30000, 2) holds 60000 16-bit
// values, 120000 bytes of data. Header fields other than the channel count keep their defaults.
std::vector<std::uint8_t> CanonicalWav(std::size_t frames, std::uint16_t channels = 1) {
  WavHeader header;
  header.channels = channels;
  return MakeWavBytes(header, ToBytes(Pattern(frames * channels)));
}

TEST_F(StoreTest, SamplesAreSharedByExactNameAndTheFileIsOpenedOnce) {
  velt_host::AddMemoryFile("Drum.wav", CanonicalWav(100));
  velt_host::AddMemoryFile("drum.wav", CanonicalWav(100));
  Sample* first = VELT_LoadSample("Drum.wav", 0);
  // Asks for streaming on purpose: the name is already in the store, so the record comes back as
  // the first load left it.
  EXPECT_EQ(VELT_LoadSample("Drum.wav", LOAD_STREAMED), first);
  EXPECT_EQ(first->flags, 0u) << "a second load applies no flags";
  EXPECT_EQ(velt_host::OpenCount("Drum.wav"), 1);
  Sample* other = VELT_LoadSample("drum.wav", 0);
  EXPECT_NE(other, first);
  // Both loads have finished with their files, so no handle may stay open.
  EXPECT_EQ(velt_host::OpenHandleCount(), 0);
}

TEST_F(StoreTest, FullStoreHandsOutTheFallbackRecordUntilOneIsFreed) {
  std::vector<Sample*> loaded;
  // LOAD_NULL needs no host file, and the distinct names make each load take a record of its own
  // until the store is full.
  for (int n = 0; n < kSampleStoreSize; ++n) loaded.push_back(VELT_LoadSample(("n" + std::to_string(n)).c_str(), LOAD_NULL));
  // Drops the lines logged while filling the store, so that the check below sees only the refused
  // load.
  LogLines().clear();
  Sample* fallback = VELT_LoadSample("one too many", LOAD_NULL);
  EXPECT_EQ(fallback, &fallbackSample);
  EXPECT_EQ(JoinedLog(), "VELT Out of free samples.\n");
  EXPECT_EQ(VELT_PlaySample(fallback, 1.0f, 0.0f, 1.0f, 0), 0);
  VELT_FreeSample(fallback);  // frees nothing
  VELT_FreeSample(loaded[100]);
  // Only one record is free now, so the load must land in it. Using the refused name again also
  // shows that the refusal left nothing behind under that name.
  Sample* again = VELT_LoadSample("one too many", LOAD_NULL);
  EXPECT_EQ(again, loaded[100]);
}

TEST_F(StoreTest, LoadLogPiecesFormOneLine) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool present;
    std::int32_t kind;
    const char* log;
  };
  WavHeader stereo;
  stereo.channels = 2;
  WavHeader slow;
  slow.rate = 22050;
  WavHeader eighteen;
  eighteen.formatChunkBytes = 18;
  // The lengths follow from the data: 176400 bytes / (44100 * 2 channels * 2 bytes) = 1.00 s, and
  // 44100 / (22050 * 2) = 1.00 s. The WAV bytes under Ogg names show that the ending ".ogg", in
  // either case, picks the decoder whatever the content; "short.og" and "ogg" lack that ending and
  // are read as WAV.
  const Case cases[] = {
      {"stereo.wav", MakeWavBytes(stereo, std::vector<std::uint8_t>(176400)), true, SAMPLE_PCM,
       " 44100/16/2 WAV (1.00s)\n"},
      {"slow.wav", MakeWavBytes(slow, std::vector<std::uint8_t>(44100)), true, SAMPLE_PCM, " 22050/16/1 WAV (1.00s)\n"},
      {"eighteen.wav", MakeWavBytes(eighteen, std::vector<std::uint8_t>(100)), true, SAMPLE_NULL,
       " Unsupported or BAD sample format FAILED\n"},
      {"missing.wav", {}, false, SAMPLE_NULL, " File not found: FAILED\n"},
      {"wave-named.ogg", CanonicalWav(100), true, SAMPLE_NULL, "Input does not appear to be an Ogg bitstream.\n FAILED\n"},
      {"upper.OGG", CanonicalWav(100), true, SAMPLE_NULL, "Input does not appear to be an Ogg bitstream.\n FAILED\n"},
      {"short.og", CanonicalWav(100), true, SAMPLE_PCM, " 44100/16/1 WAV (0.00s)\n"},
      {"ogg", CanonicalWav(100), true, SAMPLE_PCM, " 44100/16/1 WAV (0.00s)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.present) velt_host::AddMemoryFile(c.name, c.bytes);
    LogLines().clear();
    Sample* sample = VELT_LoadSample(c.name, 0);
    EXPECT_EQ(JoinedLog(), c.log);
    EXPECT_EQ(sample->kind, c.kind);
    EXPECT_STREQ(sample->name, c.name);
    if (c.kind == SAMPLE_NULL) {
      EXPECT_EQ(sample->channels, 0);
      EXPECT_EQ(sample->data, nullptr);
      LogLines().clear();
      // The second load finds the failed record by name and returns it without another attempt,
      // hence the empty log.
      EXPECT_EQ(VELT_LoadSample(c.name, 0), sample) << "a failed name stays in the store";
      EXPECT_TRUE(LogLines().empty());
    }
  }
  EXPECT_EQ(velt_host::OpenHandleCount(), 0);
}

TEST_F(StoreTest, BeforeStartOnlyNullRecordsAreMade) {
  VELT_ShutdownAudio();
  velt_host::AddMemoryFile("a.wav", CanonicalWav(100));
  LogLines().clear();
  Sample* sample = VELT_LoadSample("a.wav", 0);
  EXPECT_EQ(sample->kind, SAMPLE_NULL);
  // The null record is made without touching the file, even though the file exists.
  EXPECT_EQ(velt_host::OpenCount("a.wav"), 0);
  EXPECT_TRUE(LogLines().empty());
  Sample* named = VELT_LoadSample("list.mpl", LOAD_NULL);
  EXPECT_EQ(named->kind, SAMPLE_NULL);
  EXPECT_EQ(JoinedLog(), " NULL created ok\n");
  VELT_FreeSample(named);  // works with the engine stopped
  EXPECT_EQ(named->name, nullptr);
}

TEST_F(StoreTest, FreeingAPlayingSampleFinishesItsChannelsAndClearsTheRecord) {
  velt_host::AddMemoryFile("a.wav", CanonicalWav(44100));
  Sample* sample = VELT_LoadSample("a.wav", 0);
  // Both plays loop, so neither channel could end by itself; only the free can finish them.
  std::int32_t first = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  std::int32_t second = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 1);
  VELT_FreeSample(sample);
  EXPECT_EQ(VELT_GetChannelSample(first), nullptr);
  EXPECT_EQ(VELT_GetChannelSample(second), nullptr);
  EXPECT_EQ(playingChannels, 0);
  EXPECT_EQ(sample->name, nullptr);
  EXPECT_EQ(sample->kind, SAMPLE_NULL);
  EXPECT_EQ(sample->data, nullptr);
  // A second host sound that still holds the record finds nothing to play and nothing to free.
  EXPECT_EQ(VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0), 0);
  VELT_FreeSample(sample);
  // Long enough for several update passes, so a channel still reading the freed data would be
  // heard as a nonzero value.
  soft::AdvanceMs(200);
  for (std::int16_t v : soft::TakeOutput()) ASSERT_EQ(v, 0);
}

// A host file read during which another caller frees the record being loaded, as a second host
// thread that got the placeholder under the same name may.
const char* nameToFreeDuringRead = nullptr;
// Set by the hook; a non-null value afterwards proves that the free really happened during the
// read.
Sample* recordFreedDuringRead = nullptr;
// The host's own read function, which both hooks call to do the actual reading.
HostServices::FileReadFn hostFileRead = nullptr;

std::int32_t ReadWhileAnotherCallerFrees(void* destination, std::int32_t bytes, void* handle) {
  if (nameToFreeDuringRead != nullptr) {
    const char* name = nameToFreeDuringRead;
    // Disarmed before the nested load, so that later reads of the same file go straight through.
    nameToFreeDuringRead = nullptr;
    // Runs on the loading thread itself, so this call has to return without waiting: the outer
    // load can't go on until this read is done.
    recordFreedDuringRead = VELT_LoadSample(name, 0);
    VELT_FreeSample(recordFreedDuringRead);
  }
  return hostFileRead(destination, bytes, handle);
}

TEST_F(StoreTest, ARecordFreedDuringItsLoadIsNeverResurrected) {
  struct Case {
    const char* name;
    std::uint32_t flags;
  };
  const std::vector<std::int16_t> tone = Tone(2 * 44100, 1, 44100, 440.0);
  velt_host::AddMemoryFile("a.wav", CanonicalWav(30000));
  velt_host::AddMemoryFile("decoded.ogg", EncodeOggVorbis(tone, 1, 44100));
  velt_host::AddMemoryFile("streamed.ogg", EncodeOggVorbis(tone, 1, 44100));
  // One case for each way of loading: WAV, Ogg decoded to PCM at load, and Ogg kept for streaming.
  for (const Case c : {Case{"a.wav", 0}, Case{"decoded.ogg", 2}, Case{"streamed.ogg", LOAD_STREAMED}}) {
    SCOPED_TRACE(c.name);
    HostServices freeing = *velt_host::Services();
    hostFileRead = freeing.FileRead;
    freeing.FileRead = ReadWhileAnotherCallerFrees;
    hostServices = &freeing;
    nameToFreeDuringRead = c.name;
    LogLines().clear();
    Sample* loaded = VELT_LoadSample(c.name, c.flags);
    // Put back before the first ASSERT, because a failed one returns from the test and would leave
    // hostServices pointing at the dead local copy.
    hostServices = velt_host::Services();
    ASSERT_NE(recordFreedDuringRead, nullptr);
    EXPECT_EQ(recordFreedDuringRead->name, nullptr) << "the free was undone";
    EXPECT_EQ(recordFreedDuringRead->data, nullptr);
    EXPECT_EQ(loaded->channels, 0) << "nothing to play comes back";
    EXPECT_NE(JoinedLog().find(" FAILED\n"), std::string::npos);
    // The name loads afresh from its file, and plays.
    Sample* again = VELT_LoadSample(c.name, c.flags);
    EXPECT_NE(again->kind, SAMPLE_NULL);
    EXPECT_EQ(again->channels, 1);
    // Discards earlier output so that frame 0 below is the first frame of this play.
    soft::TakeOutput();
    std::int32_t id = VELT_PlaySample(again, 1.0f, 0.0f, 1.0f, 0);
    ASSERT_NE(id, 0);
    // 1040 ms, more than the roughly 680 ms that 30000 frames last at 44100 Hz.
    soft::AdvanceMs(52 * 20);
    std::vector<std::int16_t> frames = soft::TakeOutput();
    // The flags are needed as well as the kind, since the Ogg decoded at load is SAMPLE_PCM too.
    if (again->kind == SAMPLE_PCM && c.flags == 0) {
      std::vector<std::int16_t> expected = Pattern(30000);
      // The output interleaves left and right, so the mono value i is found at 2 * i; full volume,
      // centre pan and unchanged pitch leave it exact.
      for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(frames[2 * i], expected[i]) << i;
    } else {
      // Vorbis is lossy, so the decoded values can't be compared with the tone; it is enough that
      // something sounds.
      EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](std::int16_t v) { return v != 0; }));
    }
    VELT_FreeSample(again);
    recordFreedDuringRead = nullptr;
  }
}

// A host file read during which another host thread loads the same name, and goes on once that
// load has come back or waits.
const char* nameToLoadDuringRead = nullptr;
// Has to be joined before the next case assigns a new thread, since assigning over a joinable
// std::thread ends the program.
std::thread secondLoader;
// Atomic because the first loader polls it while the second thread writes it.
std::atomic<Sample*> secondLoadResult{nullptr};
Sample secondLoadSaw;  // the record as the second load returned it, read under the lock

std::int32_t ReadWhileAnotherThreadLoads(void* destination, std::int32_t bytes, void* handle) {
  if (nameToLoadDuringRead != nullptr) {
    const char* name = nameToLoadDuringRead;
    // Cleared before the thread starts, so a read made by the second load can't start a third.
    nameToLoadDuringRead = nullptr;
    secondLoader = std::thread([name] {
      Sample* sample = VELT_LoadSample(name, 0);
      std::uint32_t freeCount = 0;
      // Wipes what the previous case left, so old fields can't satisfy the checks.
      secondLoadSaw = Sample{};
      ReadSampleAsNamed(sample, name, &secondLoadSaw, &freeCount);
      // Stored last, after the copy is filled. The loop below ends on this result or on a waiter
      // being counted, so a second load that wrongly returns early fails the test instead of
      // hanging it.
      secondLoadResult = sample;
    });
    while (secondLoadResult == nullptr && sampleLoadWaiters < 1) std::this_thread::yield();
  }
  return hostFileRead(destination, bytes, handle);
}

TEST_F(StoreTest, ALoadOfANameBeingLoadedWaitsForItAndGetsTheSameRecord) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::int32_t kind;
  };
  const std::vector<std::int16_t> tone = Tone(2 * 44100, 2, 44100, 440.0);
  velt_host::AddMemoryFile("a.wav", CanonicalWav(30000, 2));
  velt_host::AddMemoryFile("decoded.ogg", EncodeOggVorbis(tone, 2, 44100));
  velt_host::AddMemoryFile("streamed.ogg", EncodeOggVorbis(tone, 2, 44100));
  // A hundred bytes of 7 have no RIFF header. The load fails after reading, and the waiting load
  // must be released by that failure too.
  velt_host::AddMemoryFile("bad.wav", std::vector<std::uint8_t>(100, 7));
  for (const Case c : {Case{"a.wav", 0, SAMPLE_PCM}, Case{"decoded.ogg", 2, SAMPLE_PCM},
                       Case{"streamed.ogg", LOAD_STREAMED, SAMPLE_OGG}, Case{"bad.wav", 0, SAMPLE_NULL}}) {
    SCOPED_TRACE(c.name);
    HostServices loading = *velt_host::Services();
    hostFileRead = loading.FileRead;
    loading.FileRead = ReadWhileAnotherThreadLoads;
    hostServices = &loading;
    nameToLoadDuringRead = c.name;
    // A result left from the previous case would end the hook's wait at once.
    secondLoadResult = nullptr;
    Sample* first = VELT_LoadSample(c.name, c.flags);
    hostServices = velt_host::Services();
    ASSERT_TRUE(secondLoader.joinable()) << "the file was never read";
    // After the join secondLoadSaw can be read without a lock.
    secondLoader.join();
    EXPECT_EQ(secondLoadResult.load(), first);
    EXPECT_EQ(first->kind, c.kind);
    EXPECT_EQ(secondLoadSaw.kind, c.kind) << "the second load came back before the first was done";
    EXPECT_EQ(secondLoadSaw.channels, first->channels);
    EXPECT_EQ(secondLoadSaw.dataBytes, first->dataBytes);
    EXPECT_EQ(sampleLoadWaiters, 0);
    VELT_FreeSample(first);
  }
}

TEST_F(StoreTest, WavHeaderFieldsAsRead) {
  struct Case {
    const char* name;
    WavHeader header;
    std::size_t dataBytes;
    bool accepted;
    std::int32_t rate, channels, keptBytes;
  };
  // Builds a default header with just the edited fields changed, so each case shows only what it
  // tests.
  auto header = [](auto edit) {
    WavHeader h;
    edit(h);
    return h;
  };
  // The rate comes from the byte rate: 88200 / (2 channels * 2 bytes) = 22050, not the stated
  // 8000. A data size of 100000 is cut to the 1000 bytes present, 0xFFFFFFF0 is -16 as a signed
  // value and also gives 1000, while 600 is obeyed and the rest ignored.
  const Case cases[] = {
      {"rate from bytes per second", header([](WavHeader& h) { h.channels = 2; h.rate = 8000; h.bytesPerSecond = 88200; }),
       400, true, 22050, 2, 400},
      {"data size past the end", header([](WavHeader& h) { h.dataChunkBytes = 100000; }), 1000, true, 44100, 1, 1000},
      {"negative data size", header([](WavHeader& h) { h.dataChunkBytes = 0xFFFFFFF0u; }), 1000, true, 44100, 1, 1000},
      {"data size below the file", header([](WavHeader& h) { h.dataChunkBytes = 600; }), 1000, true, 44100, 1, 600},
      {"chunks before the data",
       header([](WavHeader& h) {
         // The odd length of 25 matters, as RIFF pads odd chunks to an even length before the next
         // one starts.
         h.chunksBeforeData = {{"LIST", std::vector<std::uint8_t>(25, 'x')}, {"fact", {4, 0, 0, 0}}};
       }),
       1000, true, 44100, 1, 1000},
      {"8-bit", header([](WavHeader& h) { h.bits = 8; }), 1000, false, 0, 0, 0},
      {"24-bit", header([](WavHeader& h) { h.bits = 24; }), 1002, false, 0, 0, 0},
      {"float", header([](WavHeader& h) { h.formatTag = 3; h.bits = 32; }), 1000, false, 0, 0, 0},
      {"ADPCM", header([](WavHeader& h) { h.formatTag = 2; h.formatChunkBytes = 20; h.bits = 4; }), 1000, false, 0, 0, 0},
      {"big-endian", header([](WavHeader& h) { h.riff = "RIFX"; }), 1000, false, 0, 0, 0},
      {"no channels", header([](WavHeader& h) { h.channels = 0; }), 1000, false, 0, 0, 0},
      {"bits below 8", header([](WavHeader& h) { h.bits = 4; }), 1000, false, 0, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> data(c.dataBytes);
    // Neighbouring bytes differ and the pattern repeats only every 256 bytes, so data taken from a
    // slightly wrong offset fails the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Each case needs its own name, or the store would return the record of an earlier one.
    std::string name = "w" + std::to_string(n++) + ".wav";
    velt_host::AddMemoryFile(name, MakeWavBytes(c.header, data));
    LogLines().clear();
    Sample* sample = VELT_LoadSample(name.c_str(), 0);
    if (!c.accepted) {
      EXPECT_EQ(JoinedLog(), " Unsupported or BAD sample format FAILED\n");
      EXPECT_EQ(sample->kind, SAMPLE_NULL);
      EXPECT_EQ(sample->channels, 0);
      continue;
    }
    EXPECT_EQ(sample->kind, SAMPLE_PCM);
    EXPECT_EQ(sample->rate, c.rate);
    EXPECT_EQ(sample->channels, c.channels);
    EXPECT_EQ(sample->bits, 16);
    ASSERT_EQ(sample->dataBytes, c.keptBytes);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.keptBytes, sample->data)) << "the data chunk's bytes";
  }
}

TEST_F(StoreTest, HeaderShorterThanFortyFourBytesIsRefused) {
  std::vector<std::uint8_t> bytes = CanonicalWav(10);
  // Thirty bytes end inside the format chunk, before any data chunk.
  bytes.resize(30);
  velt_host::AddMemoryFile("cut.wav", bytes);
  Sample* sample = VELT_LoadSample("cut.wav", 0);
  EXPECT_EQ(sample->kind, SAMPLE_NULL);
  EXPECT_EQ(JoinedLog(), " Unsupported or BAD sample format FAILED\n");
}

}  // namespace
}  // namespace velt_test
