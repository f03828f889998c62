// Conversions of the values callers give into the ranges stored and sent to DirectSound.
#pragma once

#include <cstdint>

// Truncates toward zero like a cast, but a value outside the 32-bit range saturates and NaN
// gives 0: a sample's rate comes from its file and a pitch or pan from the caller.
inline std::int32_t TruncateToInt32(float value) {
  if (!(value == value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// A pan clamped to -1 (left) .. 1 (right).
inline float ClampPan(float pan) {
  if (pan < -1.0f) return -1.0f;
  if (pan > 1.0f) return 1.0f;
  return pan;
}

// The buffer frequency for a sample rate played at a pitch ratio, clamped to what a buffer plays:
// every start and every pitch change sends the same, so no earlier play's frequency is left over.
inline std::uint32_t ClampedFrequency(std::int32_t rate, float ratio) {
  std::int32_t frequency = TruncateToInt32(static_cast<float>(rate) * ratio);
  if (frequency > 100000) frequency = 100000;
  if (frequency < 100) frequency = 100;
  return static_cast<std::uint32_t>(frequency);
}
