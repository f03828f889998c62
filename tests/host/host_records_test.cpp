/*
 * Checks the state of a new HostRecords, then fills its sound table. Apart from the services
 * pointer and the configuration values passed in, the compared memory must be zero. Sounds are
 * then added until the slots run out, which shows the order of the slots and what a full table
 * returns.
 */
#include "host/host_engine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/host_services.h"

namespace {

bool allZero(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(HostRecords, StartZeroedWithServicesConfigAndSounds) {
  velt_host::HostRecords records(velt_host::Services(), 22050, 32, true);
  HostEngine* engine = records.engine();
  EXPECT_EQ(engine->services, velt_host::Services());
  // Skips the services pointer, which is set; this relies on it being the first member of
  // HostEngine.
  EXPECT_TRUE(allZero(reinterpret_cast<const std::uint8_t*>(engine) + sizeof(HostServices*),
                      sizeof(HostEngine) - sizeof(HostServices*)));
  EXPECT_TRUE(allZero(records.functions(), sizeof(HostFunctions)));

  HostConfig* config = records.config();
  EXPECT_EQ(config->outputRate, 22050);
  EXPECT_EQ(config->channelCount, 32);
  EXPECT_EQ(config->useSetActive, 1);
  EXPECT_TRUE(allZero(config->hostPrivate, sizeof config->hostPrivate));

  velt_host::SoundSettings settings;
  settings.volume = 0.25f;
  settings.pitch = 2.0f;
  settings.instanceLimit = 3;
  HostSound* first = records.AddSound(settings);
  ASSERT_EQ(first, &engine->sounds[0]);
  EXPECT_EQ(first->volume, 0.25f);
  EXPECT_EQ(first->pitch, 2.0f);
  EXPECT_EQ(first->instanceLimit, 3);
  EXPECT_EQ(first->sample, nullptr);
  // Slot 0 is taken, so the loop starts at 1 and fills the table exactly.
  for (int i = 1; i < kHostSoundSlots; ++i) ASSERT_EQ(records.AddSound(), &engine->sounds[i]);
  // A full table gives null and leaves soundCount at its limit.
  EXPECT_EQ(records.AddSound(), nullptr);
  EXPECT_EQ(engine->soundCount, kHostSoundSlots);
  EXPECT_EQ(engine->sounds[1].instanceLimit, -1);
}

}  // namespace
