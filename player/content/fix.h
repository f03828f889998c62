// `velt-play fix IN OUT`: a WAV the plug-in accepts and plays as meant, made from what libsndfile
// reads: 16-bit PCM with the canonical 44-byte header, the same rate and channels, no other chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velt_play {

// A part of the input that the output does not hold.
struct FixPart {
  std::string part;      // which part: "link 2, 22050 Hz mono, 0.50 s", "the last 1.00 s it claims", ...
  double seconds = 0.0;  // its length
  std::string why;       // why it was not written
};

struct FixResult {
  bool ok = false;
  std::string message;  // what was written and what changed, or why nothing was
  int status = 0;       // the exit status: done, content (cannot convert), usage (the names), write failure
  std::string input;
  std::string output;
  std::string from;                 // what the input was, as it was read ("24-bit PCM WAV", ...)
  std::int32_t rate = 0;            // of what was written
  std::int32_t channels = 0;
  std::int64_t frames = 0;          // written
  std::vector<std::string> droppedChunks;  // the input's chunks other than 'fmt ' and 'data'
  std::int64_t clippedSamples = 0;  // past full scale, clipped
  std::vector<FixPart> notWritten;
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

// The result as `fix --json` prints it (one object and a line end).
std::string FormatFixJson(const FixResult& result);

int RunFix(const std::vector<std::string>& args);
std::string FixUsage();

}  // namespace velt_play
