// What opening the App pays for the marketplace: validating the built-in
// index, and loading a data folder whose cache holds that same index (read,
// validated and compared), beside python3's json.loads of the same two texts
// timed in its own process. Both sides are timed alike: the best of five
// repeats of 200 runs, each repeat's mean per run (`ours_us`, `python_us`);
// `ratio` is ours over python's. The allocator keeps freed memory as the
// program's main has it do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "benchmarks/support/program_allocator.hpp"
#include "benchmarks/support/python_timing.hpp"
#include "runner/src/plugins/marketplace/marketplace_index.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"
#include "runner/src/state/records/roster/document_cache.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelto;

// A data folder whose marketplace.json holds the built-in index.
struct CachedFolder {
  CachedFolder() : path(fs::temp_directory_path() / ("zelto-market-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
    const roster::DocumentCache cache{"\"v1\"", 1700000000, *json::parse(marketplace::builtin_marketplace_text())};
    std::ofstream(path / "marketplace.json") << roster::marketplace_cache_text(cache);
  }
  ~CachedFolder() { fs::remove_all(path); }
  fs::path path;
};

constexpr int kRepeats = 5;
constexpr int kRunsPerRepeat = 200;

// Microseconds per run of `work`, the best of five repeats' means: the same
// statistic as timeit.repeat's minimum on the python side.
template <class Work>
double best_repeat_us(Work work) {
  double best = 0;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < kRunsPerRepeat; ++run) work();
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRunsPerRepeat;
    best = repeat == 0 ? us : std::min(best, us);
  }
  return best;
}

void count_sides(benchmark::State& state, double ours_us, double python_us) {
  state.counters["ours_us"] = ours_us;
  state.counters["python_us"] = python_us;
  state.counters["ratio"] = python_us > 0 ? ours_us / python_us : 0;
}

// Microseconds per json.loads of the file's text, best of five in python3.
double python_loads_us(const fs::path& file, bool twice_nested) {
  const std::string script =
      "import json,sys,timeit\n"
      "t=open(sys.argv[1],encoding='utf-8').read()\n"
      "f=(lambda: json.dumps(json.loads(t)['index'])) if sys.argv[2]=='1' else (lambda: json.loads(t))\n"
      "g=(lambda: json.loads(f())) if sys.argv[2]=='1' else f\n"
      "n=" + std::to_string(kRunsPerRepeat) + "\n"
      "print(min(timeit.repeat(g,number=n,repeat=" + std::to_string(kRepeats) + "))/n*1e6)\n";
  return bench::run_python_number(script, file.parent_path(), "loads.py",
                                  file.string() + " " + (twice_nested ? "1" : "0"));
}

void BM_ValidateBuiltinIndex(benchmark::State& state) {
  const std::string_view text = marketplace::builtin_marketplace_text();
  for (auto _ : state) benchmark::DoNotOptimize(marketplace::parse_marketplace_text(text));
  CachedFolder folder;
  std::ofstream(folder.path / "builtin.json") << text;
  const double ours = best_repeat_us([&] { benchmark::DoNotOptimize(marketplace::parse_marketplace_text(text)); });
  count_sides(state, ours, python_loads_us(folder.path / "builtin.json", false));
}
BENCHMARK(BM_ValidateBuiltinIndex)->Unit(benchmark::kMicrosecond);

void BM_LoadIndexWithTheSameCache(benchmark::State& state) {
  CachedFolder folder;
  (void)marketplace::builtin_marketplace_index();  // validated once per process
  for (auto _ : state) benchmark::DoNotOptimize(marketplace::load_marketplace_index(folder.path));
  const double ours =
      best_repeat_us([&] { benchmark::DoNotOptimize(marketplace::load_marketplace_index(folder.path)); });
  count_sides(state, ours, python_loads_us(folder.path / "marketplace.json", true));
}
BENCHMARK(BM_LoadIndexWithTheSameCache)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zelto::bench::run_benchmarks_with_program_allocator(argc, argv) ? 0 : 1; }
