// The bundled demo content, made here rather than shipped: two play lists of tones (one of
// streamed Ogg Vorbis members, one of WAV members), a footstep and a bell. Each member holds one
// pitch of its own, so a render can be checked by listening for the pitches.
#pragma once

#include <string>
#include <vector>

namespace velt_demo {

struct DemoMember {
  const char* file;  // relative to the content folder
  double hz;         // the member's pitch
  double seconds;
};

// calm.mpl, then action.mpl, in play order.
const std::vector<DemoMember>& CalmMembers();
const std::vector<DemoMember>& ActionMembers();
constexpr double kStepHz = 1000.0;
constexpr double kBellHz = 1500.0;
constexpr int kDemoRate = 44100;

// Writes the content into folder (created if needed), at rate samples per second; false with
// *error naming the file.
bool WriteDemoContent(const std::string& folder, std::string* error, int rate = kDemoRate);

}  // namespace velt_demo
