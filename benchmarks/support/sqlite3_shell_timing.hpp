// Timing the sqlite3 shell beside our store: a command's wall time, and the
// shell's start-up on a database (the best of three runs of SELECT 1), to
// take off its runs.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace zelto::bench {

inline double run_seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double sqlite3_start_up_seconds(const std::string& database) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, run_seconds("sqlite3 '" + database + "' 'SELECT 1' > /dev/null"));
  return best;
}

// Runs `command` once per iteration, each run less `start_up` as the
// iteration's time; gives the mean.
inline double time_shell_runs(benchmark::State& state, const std::string& command, double start_up) {
  double total = 0;
  for (auto _ : state) {
    const double seconds = std::max(run_seconds(command) - start_up, 0.0);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  return total / static_cast<double>(state.iterations());
}

}  // namespace zelto::bench
