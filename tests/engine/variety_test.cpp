// Files of the shapes found in the wild (variety_files.h): each loads or is refused with its log
// line, and then plays or stays silent, without a crash.
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "tests/support/variety_files.h"

namespace velt_test {
namespace {

// Takes each entry of Varieties() through load, play and free, first with flags 0 and then with
// LOAD_STREAMED. The log and the sample's channel count show whether the load was refused, and the
// output rendered afterwards shows whether it plays. The log is cleared before the load and the
// output drained before the play, so nothing left by an earlier entry is counted.
class VarietyTest : public PlaybackTest {};

TEST_F(VarietyTest, EachLoadsOrIsRefusedWithItsLogLineThenPlaysOrStaysSilent) {
  for (std::uint32_t flags : {0u, LOAD_STREAMED}) {
    for (const Variety& v : Varieties()) {
      SCOPED_TRACE(std::string(v.what) + " (" + v.name + ", " + std::to_string(v.bytes.size()) + " bytes, flags " +
                   std::to_string(flags) + ")");
      LogLines().clear();
      velt_host::AddMemoryFile(v.name, v.bytes);
      Sample* sample = VELT_LoadSample(v.name, flags);
      std::string log = JoinedLog();
      // Fatal, because back() on the next line is undefined for an empty string.
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back(), '\n') << "each load ends its log line";
      if (v.expect == Expect::kRefused) {
        EXPECT_EQ(sample->channels, 0) << log;
        EXPECT_NE(log.find(" FAILED\n"), std::string::npos) << log;
      } else {
        EXPECT_GT(sample->channels, 0) << log;
        EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
      }
      soft::TakeOutput();
      // A refused sample is played too: it must be a record that can be passed on, and give
      // silence.
      std::int32_t id = VELT_PlaySample(sample, 1.0f, 0.0f, 1.0f, 0);
      soft::AdvanceMs(260);
      bool heard = false;
      for (std::int16_t value : soft::TakeOutput()) heard = heard || value != 0;
      if (v.expect == Expect::kPlays) {
        EXPECT_NE(id, 0);
        EXPECT_TRUE(heard);
      } else {
        EXPECT_FALSE(heard);
      }
      VELT_StopChannel(-1);
      VELT_FreeSample(sample);
    }
  }
}

}  // namespace
}  // namespace velt_test
