// parse_tool_arguments on a 10 MiB argument text: whole (the strict parse
// path) and cut off before its end (strict parse, repair, lenient reader).
//
//   tool_arguments_bench --write-sample=FILE   writes the whole text and exits
//   tool_arguments_bench [benchmark flags]     runs the benchmarks
//
// benchmarks/tool_arguments_vs_jq.sh runs both beside `jq empty` on the same
// file.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "agent/src/tool/tool_arguments.hpp"

namespace zelto::agent {
namespace {

constexpr std::size_t target_bytes = 10 << 20;

// Tool arguments as an edit-heavy write call carries them: a large file
// content with escapes and non-ASCII text, then many small edit objects.
std::string sample_arguments() {
  std::mt19937 random(42);
  static const char* const lines[] = {
      R"(    if (value < limit) {\n)", R"(      out.append(\"caf\u00e9 \\u00e9\");\n)",
      R"(\t// r\u00e9sum\u00e9 na\u00efve \ud83d\ude00 done\n)", R"(    }\n)",
      R"(  return {\"ok\": true, \"count\": 42};\n)", "  // 日本語のコメント ✓\\n",
  };
  std::string text = R"({"path":"src/generated/big_module.cpp","content":")";
  while (text.size() < target_bytes * 6 / 10) text += lines[random() % std::size(lines)];
  text += R"(","edits":[)";
  for (int i = 0; text.size() < target_bytes - 200; ++i) {
    if (i > 0) text += ',';
    text += R"({"old_text":"line )" + std::to_string(random() % 100000) + R"( \"quoted\"","new_text":"ligne )" +
            std::to_string(i) + R"( é\n","line":)" + std::to_string(random() % 50000) +
            R"(,"fuzz":)" + std::to_string((random() % 10000) / 100.0) + R"(,"all":false})";
  }
  text += R"(],"create_folders":true})";
  return text;
}

const std::string& whole_text() {
  static const std::string text = sample_arguments();
  return text;
}

void BM_ParseToolArgumentsWhole(benchmark::State& state) {
  const std::string& text = whole_text();
  for (auto _ : state) {
    json::Value value = parse_tool_arguments(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Cut inside a string of the edits array, as an aborted stream leaves it.
void BM_ParseToolArgumentsCutOff(benchmark::State& state) {
  const std::string& whole = whole_text();
  std::size_t cut = whole.size() - 150;
  while (whole[cut] != '"') --cut;
  const std::string text = whole.substr(0, cut + 4);
  for (auto _ : state) {
    json::Value value = parse_tool_arguments(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ParseToolArgumentsWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseToolArgumentsCutOff)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelto::agent

int main(int argc, char** argv) {
  constexpr std::string_view write_flag = "--write-sample=";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(write_flag)) {
      std::ofstream(std::string(std::string_view(argv[i]).substr(write_flag.size())), std::ios::binary)
          << zelto::agent::whole_text();
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
