// The bash tool's cost: the round trip of `true` beside bash -c true started
// directly and beside `true` run confined (the child confining itself, for
// each verdict), bubblewrap's start-up beside a plain start of the same
// shell, and (with --run) one command through the tool, reporting its wall
// time and how far the peak memory rose above the idle process.
//   bash_tool_bench                       Google Benchmark cases
//   BASH_TOOL_BENCH_FOLDER=/var/tmp bash_tool_bench
//   bash_tool_bench --run 'yes | head -c 1G'
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/value.hpp"
#include "base/src/process/child_process.hpp"
#include "agent/src/tools/bash_tool.hpp"
#include "agent/src/tools/command_confinement.hpp"

namespace {

using zelto::Runtime;
using zelto::tools::BashTool;

zelto::json::Value arguments(const std::string& command) {
  zelto::json::Object object;
  object.set("command", zelto::json::Value(command));
  object.set("description", "benchmark");
  return object;
}

// The 90th percentile of the repetitions, beside the median the library
// gives.
double p90(const std::vector<double>& times) {
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  return sorted.empty() ? 0 : sorted[(sorted.size() * 9) / 10 - (sorted.size() % 10 == 0 ? 1 : 0)];
}

bool run_through_tool(Runtime& runtime, const BashTool& tool, const std::string& command) {
  auto output = runtime.block_on(
      tool.execute("bench", arguments(command), zelto::CancellationToken(), zelto::agent::no_tool_updates()));
  return output.ok();
}

void BM_BashToolTrue(benchmark::State& state) {
  Runtime runtime;
  const BashTool tool = zelto::tools::new_bash_tool("/tmp");
  for (auto _ : state) {
    if (!run_through_tool(runtime, tool, "true")) state.SkipWithError("the tool failed");
  }
}
BENCHMARK(BM_BashToolTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("p90", p90);

// A confinement of the shape local review gives: a hidden data folder with
// its workspaces shown, hidden credential places, and for a workspace verdict
// (`writable`) the workspace writable. The home holds `home_entries`
// entries (half folders, half files) beside .ssh: the folder the missing
// places would appear in, shown entry by entry.
// The folders live in $BASH_TOOL_BENCH_FOLDER (default /tmp): Landlock
// allows each entry beside the way from / to the home one by one, so a
// folder of many entries there (a shared /tmp) costs the confined cases
// more than a home's usual place would.
zelto::tools::CommandConfinement bench_confinement(bool writable, int home_entries) {
  const char* folder = std::getenv("BASH_TOOL_BENCH_FOLDER");
  const std::string root = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                           "/zelto-bash-tool-bench-" + std::to_string(home_entries);
  std::filesystem::create_directories(root + "/data/workspaces/w");
  std::filesystem::create_directories(root + "/home/.ssh");
  for (int i = 0; i < home_entries / 2; ++i) {
    std::filesystem::create_directories(root + "/home/folder-" + std::to_string(i));
    std::ofstream(root + "/home/.file-" + std::to_string(i)) << "x";
  }
  zelto::tools::CommandConfinement confinement;
  if (writable) confinement.writable_folder = root + "/data/workspaces/w";
  confinement.hidden_folders = {root + "/data", root + "/home/.ssh", root + "/home/.aws"};
  confinement.shown_folders = {root + "/data/workspaces"};
  confinement.hidden_files = {root + "/home/.netrc"};
  return confinement;
}

// The verdict (0: read-only, 1: workspace) and the home's size of each
// confined case: a small home, and one of a few hundred entries.
void confined_cases(benchmark::internal::Benchmark* bench) {
  bench->Args({0, 32})->Args({1, 32})->Args({1, 256});
}

// The same `true` run confined as local review runs what it passes: the
// start-up the confinement adds is the difference to BM_BashToolTrue.
void BM_BashToolTrueConfined(benchmark::State& state) {
  Runtime runtime;
  const BashTool tool = zelto::tools::new_bash_tool("/tmp");
  zelto::json::Value confined = arguments("true");
  const auto confinement = bench_confinement(state.range(0) == 1, static_cast<int>(state.range(1)));
  confined.as_object().set(std::string(zelto::tools::confinement_argument),
                           zelto::tools::confinement_to_json(confinement));
  for (auto _ : state) {
    auto output = runtime.block_on(
        tool.execute("bench", confined, zelto::CancellationToken(), zelto::agent::no_tool_updates()));
    if (!output.ok() || output.value().is_error) state.SkipWithError("the confined tool failed");
  }
}
BENCHMARK(BM_BashToolTrueConfined)->Apply(confined_cases)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("p90", p90);

// bash -c true started as the tool starts it, without the tool around it:
// the peer of BM_BashTrueUnderBubblewrap.
bool spawn_and_wait(Runtime& runtime, zelto::process::SpawnOptions options) {
  return runtime.block_on([](zelto::process::SpawnOptions options) -> zelto::Task<bool> {
    auto child = co_await zelto::process::spawn(std::move(options));
    if (!child) co_return false;
    const auto status = co_await child->wait();
    co_return status && status->code == 0;
  }(std::move(options)));
}

zelto::process::SpawnOptions bash_true() {
  zelto::process::SpawnOptions options;
  options.program = "/bin/bash";
  options.args = {"-c", "true"};
  options.environment = zelto::process::Environment::inherited();
  options.working_dir = "/tmp";
  return options;
}

void BM_SpawnBashTrue(benchmark::State& state) {
  Runtime runtime;
  for (auto _ : state) {
    if (!spawn_and_wait(runtime, bash_true())) state.SkipWithError("bash failed");
  }
}
BENCHMARK(BM_SpawnBashTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("p90", p90);

// The same under bubblewrap, which confines where the child cannot confine
// itself: the difference to BM_SpawnBashTrue. The folders around the
// missing places are shown by the child before bubblewrap starts (third
// argument 0), as where user namespaces are open to all, or by bubblewrap
// itself (1), as where it is set-uid.
void BM_BashTrueUnderBubblewrap(benchmark::State& state) {
  Runtime runtime;
  const auto way = state.range(2) == 0 ? zelto::tools::BubblewrapMounts::arranged_by_the_child
                                       : zelto::tools::BubblewrapMounts::made_by_bubblewrap;
  const zelto::process::SpawnOptions options = zelto::tools::under_bubblewrap(
      bash_true(), bench_confinement(state.range(0) == 1, static_cast<int>(state.range(1))), "/usr/bin/bwrap", way);
  for (auto _ : state) {
    if (!spawn_and_wait(runtime, options)) state.SkipWithError("bubblewrap failed");
  }
}
// A home of 1024 entries too where the child shows them: the cost should
// grow with the entries, not faster.
void bubblewrap_cases(benchmark::internal::Benchmark* bench) {
  for (const int way : {0, 1}) bench->Args({0, 32, way})->Args({1, 32, way})->Args({1, 256, way});
  bench->Args({1, 1024, 0});
}
BENCHMARK(BM_BashTrueUnderBubblewrap)->Apply(bubblewrap_cases)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("p90", p90);

void BM_BashCTrueDirectly(benchmark::State& state) {
  char bash[] = "/bin/bash", dash_c[] = "-c", command[] = "true";
  char* argv[] = {bash, dash_c, command, nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (::posix_spawn(&pid, bash, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
    int status;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_BashCTrueDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int run_once(const std::string& command) {
  Runtime runtime;
  const BashTool tool = zelto::tools::new_bash_tool("/tmp");
  run_through_tool(runtime, tool, "true");  // warm: threads and pools started
  const long idle = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  const bool ok = run_through_tool(runtime, tool, command);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"ok\":%s,\"wall_seconds\":%.3f,\"idle_peak_kib\":%ld,\"peak_kib\":%ld}\n", ok ? "true" : "false",
              seconds, idle, peak_rss_kib());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--run") == 0) return run_once(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
