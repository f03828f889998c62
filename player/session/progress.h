// The progress bar of a render: drawn on one terminal line, only on a terminal, only for renders
// of more than a second, and wiped again at the end.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>

namespace velt_play {

class ProgressBar {
 public:
  using Clock = std::function<double()>;  // seconds, only to limit the redraws
  // terminal: whether out is a terminal (IsTerminal); nothing is ever written when it is not.
  ProgressBar(std::FILE* out, bool terminal, Clock clock = Clock());
  ~ProgressBar() { Finish(); }

  void Update(double doneSeconds, double totalSeconds);
  void Finish();  // wipes the line if it was drawn
  bool drawn() const { return drawn_; }

 private:
  std::FILE* out_;
  bool terminal_;
  Clock clock_;
  bool drawn_ = false;
  double lastDrawSeconds_ = -1.0;
};

}  // namespace velt_play
