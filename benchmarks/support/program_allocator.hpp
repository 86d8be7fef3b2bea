// A benchmark's main for work the program does under its own allocator
// settings: freed memory is kept for reuse as the program's main has it, so
// that the figures are not those of pages handed back and faulted in again.
#pragma once

#include <benchmark/benchmark.h>

#include "base/src/base/freed_memory.hpp"

namespace zelto::bench {

// Runs the benchmarks the arguments select; false when an argument is not
// one of Google Benchmark's (it has then said so).
inline bool run_benchmarks_with_program_allocator(int& argc, char** argv) {
  keep_freed_memory_for_reuse();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return true;
}

}  // namespace zelto::bench
