// The codemode engine beside the patched `qjs` running the same prelude and
// the same wrapped script, with a JavaScript stub in place of the bridge:
//   start-up    spawn to Done of `return 1` (qjs: one process run)
//   round trip  10,000 sequential `await tools.noop({})`, each answered by a
//               minimal host thread (qjs: settled through a resolved promise)
// The same two scripts also run through the whole codemode tool
// (CodemodeTool::call over a FixedHost with a no-op tool and a no-op
// progress sink), against the engine alone, and a storm of 10,000 quick
// calls in flight whose progress goes to an unread update queue, with the
// growth of the resident set it leaves (target at most 64 MiB). Ten scripts
// that each hold 180 MB, called at once through one tool, beside qjs running
// one of them: their peak growth at most 1.25x the peer's peak.
// After the run the ratios are printed with their targets (start-up at most
// 1.0x qjs, a round trip at most 1.5x qjs per call in each of three runs,
// the i-th of ours against the i-th of the peer's; through the tool,
// start-up at most 3x and a round trip at most 5x the engine's).
//
//   build/benchmarks/codemode_engine_bench [--qjs=PATH]   (default: build/qjs)
#include <benchmark/benchmark.h>
#include <boost/asio/this_coro.hpp>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "benchmarks/support/process_memory.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "agent/src/agent_loop/update_queue.hpp"
#include "agent/src/codemode/codemode_tool.hpp"
#include "agent/src/codemode/sandbox/prelude_load.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/src/tools/run_tool.hpp"
#include "agent/src/codemode/sandbox/script_thread.hpp"

namespace {

using namespace zelto;
namespace fs = std::filesystem;

constexpr int kRoundTrips = 10000;
const std::string kStartUpSource = "return 1";
const std::string kRoundTripSource = "for (let i = 0; i < 10000; i++) await tools.noop({});";
// Quick calls all in flight at once: every settled call is reported as
// progress.
const std::string kStormSource =
    "for (let round = 0; round < 10; round++) await Promise.all(Array.from({length: 1000}, () => tools.noop({})));";

std::string qjs_path;

// One file for qjs: the stub bridge, the prelude, the wrapped script.
fs::path write_peer_script(const std::string& name, const std::string& source) {
  fs::path path = fs::temp_directory_path() / ("zelto-codemode-bench-" + name + ".js");
  std::ofstream out(path, std::ios::binary);
  out << "let api;\n"
         "let reported = false;\n"
         "function bridge(kind, id, text, extra) {\n"
         "  if (kind === 'call' || kind === 'global') Promise.resolve().then(() => api.settle(id, true, true, '{}'));\n"
         "  else if (kind === 'done' || kind === 'failed') reported = true;\n"
         "}\n"
         "const prelude = "
      << codemode::codemode_prelude_text() << "\napi = prelude(bridge, " << '\'' << codemode::tools_json({}) << "', '"
      << codemode::globals_json({}) << "', '" << codemode::store_json({}) << "', '" << codemode::limits_json()
      << "');\n"
         "api.run("
      << codemode::wrap_script_source(source)
      << ");\n";
  return path;
}

// Runs the process to its end; gives its peak resident set in MiB.
double run_process(const std::vector<std::string>& arguments, benchmark::State& state) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    state.SkipWithError("qjs could not be started");
    return 0;
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("qjs failed");
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs the job to its Done, answering every call at once with "{}".
void run_script(const std::string& source, benchmark::State& state) {
  codemode::ScriptJob job;
  job.source = source;
  auto thread = codemode::spawn_script_thread(std::move(job));
  if (!thread.ok()) {
    state.SkipWithError(thread.error().message().c_str());
    return;
  }
  bool done = false;
  while (auto message = thread->next_message_blocking()) {
    if (const auto* call = std::get_if<codemode::Call>(&*message)) thread->reply({call->id, true, "{}"});
    done = done || std::holds_alternative<codemode::Done>(*message);
  }
  if (!done) state.SkipWithError("the script did not finish");
}

void BM_StartUp_Zelto(benchmark::State& state) {
  for (auto _ : state) run_script(kStartUpSource, state);
}
BENCHMARK(BM_StartUp_Zelto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartUp_Qjs(benchmark::State& state) {
  fs::path script = write_peer_script("start-up", kStartUpSource);
  for (auto _ : state) run_process({qjs_path, script.string()}, state);
  fs::remove(script);
}
BENCHMARK(BM_StartUp_Qjs)->Unit(benchmark::kMillisecond)->UseRealTime();

// Microseconds per call, from the run's wall time.
void count_per_call(benchmark::State& state, std::chrono::steady_clock::duration total) {
  double calls = static_cast<double>(state.iterations()) * kRoundTrips;
  state.counters["per_call_us"] = std::chrono::duration<double, std::micro>(total).count() / calls;
}

void BM_RoundTrip_Zelto(benchmark::State& state) {
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    run_script(kRoundTripSource, state);
    total += std::chrono::steady_clock::now() - start;
  }
  count_per_call(state, total);
}
BENCHMARK(BM_RoundTrip_Zelto)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

void BM_RoundTrip_Qjs(benchmark::State& state) {
  fs::path script = write_peer_script("round-trip", kRoundTripSource);
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    run_process({qjs_path, script.string()}, state);
    total += std::chrono::steady_clock::now() - start;
  }
  count_per_call(state, total);
  fs::remove(script);
}
BENCHMARK(BM_RoundTrip_Qjs)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

