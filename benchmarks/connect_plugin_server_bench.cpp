// connect_plugin_server on a live connection from 8 threads while another
// server's attempt holds its connect lock (its handshake is held at a
// gate), beside get_live_connection alone in the same run, and beside the
// same connect made a task first. All run inside one task per batch, so
// the batch's own cost is on every side. A task that only gives the looked
// up connection is the floor of the calls made a task first: its frame and
// the runtime's resumption of the caller, which no connect can do without
// once the caller asks for a task. After the table, each ratio with its
// target (the medians when repeated), and "MISSED" where one is over:
//   build/benchmarks/connect_plugin_server_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/src/base/async/spawn.hpp"
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"
#include "runner/src/plugins/mcp/connect_server.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/tests/support/live_mcp_app.hpp"

namespace {

using namespace zelto;

constexpr int kBatch = 1000;

struct Setup {
  testing::LiveMcpApp live;
  std::string live_id;
  std::string live_key;
  JoinHandle<std::optional<Result<std::shared_ptr<mcp::ServerConnection>>>> held;

  Setup() {
    live.write_mcp_json(R"({"mcpServers":{"live":)" + live.scripted_entry("") + R"(,"held":)" + live.held_entry() + "}}");
    live_id = live.server_id("live");
    live_key = mcp::connection_key(live_id, "mcp");
    auto connected = live.runtime().block_on(as_task(mcp::connect_plugin_server(live.shared_app(), live_id, "mcp")));
    if (!connected.ok()) std::abort();
    const std::string held_id = live.server_id("held");
    held = spawn(live.runtime().executor(),
                 testing::optional_outcome(mcp::connect_plugin_server(live.shared_app(), held_id, "mcp")));
    if (!testing::LiveMcpApp::eventually([&] { return live.status_override(held_id).has_value(); })) std::abort();
  }
  ~Setup() {
    live.release_gate();
    (void)live.runtime().block_on(held.join());
  }
};

Setup& setup() {
  static Setup shared;
  return shared;
}

Task<std::size_t> connect_batch(std::shared_ptr<app::App> app, std::string id) {
  std::size_t found = 0;
  for (int i = 0; i < kBatch; ++i) {
    auto connecting = mcp::connect_plugin_server(app, id, "mcp");
    auto connection = co_await std::move(connecting);
    found += connection.ok() ? 1 : 0;
  }
  co_return found;
}

// The same calls, each made a task first: what a caller that keeps the
// connect as a task (to race it) pays, and what every caller paid when the
// live connection came back through a coroutine.
Task<std::size_t> connect_task_batch(std::shared_ptr<app::App> app, std::string id) {
  std::size_t found = 0;
  for (int i = 0; i < kBatch; ++i) {
    Task<Result<std::shared_ptr<mcp::ServerConnection>>> connecting = mcp::connect_plugin_server(app, id, "mcp");
    auto connection = co_await std::move(connecting);
    found += connection.ok() ? 1 : 0;
  }
  co_return found;
}

Task<std::size_t> lookup_batch(std::shared_ptr<app::App> app, std::string key) {
  std::size_t found = 0;
  for (int i = 0; i < kBatch; ++i) found += plugin_host::mcp_host(*app).get_live_connection(key) != nullptr ? 1 : 0;
  co_return found;
}

// The least a task costs its caller: a coroutine that gives the connection
// the registry holds, awaited.
Task<Result<std::shared_ptr<mcp::ServerConnection>>> live_connection_task(std::shared_ptr<app::App> app,
                                                                          std::string_view key) {
  co_return plugin_host::mcp_host(*app).get_live_connection(key);
}

Task<std::size_t> task_floor_batch(std::shared_ptr<app::App> app, std::string key) {
  std::size_t found = 0;
  for (int i = 0; i < kBatch; ++i) {
    auto connection = co_await live_connection_task(app, key);
    found += connection.ok() && *connection != nullptr ? 1 : 0;
  }
  co_return found;
}

void BM_ConnectPluginServerLive(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.live.runtime().block_on(connect_batch(s.live.shared_app(), s.live_id)));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_ConnectPluginServerLiveAsTask(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.live.runtime().block_on(connect_task_batch(s.live.shared_app(), s.live_id)));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_LiveConnectionTask(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.live.runtime().block_on(task_floor_batch(s.live.shared_app(), s.live_key)));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_GetLiveConnection(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.live.runtime().block_on(lookup_batch(s.live.shared_app(), s.live_key)));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_GetLiveConnection)->Threads(8)->UseRealTime();
BENCHMARK(BM_ConnectPluginServerLive)->Threads(8)->UseRealTime();
BENCHMARK(BM_LiveConnectionTask)->Threads(8)->UseRealTime();
BENCHMARK(BM_ConnectPluginServerLiveAsTask)->Threads(8)->UseRealTime();

constexpr double kTarget = 1.2;

// Each benchmark's real time per iteration by its function's name: the
// median of the repetitions when there are several, else the last run.
// Plain text, without colours: the table of the docs takes its lines.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && !medians_.contains(run.run_name.function_name))) {
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
        if (median) medians_[run.run_name.function_name] = true;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;

 private:
  std::map<std::string, bool> medians_;
};

void print_ratio(const MedianReporter& reporter, const char* label, const char* ours, const char* floor,
                 bool has_target) {
  const auto a = reporter.times.find(ours);
  const auto b = reporter.times.find(floor);
  if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
  const double ratio = a->second / b->second;
  if (has_target) {
    std::printf("%s: %.2f (target <= %.1f)%s\n", label, ratio, kTarget, ratio > kTarget ? " MISSED" : "");
  } else {
    std::printf("%s: %.2f (no target: a task's own cost, the line above)\n", label, ratio);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_ratio(reporter, "connect_plugin_server / get_live_connection", "BM_ConnectPluginServerLive", "BM_GetLiveConnection",
              true);
  print_ratio(reporter, "a task giving the live connection / get_live_connection", "BM_LiveConnectionTask",
              "BM_GetLiveConnection", false);
  print_ratio(reporter, "made a task first / a task giving the live connection", "BM_ConnectPluginServerLiveAsTask",
              "BM_LiveConnectionTask", true);
  return 0;
}
