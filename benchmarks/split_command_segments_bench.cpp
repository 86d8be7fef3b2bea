// split_command_segments (the reader of the local review) on three 1 MiB
// texts:
//   ordinary    bot commands: pipes, quotes, redirections, substitutions
//   unclosed    50,000 unclosed `$(` between ordinary words
//   nested      `$( $( … ) )` 10,000 deep around ordinary commands
// beside `bash -n` parsing the ordinary text once (from a file: one
// argument of 1 MiB is over Linux's limit for `bash -n -c`).
// After the run the ratios are printed with their targets: each text at
// most 2x the ordinary text's time (the reader is linear), and the ordinary
// text at most 1x bash. On a busy machine take the medians of a few runs:
//
//   build/benchmarks/split_command_segments_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runner/src/bots/local_review/command_segments.hpp"

namespace {

using zelto::local_review::split_command_segments;
namespace fs = std::filesystem;

constexpr std::size_t kSize = 1 << 20;

const std::vector<std::string> kOrdinary = {
    "git status --short && git diff HEAD~1 -- src | head -n 40\n",
    "ls -la build 2>&1 | grep -v '\\.o$' > /dev/null; echo \"done: $(date +%s)\"\n",
    "find . -name '*.md' -print0 | xargs -0 grep -l \"TODO\" || true\n",
    "cd sub && make -j4 &> /dev/null; cat \"notes file.txt\" | wc -l\n",
    "rg -n 'fn main' src/ && sed -n '1,20p' src/main.rs; echo $((3 * (4 + 5)))\n",
    "printf '%s\\n' \"a b\" 'c d' | sort | uniq -c >&2; echo `pwd`\n",
};

std::string ordinary_text() {
  std::string text;
  for (std::size_t i = 0; text.size() < kSize; ++i) text += kOrdinary[i % kOrdinary.size()];
  text.resize(kSize);
  return text;
}

std::string unclosed_text() {
  std::string text;
  const std::string unit = "echo a $( ls -la b ";
  for (int i = 0; i < 50'000; ++i) text += unit;
  std::string filler = ordinary_text();
  text += filler.substr(0, kSize > text.size() ? kSize - text.size() : 0);
  return text;
}

std::string nested_text() {
  std::string open;
  std::string close;
  for (int i = 0; i < 10'000; ++i) {
    open += "$( ";
    close += " )";
  }
  std::string inside = ordinary_text();
  inside.resize(kSize - open.size() - close.size());
  // The ordinary text holds quotes; keep them balanced inside the nesting.
  return open + "echo; " + inside.substr(0, inside.rfind('\n')) + "\n" + close;
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(split_command_segments(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Ordinary(benchmark::State& state) { run(state, ordinary_text()); }
BENCHMARK(BM_Ordinary)->Unit(benchmark::kMillisecond);

void BM_Unclosed(benchmark::State& state) { run(state, unclosed_text()); }
BENCHMARK(BM_Unclosed)->Unit(benchmark::kMillisecond);

void BM_Nested(benchmark::State& state) { run(state, nested_text()); }
BENCHMARK(BM_Nested)->Unit(benchmark::kMillisecond);

// One run of `bash -n` on the ordinary text.
void BM_BashParse(benchmark::State& state) {
  const fs::path script = fs::temp_directory_path() / "zelto-split-command-segments-bench.sh";
  std::ofstream(script, std::ios::binary) << ordinary_text();
  std::vector<std::string> arguments = {"/bin/bash", "-n", script.string()};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("bash could not be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("bash -n failed");
  }
  fs::remove(script);
}
BENCHMARK(BM_BashParse)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Keeps each benchmark's real time for the ratios: the median with
// --benchmark_repetitions, else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        seconds[name] = run.GetAdjustedRealTime();
        medians.insert(name);
      } else if (run.run_type == Run::RT_Iteration && !medians.count(name)) {
        seconds[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  std::set<std::string> medians;
};

void print_ratio(const RatioReporter& reporter, const char* what, const std::string& ours, const std::string& peer,
                 double target) {
  auto a = reporter.seconds.find(ours);
  auto b = reporter.seconds.find(peer);
  if (a == reporter.seconds.end() || b == reporter.seconds.end() || b->second == 0) return;
  const double ratio = a->second / b->second;
  std::printf("%s = %.2f (target at most %.1f)%s\n", what, ratio, target, ratio <= target ? "" : "  OVER");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter, "unclosed / ordinary", "BM_Unclosed", "BM_Ordinary", 2.0);
  print_ratio(reporter, "nested / ordinary", "BM_Nested", "BM_Ordinary", 2.0);
  print_ratio(reporter, "ordinary / bash -n", "BM_Ordinary", "BM_BashParse/iterations:1/real_time", 1.0);
  benchmark::Shutdown();
  return 0;
}
