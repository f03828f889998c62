// `velt-play fix IN OUT`: a WAV the plug-in accepts and plays as meant, made from what libsndfile
// reads: 16-bit PCM with the canonical 44-byte header, the same rate and channels, no other chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velt_play {

struct FixResult {
  bool ok = false;
  std::string message;  // what was written and what changed, or why nothing was
  int status = 0;       // the exit status: done, content (cannot convert), usage (the names), write failure
};

struct FixOptions {
  bool overwriteInput = false;  // out may name in; it is then replaced whole, once the result is checked
  bool force = false;           // out may name an existing file that is not the input
  // Checks the written temporary file before it takes out's name (default: loaded through the
  // plug-in, which must hold it whole, and the layout); false with *why keeps out as it was.
  std::function<bool(const std::string& path, std::int64_t frames, std::int32_t channels, std::string* why)> verify;
};

// Converts in to out through a temporary file beside out, renamed only once it is checked.
FixResult FixWav(const std::string& in, const std::string& out, const FixOptions& options);
FixResult FixWav(const std::string& in, const std::string& out, bool overwriteInput);

// True when the file at path is what fix writes: 16-bit PCM whose data starts at byte 44 after the
// format chunk alone, which the plug-in loads whole (frames of the channels); else *why says not.
bool CheckFixedFile(const std::string& path, std::int64_t frames, std::int32_t channels, std::string* why);

int RunFix(const std::vector<std::string>& args);
std::string FixUsage();

}  // namespace velt_play
