// The plug-in started as the game starts it: host records over memory files, Init, and the
// engine's log captured.
#pragma once

#include <memory>

#include "../engine/engine_fixture.h"
#include "host/host_engine.h"

SoundImp* GetSoundImpInstance();

namespace velt_test {

class HostedPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshWorld();
    velt_host::ResetServices();
    velt_host::UseMemoryFiles();
    records_ = std::make_unique<velt_host::HostRecords>(velt_host::Services(), 44100, 16, true);
    imp_ = GetSoundImpInstance();
    LogLines().clear();
    ASSERT_TRUE(imp_->Init(records_->engine(), records_->config()));
    VELT_SetLogFunction(CaptureLog);
  }
  void TearDown() override {
    imp_->Shutdown();
    VELT_SetLogFunction(PrintLog);
    EXPECT_EQ(soft::LiveBuffers(), 0);
    EXPECT_EQ(velt_host::OpenHandleCount(), 0);
  }

  std::unique_ptr<velt_host::HostRecords> records_;
  SoundImp* imp_ = nullptr;
};

}  // namespace velt_test
