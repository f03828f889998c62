// Benchmarks here are judged as ratios against a baseline measured in the same run, since the
// machines are shared and noisy. This reporter prints the ratios after the usual table, from the
// medians of the repetitions (scripts/bench runs them interleaved at random), with the spread of
// both sides; and appends one summary line per ratio to $VELT_BENCH_SUMMARY for scripts/bench.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velt_bench {

enum class Goal { kAtLeast, kAtMost, kReported };

struct Ratio {
  const char* label;     // the summary line's name
  std::string measured;  // benchmark names
  std::string baseline;   // empty: the row is the measured counter itself, in its own unit
  Goal goal;
  double limit;          // the target for kAtLeast / kAtMost
  bool speedRatio;       // true: baseline / measured (higher is faster); false: measured / baseline
  const char* counter = nullptr;          // a counter of the measured benchmark instead of its time
  const char* baselineCounter = nullptr;  // the baseline's counter; defaults to counter
};

// "name|value|target|verdict|spread" lines; scripts/bench prints them as one table.
inline void AppendSummary(const std::string& label, double value, const std::string& target, const std::string& verdict,
                          const std::string& spread) {
  const char* path = std::getenv("VELT_BENCH_SUMMARY");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, value >= 10.0 ? "%s|%.1f|%s|%s|%s\n" : "%s|%.3f|%s|%s|%s\n", label.c_str(), value, target.c_str(),
                 verdict.c_str(), spread.c_str());
    std::fclose(out);
  }
}

inline std::string TargetText(Goal goal, double limit) {
  char text[32];
  if (goal == Goal::kReported) return "reported";
  if (limit >= 10.0) {
    std::snprintf(text, sizeof(text), "%s %.0f", goal == Goal::kAtLeast ? ">=" : "<=", limit);
  } else {
    std::snprintf(text, sizeof(text), "%s %.2f", goal == Goal::kAtLeast ? ">=" : "<=", limit);
  }
  return text;
}

inline std::string Verdict(Goal goal, double limit, double value) {
  if (goal == Goal::kReported) return "-";
  bool met = goal == Goal::kAtLeast ? value >= limit : value <= limit;
  return met ? "met" : "NOT met";
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (single || run.aggregate_name == "median") Store(&medians_, name, run);
      if (run.aggregate_name == "cv") Store(&spreads_, name, run);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios (same run, medians; spread = coefficient of variation of the repetitions):\n");
    for (const Ratio& ratio : ratios_) {
      std::string measuredKey = Key(ratio.measured, ratio.counter);
      std::string baselineKey = Key(ratio.baseline, ratio.baselineCounter != nullptr ? ratio.baselineCounter : ratio.counter);
      auto measured = medians_.find(measuredKey);
      if (measured == medians_.end() || measured->second <= 0) continue;
      double value = measured->second;
      std::string spread = Percent(spreads_, measuredKey);
      if (!ratio.baseline.empty()) {
        auto baseline = medians_.find(baselineKey);
        if (baseline == medians_.end()) continue;
        value = ratio.speedRatio ? baseline->second / measured->second : measured->second / baseline->second;
        spread += " / " + Percent(spreads_, baselineKey);
      }
      std::string target = TargetText(ratio.goal, ratio.limit);
      std::string verdict = Verdict(ratio.goal, ratio.limit, value);
      std::printf("  %-44s %8.3f   target %-9s %-8s spread %s\n", ratio.label, value, target.c_str(), verdict.c_str(),
                  spread.c_str());
      AppendSummary(ratio.label, value, target, verdict, spread);
    }
  }

 private:
  static std::string Key(const std::string& name, const char* counter) {
    return counter != nullptr ? name + "/" + counter : name;
  }

  static void Store(std::map<std::string, double>* into, const std::string& name, const Run& run) {
    (*into)[name] = run.aggregate_unit == benchmark::kPercentage ? run.real_accumulated_time : run.GetAdjustedRealTime();
    for (const auto& counter : run.counters) (*into)[name + "/" + counter.first] = counter.second.value;
  }

  static std::string Percent(const std::map<std::string, double>& spreads, const std::string& key) {
    auto found = spreads.find(key);
    if (found == spreads.end()) return "n/a";
    char text[16];
    std::snprintf(text, sizeof(text), "%.1f%%", 100.0 * found->second);
    return text;
  }

  std::vector<Ratio> ratios_;
  std::map<std::string, double> medians_;  // "benchmark" and "benchmark/counter"
  std::map<std::string, double> spreads_;
};

}  // namespace velt_bench
