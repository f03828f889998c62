// A started engine on the software DirectSound with the virtual clock, and its log captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/globals.h"
#include "engine/velt.h"
#include "platform/soft/soft_control.h"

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

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    soft::Reset();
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

}  // namespace velt_test
