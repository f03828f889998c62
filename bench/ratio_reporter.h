// Benchmarks here are judged as ratios against a baseline measured in the same run, since the
// machines are shared and noisy. This reporter prints the ratios after the usual table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velt_bench {

struct Ratio {
  std::string measured;
  std::string baseline;
  const char* target;  // e.g. ">= 0.9" (of baseline speed), for the reader
  bool speedRatio;     // true: baseline time / measured time (higher is faster); false: measured / baseline
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        timesNs_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios (same run):\n");
    for (const Ratio& ratio : ratios_) {
      auto measured = timesNs_.find(ratio.measured);
      auto baseline = timesNs_.find(ratio.baseline);
      if (measured == timesNs_.end() || baseline == timesNs_.end() || measured->second <= 0) continue;
      double value = ratio.speedRatio ? baseline->second / measured->second : measured->second / baseline->second;
      std::printf("  %-40s / %-28s %8.3f   (target %s)\n", ratio.measured.c_str(), ratio.baseline.c_str(), value,
                  ratio.target);
    }
  }

 private:
  std::vector<Ratio> ratios_;
  std::map<std::string, double> timesNs_;
};

}  // namespace velt_bench
