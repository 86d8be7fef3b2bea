// The console reporter of Google Benchmark that also keeps each benchmark's
// processor time per iteration, so that a benchmark program can print the
// ratios of its cases after the run: the latest run's, and the fastest
// repetition's, which a loaded machine disturbs least.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zelto::bench {

class CpuTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double time = run.GetAdjustedCPUTime();
      seconds[run.benchmark_name()] = time;
      benchmark::BenchmarkName name = run.run_name;
      name.repetitions.clear();
      const auto [fastest_run, first] = fastest.try_emplace(name.str(), time);
      if (!first && time < fastest_run->second) fastest_run->second = time;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  // By name without its repetitions. Both in the unit of the benchmark.
  std::map<std::string, double> fastest;
};

}  // namespace zelto::bench