class NoopTool : public agent::Tool {
 public:
  std::string_view name() const override { return "noop"; }
  std::string_view description() const override { return "Does nothing."; }
  json::Value parameters() const override { return json::Object{{"type", "object"}}; }
  Task<agent::ToolOutput> execute(std::string, json::Value, CancellationToken, agent::OnToolUpdate) const override {
    co_return agent::tool_result_text("");
  }
};

// Runs the source through CodemodeTool::call.
void run_through_tool(Runtime& runtime, const codemode::CodemodeTool& tool, const std::string& source,
                      benchmark::State& state) {
  tools::BuiltinToolInvoker invoker;
  json::Value arguments = json::Object{{"code", source}};
  auto output =
      runtime.block_on(tool.call("bench", std::move(arguments), CancellationToken{}, agent::no_tool_updates(), invoker));
  if (!output.ok() || output->is_error) state.SkipWithError("the script did not complete");
}

codemode::CodemodeTool bench_tool() {
  std::vector<std::shared_ptr<const agent::Tool>> tools = {std::make_shared<NoopTool>()};
  return codemode::CodemodeTool(std::make_shared<codemode::FixedHost>(tools), codemode::CodemodeConfig{});
}

void BM_StartUp_Tool(benchmark::State& state) {
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  codemode::CodemodeTool tool = bench_tool();
  for (auto _ : state) run_through_tool(runtime, tool, kStartUpSource, state);
}
BENCHMARK(BM_StartUp_Tool)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundTrip_Tool(benchmark::State& state) {
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  codemode::CodemodeTool tool = bench_tool();
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    run_through_tool(runtime, tool, kRoundTripSource, state);
    total += std::chrono::steady_clock::now() - start;
  }
  count_per_call(state, total);
}
BENCHMARK(BM_RoundTrip_Tool)->Unit(benchmark::kMillisecond)->UseRealTime();

