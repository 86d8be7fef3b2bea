// The codemode tool's description over 300 tools with realistic schemas
// (nesting, enums, `$ref`s), beside compact JSON serialisation of the same
// schemas. Target: at most 5x, with byte-identical output across runs.
//
//   build/benchmarks/codemode_description_bench
#include <benchmark/benchmark.h>

#include "benchmarks/support/cpu_time_reporter.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "agent/src/codemode/description.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/tool/tool_results.hpp"

namespace {

using namespace zelto;

// Times the description text built from 300 in-memory tools against plain serialisation of the
// same tools' schemas. Both benchmarks read one shared fixture, and main divides their recorded
// times after the run to print the ratio with its target. The tools exist to supply names,
// descriptions and schemas; neither benchmark body executes one.
class SchemaTool : public agent::Tool {
 public:
  SchemaTool(std::string name, json::Value schema) : name_(std::move(name)), schema_(std::move(schema)) {}
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return "Reads, filters and writes records of a service."; }
  json::Value parameters() const override { return schema_; }
  Task<agent::ToolOutput> execute(std::string, json::Value, CancellationToken, agent::OnToolUpdate) const override {
    co_return agent::tool_result_text("");
  }

 private:
  std::string name_;
  json::Value schema_;
};

// The number lands only in the description of the id property, so the 300 schemas have the same
// shape and differ by a few digits.
json::Value schema_of(int i) {
  std::string text = R"({"$defs":{"filter":{"type":"object","properties":{"field":{"type":"string","description":"Field name"},
    "op":{"enum":["eq","ne","lt","gt","in"]},"value":{"anyOf":[{"type":"string"},{"type":"number"},{"type":"null"}]}},
    "required":["field","op"]}},"type":"object","properties":{"id":{"type":"string","description":"The record id )" +
                     std::to_string(i) + R"("},"filters":{"type":"array","items":{"$ref":"#/$defs/filter"}},
    "limit":{"type":"integer","description":"At most this many"},"order":{"type":"array","items":{"enum":["asc","desc"]}},
    "options":{"type":"object","properties":{"dry-run":{"type":"boolean"},"tags":{"type":"object",
    "additionalProperties":{"type":"string"}}}}},"required":["id"]})";
  return *json::parse(text);
}

struct Fixture {
  std::vector<codemode::ToolEntry> entries;
  Fixture() {
    for (int i = 0; i < 300; ++i) {
      // The modulo spreads the tools over six namespaces of 50 each; tool_7 goes to ns1.
      entries.push_back({"ns" + std::to_string(i % 6), std::make_shared<SchemaTool>("tool_" + std::to_string(i), schema_of(i)),
                         codemode::ToolKind::listed});
    }
  }
};

const Fixture& fixture() {
  // Built on the first call and reused afterwards. Both benchmarks call this before their loops,
  // so building the schemas is not timed.
  static const Fixture f;
  return f;
}

void BM_Description(benchmark::State& state) {
  const auto& entries = fixture().entries;
  // The reference text is made before the timed loop, and each iteration must reproduce it
  // exactly.
  std::string first = codemode::codemode_description(entries, {}, {}, codemode::CodemodeConfig{});
  for (auto _ : state) {
    std::string text = codemode::codemode_description(entries, {}, {}, codemode::CodemodeConfig{});
    if (text != first) state.SkipWithError("the description changed between runs");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Description)->Unit(benchmark::kMillisecond);

void BM_CompactJson(benchmark::State& state) {
  const auto& entries = fixture().entries;
  for (auto _ : state) {
    std::size_t bytes = 0;
    // parameters() returns the schema by value, so this baseline includes a copy of each schema as
    // well as writing it.
    for (const auto& entry : entries) bytes += json::write_compact(entry.tool->parameters()).size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_CompactJson)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark filter can leave either one out; checking both names avoids dividing by an entry
  // that operator[] would create as zero.
  if (reporter.seconds.count("BM_Description") && reporter.seconds.count("BM_CompactJson")) {
    double ratio = reporter.seconds["BM_Description"] / reporter.seconds["BM_CompactJson"];
    // The verdict uses the unrounded ratio, so 5.004 prints as 5.00 and still gets OVER. Being
    // over the target does not change the exit code.
    std::printf("description / compact JSON = %.2f (target at most 5.0)%s\n", ratio, ratio <= 5.0 ? "" : "  OVER");
  }
  benchmark::Shutdown();
  return 0;
}
