/*
 * Loads real modules through PluginModule::Load. The plug-in must give one interface whose name
 * can be read without any initialising call. Two paths that cannot work must give null and an
 * error that names both the cause and the path.
 */
#include "host/plugin_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(HostPluginLoader, ExportGivesOneInstanceNamedBeforeInit) {
  std::string error;
  auto module = velt_host::PluginModule::Load(VELT_PLUGIN_PATH, &error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_TRUE(error.empty());
  SoundImp* first = module->Interface();
  ASSERT_NE(first, nullptr);
  // Asking again must return the same instance, not a second one.
  EXPECT_EQ(module->Interface(), first);
  ASSERT_NE(first->GetName(), nullptr);
  EXPECT_STREQ(first->GetName(), "Dornik Quornet");
}

TEST(HostPluginLoader, FailuresSayWhat) {
  struct Case {
    const char* path;
    const char* part;
  };
  // The first path has no module to load; the second loads but lacks the export, so it fails at a
  // later stage.
  const Case cases[] = {
      {"/nonexistent/si_velt.so", "cannot load plug-in '/nonexistent/si_velt.so'"},
      {VELT_NO_EXPORT_PATH, "has no export HALDO_SoundImp_GetInterface"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto module = velt_host::PluginModule::Load(c.path, &error);
    EXPECT_EQ(module, nullptr) << c.path;
    EXPECT_NE(error.find(c.part), std::string::npos) << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }
}

}  // namespace