// The resident set now, in MiB.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 10,000 quick calls through the tool, their progress going to a queue the
// loop's side never reads while the script runs (a loop busy elsewhere):
// the resident set may grow by at most 64 MiB, queue still held.
double storm_growth_mib = -1;
void BM_CallStorm_Tool(benchmark::State& state) {
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  codemode::CodemodeTool tool = bench_tool();
  for (auto _ : state) {
    const double before = resident_mib();
    auto [sink, queue] = agent::UpdateQueue::open();
    tools::BuiltinToolInvoker invoker;
    json::Value arguments = json::Object{{"code", kStormSource}};
    auto output =
        runtime.block_on(tool.call("bench", std::move(arguments), CancellationToken{}, std::move(sink), invoker));
    if (!output.ok() || output->is_error) state.SkipWithError("the script did not complete");
    storm_growth_mib = std::max(storm_growth_mib, resident_mib() - before);
  }
  state.counters["rss_growth_mib"] = storm_growth_mib;
}
BENCHMARK(BM_CallStorm_Tool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Ten scripts that each hold 180 MB, called at once through one tool (the
// scripts of one turn), beside qjs running one of them alone: the scripts of
// a turn share one script's bound, so their peak stays near one script's.
const std::string kHeldSource =
    "const held = []; for (let i = 0; i < 45; i++) held.push(new Uint8Array(4000000).fill(7));"
    "const until = Date.now() + 300; while (Date.now() < until) {} return held.length;";
constexpr int kHeldScripts = 10;

// The peak resident set since it was last reset, in MiB.
double peak_mib() { return static_cast<double>(bench::status_kib("VmHWM")) / 1024.0; }

// The calls may end on either worker.
zelto::Task<void> call_held(const codemode::CodemodeTool& tool, std::atomic<int>& completed) {
  tools::BuiltinToolInvoker invoker;
  json::Value arguments = json::Object{{"code", kHeldSource}};
  auto output = co_await tool.call("bench", std::move(arguments), CancellationToken{}, agent::no_tool_updates(), invoker);
  if (output.ok() && !output->is_error) ++completed;
}

zelto::Task<int> call_held_at_once(const codemode::CodemodeTool& tool) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::atomic<int> completed = 0;
  std::vector<JoinHandle<void>> calls;
  for (int i = 0; i < kHeldScripts; ++i) calls.push_back(spawn(executor, call_held(tool, completed)));
  for (auto& call : calls) co_await call.join();
  co_return completed.load();
}

double held_growth_mib = -1;
void BM_HeldScripts_Tool(benchmark::State& state) {
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  codemode::CodemodeTool tool = bench_tool();
  for (auto _ : state) {
    const double before = resident_mib();
    if (!bench::reset_peak_resident()) {
      state.SkipWithError("the peak resident set cannot be reset here");
      return;
    }
    const int completed = runtime.block_on(call_held_at_once(tool));
    if (completed != kHeldScripts) state.SkipWithError("a script did not complete");
    held_growth_mib = std::max(held_growth_mib, peak_mib() - before);
  }
  state.counters["peak_growth_mib"] = held_growth_mib;
}
BENCHMARK(BM_HeldScripts_Tool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

double held_peer_mib = -1;
void BM_HeldScript_Qjs(benchmark::State& state) {
  fs::path script = write_peer_script("held", kHeldSource);
  for (auto _ : state) held_peer_mib = std::max(held_peer_mib, run_process({qjs_path, script.string()}, state));
  state.counters["peak_mib"] = held_peer_mib;
  fs::remove(script);
}
BENCHMARK(BM_HeldScript_Qjs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Keeps each benchmark's real time per iteration for the ratios: the last
// run's, and every run's in order.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find('/'));
      seconds[name] = run.GetAdjustedRealTime();
      every_run[name].push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  std::map<std::string, std::vector<double>> every_run;
};

// The ratio of each pair of runs (the i-th of ours against the i-th of the
// peer's), and whether every one meets the target.
void print_run_ratios(const RatioReporter& reporter, const char* what, const std::string& ours,
                      const std::string& peer, double target) {
  auto a = reporter.every_run.find(ours);
  auto b = reporter.every_run.find(peer);
  if (a == reporter.every_run.end() || b == reporter.every_run.end()) return;
  const std::size_t count = std::min(a->second.size(), b->second.size());
  bool all_within = count > 0;
  std::printf("%s: zelto / qjs in each of %zu runs:", what, count);
  for (std::size_t i = 0; i < count; ++i) {
    const double ratio = a->second[i] / b->second[i];
    all_within = all_within && ratio <= target;
    std::printf(" %.2f", ratio);
  }
  std::printf(" (target at most %.1f in every run)%s\n", target, all_within ? "" : "  OVER");
}

void print_ratio(const RatioReporter& reporter, const char* what, const std::string& ours, const std::string& peer,
                 double target, const char* names = "zelto / qjs") {
  auto a = reporter.seconds.find(ours);
  auto b = reporter.seconds.find(peer);
  if (a == reporter.seconds.end() || b == reporter.seconds.end() || b->second == 0) return;
  double ratio = a->second / b->second;
  std::printf("%s: %s = %.2f (target at most %.1f)%s\n", what, names, ratio, target, ratio <= target ? "" : "  OVER");
}

}  // namespace

int main(int argc, char** argv) {
  qjs_path = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "qjs").string();
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.starts_with("--qjs=")) {
      qjs_path = argument.substr(6);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter, "start-up", "BM_StartUp_Zelto", "BM_StartUp_Qjs", 1.0);
  print_run_ratios(reporter, "round trip per call", "BM_RoundTrip_Zelto", "BM_RoundTrip_Qjs", 1.5);
  print_ratio(reporter, "start-up", "BM_StartUp_Tool", "BM_StartUp_Zelto", 3.0, "tool / engine");
  print_ratio(reporter, "round trip per call", "BM_RoundTrip_Tool", "BM_RoundTrip_Zelto", 5.0, "tool / engine");
  if (storm_growth_mib >= 0) {
    std::printf("call storm: resident set growth %.1f MiB (target at most 64)%s\n", storm_growth_mib,
                storm_growth_mib <= 64 ? "" : "  OVER");
  }
  if (held_growth_mib >= 0 && held_peer_mib > 0) {
    const double ratio = held_growth_mib / held_peer_mib;
    std::printf("ten held scripts at once: peak growth %.1f MiB / qjs running one %.1f MiB = %.2f "
                "(target at most 1.25)%s\n",
                held_growth_mib, held_peer_mib, ratio, ratio <= 1.25 ? "" : "  OVER");
  }
  benchmark::Shutdown();
  return 0;
}
