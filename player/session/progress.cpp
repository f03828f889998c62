/*
 * Redraws one terminal line with the share of a render that is done, until Finish blanks it again.
 */
#include "player/session/progress.h"

#include <string>
#include <utility>

namespace velt_play {
namespace {

constexpr double kShortestRenderSeconds = 1.0;
constexpr double kRedrawSeconds = 0.1;
constexpr int kBarWidth = 30;

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ProgressBar::ProgressBar(std::FILE* out, bool terminal, Clock clock)
    : out_(out), terminal_(terminal && out != nullptr), clock_(clock ? std::move(clock) : Clock(SteadySeconds)) {}

void ProgressBar::Update(double doneSeconds, double totalSeconds) {
  if (!terminal_ || totalSeconds <= kShortestRenderSeconds) return;
  double now = clock_();
  bool last = doneSeconds >= totalSeconds;
  // The first draw and one that reaches the total skip the time limit, so the bar appears at once
  // and can end at 100%.
  if (drawn_ && !last && now - lastDrawSeconds_ < kRedrawSeconds) return;
  lastDrawSeconds_ = now;
  double share = doneSeconds / totalSeconds;
  if (share > 1.0) share = 1.0;
  // Half done gives 15 of 30 cells; the cap on share above keeps the count of dots from going
  // negative.
  int filled = static_cast<int>(share * kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  std::fprintf(out_, "\rrendering [%s] %3d%%  %.1f of %.1f s ", bar.c_str(), static_cast<int>(share * 100.0),
               doneSeconds, totalSeconds);
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  // Blanks overwrite the bar, and the second return leaves the cursor at the line's start.
  std::fprintf(out_, "\r%*s\r", 72, "");
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace velt_play
