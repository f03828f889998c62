// `velt-play fix IN OUT`: a WAV the plug-in accepts and plays as meant, made from what libsndfile
// reads: 16-bit PCM with the canonical 44-byte header, the same rate and channels, no other chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velt_play {

struct FixResult {
  bool ok = false;
  std::string message;  // what was written and what changed, or why nothing was
};

// Converts in to out. out may name in only with overwriteInput; it is then replaced whole.
FixResult FixWav(const std::string& in, const std::string& out, bool overwriteInput);

// True when the file at path is what fix writes: 16-bit PCM whose data starts at byte 44 after the
// format chunk alone, which the plug-in loads whole (frames of the channels); else *why says not.
bool CheckFixedFile(const std::string& path, std::int64_t frames, std::int32_t channels, std::string* why);

int RunFix(const std::vector<std::string>& args);
std::string FixUsage();

}  // namespace velt_play
