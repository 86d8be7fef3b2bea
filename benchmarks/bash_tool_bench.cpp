// The bash tool's cost: the round trip of `true` beside bash -c true started
// directly and beside `true` run confined, and (with --run) one command through the tool, reporting its
// wall time and how far the peak memory rose above the idle process.
//   bash_tool_bench                       Google Benchmark cases
//   bash_tool_bench --run 'yes | head -c 1G'
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/value.hpp"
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
BENCHMARK(BM_BashToolTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same `true` run confined as local review runs what it passes: the
// start-up bubblewrap adds is the difference to BM_BashToolTrue.
void BM_BashToolTrueConfined(benchmark::State& state) {
  Runtime runtime;
  const BashTool tool = zelto::tools::new_bash_tool("/tmp");
  zelto::json::Value confined = arguments("true");
  zelto::tools::CommandConfinement confinement;
  confinement.writable_folder = "/tmp";
  confined.as_object().set(std::string(zelto::tools::confinement_argument),
                           zelto::tools::confinement_to_json(confinement));
  for (auto _ : state) {
    auto output = runtime.block_on(
        tool.execute("bench", confined, zelto::CancellationToken(), zelto::agent::no_tool_updates()));
    if (!output.ok() || output.value().is_error) state.SkipWithError("the confined tool failed");
  }
}
BENCHMARK(BM_BashToolTrueConfined)->Unit(benchmark::kMillisecond)->UseRealTime();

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
