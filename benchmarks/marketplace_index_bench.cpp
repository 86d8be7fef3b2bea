// What opening the App pays for the marketplace: validating the built-in
// index, and loading a data folder whose cache holds that same index (read,
// validated and compared), beside python3's json.loads of the same two texts
// timed in its own process (reported as the python_us counter).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "benchmarks/support/python_timing.hpp"
#include "runner/src/plugins/marketplace/marketplace_index.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"
#include "runner/src/state/records/document_cache.hpp"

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

// Microseconds per json.loads of the file's text, best of five in python3.
double python_loads_us(const fs::path& file, bool twice_nested) {
  const std::string script =
      "import json,sys,timeit\n"
      "t=open(sys.argv[1],encoding='utf-8').read()\n"
      "f=(lambda: json.dumps(json.loads(t)['index'])) if sys.argv[2]=='1' else (lambda: json.loads(t))\n"
      "g=(lambda: json.loads(f())) if sys.argv[2]=='1' else f\n"
      "n=200\n"
      "print(min(timeit.repeat(g,number=n,repeat=5))/n*1e6)\n";
  return bench::run_python_number(script, file.parent_path(), "loads.py",
                                  file.string() + " " + (twice_nested ? "1" : "0"));
}

void BM_ValidateBuiltinIndex(benchmark::State& state) {
  const std::string_view text = marketplace::builtin_marketplace_text();
  for (auto _ : state) benchmark::DoNotOptimize(marketplace::parse_marketplace_text(text));
  CachedFolder folder;
  std::ofstream(folder.path / "builtin.json") << text;
  state.counters["python_us"] = python_loads_us(folder.path / "builtin.json", false);
}
BENCHMARK(BM_ValidateBuiltinIndex)->Unit(benchmark::kMicrosecond);

void BM_LoadIndexWithTheSameCache(benchmark::State& state) {
  CachedFolder folder;
  (void)marketplace::builtin_marketplace_index();  // validated once per process
  for (auto _ : state) benchmark::DoNotOptimize(marketplace::load_marketplace_index(folder.path));
  state.counters["python_us"] = python_loads_us(folder.path / "marketplace.json", true);
}
BENCHMARK(BM_LoadIndexWithTheSameCache)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
