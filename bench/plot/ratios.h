// Records each benchmark's time so a program can print its figures as ratios to a baseline
// measured in the same run; with repetitions, a benchmark's time is the median of its runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/goals.h"

namespace ox::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()].push_back(r.GetAdjustedCPUTime());
    ConsoleReporter::ReportRuns(runs);
  }
  // Prints name: time(name) / time(base); "n/a" when either is missing.
  void Ratio(const std::string& label, const std::string& name, const std::string& base) const {
    auto a = times_.find(name), b = times_.find(base);
    if (a == times_.end() || b == times_.end() || Median(b->second) <= 0) {
      std::printf("%-52s n/a\n", label.c_str());
      return;
    }
    std::printf("%-52s %10.3f\n", label.c_str(), Median(a->second) / Median(b->second));
  }
  bool Has(const std::string& name) const { return times_.count(name) != 0; }
  double Time(const std::string& name) const {
    auto a = times_.find(name);
    return a == times_.end() ? 0 : Median(a->second);
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace ox::bench
