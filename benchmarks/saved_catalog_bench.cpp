// A save of a server's tool list that changes nothing: a 500-tool catalog
// (about 2 MB) read, parsed and compared with the entry in hand, beside
// python3's json.load of the same file and an == with the same tools loaded
// before, timed in its own process (the python_us counter) in the same run.
// Target: ours <= 1x python.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "benchmarks/support/python_timing.hpp"
#include "runner/src/plugins/mcp/saved_catalogs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelto;

constexpr int kTools = 500;

// A tool as a rich server lists it: a description and an input schema of
// a dozen described properties.
json::Value tool(int n) {
  json::Object properties;
  for (int p = 0; p < 12; ++p) {
    const std::string name = "option_" + std::to_string(p);
    properties.set(name, json::Value(json::Object{
                             {"type", json::Value(p % 3 == 0 ? "integer" : "string")},
                             {"description", json::Value("What option " + std::to_string(p) + " of tool " +
                                                         std::to_string(n) + " changes, and when to leave it out; "
                                                         "a sentence or two as servers write them, with examples.")}}));
  }
  json::Array required{json::Value("option_0"), json::Value("option_1")};
  json::Object schema{{"type", json::Value("object")}, {"properties", json::Value(std::move(properties))},
                      {"required", json::Value(std::move(required))}};
  return json::Value(json::Object{
      {"name", json::Value("tool_" + std::to_string(n))},
      {"description", json::Value("Does the work number " + std::to_string(n) + " on the user's files. " +
                                  std::string(400, 'x'))},
      {"inputSchema", json::Value(std::move(schema))}});
}

struct SavedHome {
  SavedHome() : path(fs::temp_directory_path() / ("zelto-catalog-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
    for (int i = 0; i < kTools; ++i) entry.tools.push_back(tool(i));
    saved = catalogs.save(path, "plugin", "server", entry);
  }
  ~SavedHome() { fs::remove_all(path); }
  fs::path path;
  plugins::SavedServer entry;
  mcp::SavedCatalogs catalogs;
  Status saved;  // the first save; a failure is the benchmark's error
};

// Microseconds per json.load of the file and == with what it held, best of
// five in python3.
double python_load_compare_us(const fs::path& file) {
  const std::string script =
      "import json,sys,timeit\n"
      "p=sys.argv[1]\n"
      "known=json.load(open(p,encoding='utf-8'))['servers']['server']\n"
      "def f():\n"
      "  with open(p,encoding='utf-8') as h:\n"
      "    assert json.load(h)['servers']['server']==known\n"
      "n=20\n"
      "print(min(timeit.repeat(f,number=n,repeat=5))/n*1e6)\n";
  return bench::run_python_number(script, file.parent_path(), "load_compare.py", file.string());
}

void BM_SaveUnchangedCatalog(benchmark::State& state) {
  SavedHome home;
  if (!home.saved.ok()) {
    state.SkipWithError(home.saved.error().message().c_str());
    return;
  }
  const fs::path file = *mcp::build_plugin_catalog_path(home.path, "plugin");
  for (auto _ : state) {
    if (Status saved = home.catalogs.save(home.path, "plugin", "server", home.entry); !saved.ok()) {
      state.SkipWithError(saved.error().message().c_str());
      break;
    }
  }
  const double python_us = python_load_compare_us(file);
  state.counters["bytes"] = static_cast<double>(fs::file_size(file));
  state.counters["python_us"] = python_us;
}
BENCHMARK(BM_SaveUnchangedCatalog)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
