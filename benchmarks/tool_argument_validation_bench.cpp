// validate_tool_arguments on a ~30 KB MCP-style parameter schema, compiled
// on every call, with valid and with invalid arguments. Run through
// benchmarks/tool_argument_validation_bench.sh, which makes the fixture and runs
// python3-jsonschema's Draft7Validator on it in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "base/src/json/parse.hpp"
#include "agent/src/tool/tool_argument_preparation.hpp"

namespace {

zelto::json::Value load(const char* name) {
  const char* folder = std::getenv("ZELTO_TOOL_ARGUMENTS_FIXTURE");
  if (folder == nullptr) {
    std::cerr << "Set ZELTO_TOOL_ARGUMENTS_FIXTURE, or run benchmarks/tool_argument_validation_bench.sh\n";
    std::exit(2);
  }
  std::ifstream in(std::filesystem::path(folder) / name, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  auto value = zelto::json::parse(text);
  if (!value.ok()) {
    std::cerr << name << ": " << value.error().message() << "\n";
    std::exit(2);
  }
  return std::move(*value);
}

void validate(benchmark::State& state, const char* arguments_file, bool expect_valid) {
  zelto::json::Value schema = load("schema.json");
  zelto::json::Value arguments = load(arguments_file);
  for (auto _ : state) {
    auto result = zelto::agent::validate_tool_arguments("big_tool", schema, arguments);
    if (result.ok() != expect_valid) {
      state.SkipWithError("unexpected validation outcome");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_ValidateToolArguments_Valid(benchmark::State& state) { validate(state, "valid.json", true); }
void BM_ValidateToolArguments_Invalid(benchmark::State& state) { validate(state, "invalid.json", false); }

BENCHMARK(BM_ValidateToolArguments_Valid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateToolArguments_Invalid)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
