/*
 * Measures interleaved 16-bit audio in two ways that share no state: loudness through a libebur128
 * state made and destroyed within the call, and RMS by a plain sum of squares. Unusable arguments
 * give NaN from the first and floorDb from the second.
 */
#include "player/content/loudness.h"

#include <ebur128.h>

#include <cmath>
#include <limits>

namespace velt_play {

double IntegratedLoudness(const std::int16_t* samples, std::size_t frames, int channels, int rate) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  if (samples == nullptr || frames == 0 || channels < 1 || rate < 1) return none;
  ebur128_state* state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), EBUR128_MODE_I);
  if (state == nullptr) return none;
  // Mono counts as the centre: heard on both speakers, as the engine plays it.
  if (channels == 1) ebur128_set_channel(state, 0, EBUR128_DUAL_MONO);
  double loudness = none;
  if (ebur128_add_frames_short(state, samples, frames) == EBUR128_SUCCESS) {
    double measured = 0.0;
    // Silence makes libebur128 report minus infinity, which the isfinite test leaves as NaN.
    if (ebur128_loudness_global(state, &measured) == EBUR128_SUCCESS && std::isfinite(measured)) loudness = measured;
  }
  ebur128_destroy(&state);
  return loudness;
}

double RmsDbfs(const std::int16_t* samples, std::size_t from, std::size_t count, int channels, double floorDb) {
  if (samples == nullptr || count == 0 || channels < 1) return floorDb;
  double sum = 0.0;
  std::size_t n = count * static_cast<std::size_t>(channels);
  const std::int16_t* at = samples + from * static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by 32768 maps -32768 to exactly -1.0; a constant 16384 gives 0.5, so about -6.02
    // dB.
    double v = at[i] / 32768.0;
    sum += v * v;
  }
  double rms = std::sqrt(sum / static_cast<double>(n));
  if (rms <= 0.0) return floorDb;
  double db = 20.0 * std::log10(rms);
  return db < floorDb ? floorDb : db;
}

}  // namespace velt_play
