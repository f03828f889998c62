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
  const char* target;   // e.g. ">= 0.9" (of baseline speed), for the reader
  bool speedRatio;      // true: baseline time / measured time (higher is faster); false: measured / baseline
  const char* counter;  // when set, the ratio of this counter of the two benchmarks instead of their times
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        const std::string& name = run.run_name.function_name;
        timesNs_[name] = run.GetAdjustedRealTime();
        for (const auto& counter : run.counters) counters_[name + "/" + counter.first] = counter.second.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios (same run):\n");
    for (const Ratio& ratio : ratios_) {
      const std::map<std::string, double>& values = ratio.counter != nullptr ? counters_ : timesNs_;
      std::string suffix = ratio.counter != nullptr ? std::string("/") + ratio.counter : std::string();
      auto measured = values.find(ratio.measured + suffix);
      auto baseline = values.find(ratio.baseline + suffix);
      if (measured == values.end() || baseline == values.end() || measured->second <= 0) continue;
      double value = ratio.speedRatio ? baseline->second / measured->second : measured->second / baseline->second;
      std::printf("  %-40s / %-28s %8.3f   (%s%starget %s)\n", ratio.measured.c_str(), ratio.baseline.c_str(), value,
                  ratio.counter != nullptr ? ratio.counter : "", ratio.counter != nullptr ? "; " : "", ratio.target);
    }
  }

 private:
  std::vector<Ratio> ratios_;
  std::map<std::string, double> timesNs_;
  std::map<std::string, double> counters_;  // "benchmark/counter"
};

}  // namespace velt_bench
