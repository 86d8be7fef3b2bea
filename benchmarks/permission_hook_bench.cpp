// The permission hook's cost on a bot's calls of a read-only plugin tool:
// 10,000 calls of `lookup`, which a fixture server listing 500 tools with
// large schemas marks readOnlyHint (benchmarks/many_tools_server.cjs), each
// through request_tool_permission and then call_mcp_tool, beside 10,000 of
// the same calls through call_mcp_tool alone, in one run. The tool is found
// the way a turn finds it, in a script host's catalogue of all 500. The two
// sides alternate in rounds of 100 calls (which goes first alternates
// too); `ratio` is the median of the rounds' ratios, hooked over bare.
// Short rounds keep the two sides of a pair close in time: on a loaded
// machine rounds of 1,000 calls (a quarter of a second each) differed by up
// to half from one to the next, ten times what the hook costs.
// Each round also times 1,000 runs of the hook alone, in process (over
// fewer, the hop into the runtime and back would count as much as the
// hook); bare plus the hook per call, over bare, is `ratio_from_hook_alone`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "benchmarks/mcp_bench_work.hpp"
#include "runner/src/bots/permissions/permission_hook.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"
#include "runner/src/plugins/mcp/server_connection.hpp"
#include "runner/src/plugins/mcp_tools/call_mcp_tool.hpp"
#include "runner/src/plugins/mcp_tools/mcp_tool.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_host.hpp"
#include "runner/tests/support/live_mcp_app.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace {

using namespace zelto;

constexpr int kRound = 100;
constexpr int kRounds = 100;
constexpr int kAloneRound = 1000;
constexpr std::size_t kListed = 500;
constexpr std::string_view kScriptName = "many__lookup";

struct Setup {
  testing::LiveMcpApp live;
  std::shared_ptr<mcp_tools::ScriptToolHost> host;
  std::shared_ptr<const mcp_tools::McpTool> tool;
  roster::Bot bot = testing::AppFixture::sample_bot("b1");

  Setup() {
    plugins::StdioServer server;
    server.command = "/usr/bin/node";
    server.args = {(bench::checkout() / "benchmarks" / "many_tools_server.cjs").string()};
    server.env = {{"NODE_PATH", bench::node_modules().string()}};
    plugins::Installed plugin = testing::installed_plugin("many", {{"main", server}});
    plugin.manifest.name = "Many";
    installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) { state.installed.push_back(plugin); });
    auto connected = live.runtime().block_on(as_task(mcp::connect_plugin_server(live.shared_app(), "many", "main")));
    if (!connected.ok() || mcp::connection_tools(**connected).size() != kListed) std::abort();
    host = std::make_shared<mcp_tools::ScriptToolHost>(live.shared_app(), std::vector<std::shared_ptr<const agent::Tool>>{},
                                                 std::vector<mcp_tools::NamespaceEntry>{});
    mcp_tools::register_server_tools(*host, plugin, "main", std::nullopt, mcp::connection_tools(**connected), false);
    tool = mcp_tools::find_mcp_tool_entry(*host, kScriptName);
    if (!tool) std::abort();
  }
};

Setup& setup() {
  static Setup shared;
  return shared;
}

json::Value lookup_arguments() { return json::Value(json::Object{{"field_0", json::Value("first")}}); }

// What a turn hands the hook for one call.
permissions::ToolCallCheck check_of(Setup& s) {
  permissions::ToolCallCheck call;
  call.app = s.live.shared_app();
  call.call_id = "call-1";
  call.tool_name = std::string(kScriptName);
  call.arguments = lookup_arguments();
  call.chat_id = "c1";
  call.bot = s.bot;
  call.working_folder = s.live.f.home();
  call.find_mcp_tool = permissions::script_tool_lookup(s.host);
  return call;
}

enum class Side { bare, hooked, hook_alone };

Task<void> calls(Setup& s, Side side, int count) {
  for (int i = 0; i < count; ++i) {
    if (side != Side::bare) {
      Task<permissions::ToolCallVerdict> checking = permissions::request_tool_permission(check_of(s));
      const permissions::ToolCallVerdict verdict = co_await std::move(checking);
      if (!verdict.proceeds()) std::abort();
    }
    if (side == Side::hook_alone) continue;
    json::Value arguments = lookup_arguments();
    CancellationToken never;
    auto output = co_await mcp_tools::call_mcp_tool(*s.tool, std::move(arguments), std::move(never));
    if (!output.ok()) std::abort();
  }
}

double round_seconds(Setup& s, Side side, int count = kRound) {
  const auto start = std::chrono::steady_clock::now();
  s.live.runtime().block_on(calls(s, side, count));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return (values[(values.size() - 1) / 2] + values[values.size() / 2]) / 2;
}

void BM_ReadOnlyToolCallHookedAndBare(benchmark::State& state) {
  Setup& s = setup();
  double bare = 0, hooked = 0, alone = 0;
  std::vector<double> ratios, alone_ratios;
  int round = 0;
  for (auto _ : state) {
    double bare_round = 0, hooked_round = 0;
    if (round++ % 2 == 0) {
      bare_round = round_seconds(s, Side::bare);
      hooked_round = round_seconds(s, Side::hooked);
    } else {
      hooked_round = round_seconds(s, Side::hooked);
      bare_round = round_seconds(s, Side::bare);
    }
    const double alone_round = round_seconds(s, Side::hook_alone, kAloneRound);
    bare += bare_round;
    hooked += hooked_round;
    alone += alone_round;
    ratios.push_back(hooked_round / bare_round);
    alone_ratios.push_back((bare_round / kRound + alone_round / kAloneRound) / (bare_round / kRound));
    state.SetIterationTime(hooked_round);
  }
  const double calls_per_side = static_cast<double>(state.iterations()) * kRound;
  state.counters["bare_us_per_call"] = bare / calls_per_side * 1e6;
  state.counters["hooked_us_per_call"] = hooked / calls_per_side * 1e6;
  state.counters["ratio"] = median(ratios);
  // The hook alone costs no round trip to the server, so its time hardly
  // depends on the machine's load: bare plus it, over bare.
  state.counters["hook_alone_us_per_call"] = alone / (static_cast<double>(state.iterations()) * kAloneRound) * 1e6;
  state.counters["ratio_from_hook_alone"] = median(alone_ratios);
  state.SetItemsProcessed(static_cast<std::int64_t>(calls_per_side));
}

BENCHMARK(BM_ReadOnlyToolCallHookedAndBare)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::filesystem::exists(bench::node_modules() / "@modelcontextprotocol/sdk")) {
    std::fprintf(stderr, "%s is missing: run tools/setup.sh\n", bench::node_modules().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
