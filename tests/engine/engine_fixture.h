// A started engine on the software DirectSound with the virtual clock, and its log captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/globals.h"
#include "engine/velt.h"
#include "host/host_services.h"
#include "platform/soft/soft_control.h"
#include "plugin/plugin_state.h"
#include "samples/sample.h"
#include "wav_builder.h"

namespace velt_test {

// Every engine log line since the last Reset; the engine hands its texts to one function pointer.
inline std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void CaptureLog(const char* text) { LogLines().emplace_back(text); }
inline std::string JoinedLog() {
  std::string all;
  for (const std::string& line : LogLines()) all += line;
  return all;
}

// A fresh software DirectSound with its virtual clock at 0, and the pass timing as after the
// module is loaded, since the clock starts again too.
inline void FreshWorld() {
  soft::Reset();
  updateTimingTaken = false;
  lastUpdateTime = 0;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshWorld();
    LogLines().clear();
    VELT_SetLogFunction(CaptureLog);
  }
  void TearDown() override {
    VELT_ShutdownAudio();
    VELT_SetLogFunction(PrintLog);
    EXPECT_EQ(soft::LiveBuffers(), 0) << "a buffer outlived the shutdown";
    EXPECT_EQ(soft::LiveDevices(), 0) << "the device outlived the shutdown";
  }
  bool Start(std::int32_t rate = 44100, std::int32_t count = 16) { return VELT_InitAudio(rate, count, 0); }
};

// An engine whose samples load from the substitute host's memory files.
class MemoryFilesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    velt_host::ResetServices();
    velt_host::UseMemoryFiles();
    hostServices = velt_host::Services();
  }
  void TearDown() override {
    EngineTest::TearDown();
    hostServices = nullptr;
  }
};

// A started engine whose samples load from the substitute host's memory files.
class PlaybackTest : public MemoryFilesTest {
 protected:
  void SetUp() override {
    MemoryFilesTest::SetUp();
    ASSERT_TRUE(Start(44100, kChannels));
    LogLines().clear();
    soft::TakeOutput();
  }

  Sample* LoadWav(const std::string& name, const std::vector<std::int16_t>& samples, std::uint16_t channels = 1,
                  std::uint32_t rate = 44100) {
    WavHeader header;
    header.channels = channels;
    header.rate = rate;
    velt_host::AddMemoryFile(name, MakeWavBytes(header, ToBytes(samples)));
    return VELT_LoadSample(name.c_str(), 0);
  }

  // Left and right of the rendered frames since the last take.
  static void TakeSides(std::vector<std::int16_t>* left, std::vector<std::int16_t>* right) {
    std::vector<std::int16_t> frames = soft::TakeOutput();
    left->clear();
    right->clear();
    for (std::size_t i = 0; i + 1 < frames.size(); i += 2) {
      left->push_back(frames[i]);
      right->push_back(frames[i + 1]);
    }
  }

  static Channel* ChannelOf(std::int32_t id) {
    for (Channel& channel : channels) {
      if (id != 0 && channel.id == id) return &channel;
    }
    return nullptr;
  }

  static soft::BufferInfo BufferOf(const Channel* channel) {
    std::vector<soft::BufferInfo> buffers = soft::Buffers();
    return buffers.at(static_cast<std::size_t>(channel - channels));
  }

  static constexpr std::int32_t kChannels = 16;
};

}  // namespace velt_test
