// connect_plugin_server on a live connection from 8 threads while another
// server's attempt holds its connect lock (its handshake is held at a
// gate), beside get_live_connection alone in the same run, and beside the
// same connect made a task first. All run inside one task per batch, so
// the batch's own cost is on every side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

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

void BM_GetLiveConnection(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.live.runtime().block_on(lookup_batch(s.live.shared_app(), s.live_key)));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_GetLiveConnection)->Threads(8)->UseRealTime();
BENCHMARK(BM_ConnectPluginServerLive)->Threads(8)->UseRealTime();
BENCHMARK(BM_ConnectPluginServerLiveAsTask)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
