// A bot's MCP tool call (call_mcp_tool: the connection from the registry,
// tools/call under the tool's limit and a stop, rendering) against
// server-everything over stdio, beside the MCP SDK's own Client doing the
// same calls on the same server (benchmarks/mcp_client_vs_sdk.cjs): 10,000
// sequential echo calls and the median of 100 bursts of 100 concurrent ones
// on one connection (the first burst printed apart), and call_mcp_tool
// beside the bare client's call_tool in alternating rounds and alternating
// bursts. Then the rendering of 1,000 and of 100,000 text blocks of 1 KB, whose time per block should
// stay flat once the text budget is spent, with the peak RSS. Prints both
// sides and the ratios of one run.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "base/src/base/async/spawn.hpp"
#include "benchmarks/mcp_bench_work.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"
#include "runner/src/plugins/mcp/connect_server.hpp"
#include "runner/src/plugins/mcp_tools/call_mcp_tool.hpp"
#include "runner/src/plugins/mcp_tools/mcp_tool.hpp"
#include "runner/src/plugins/mcp_tools/result_rendering.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/tests/support/live_mcp_app.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace {

using namespace zelto;

std::string server_script() {
  return (bench::node_modules() / "@modelcontextprotocol/server-everything/dist/index.js").string();
}

constexpr int kRounds = 10;
constexpr int kRoundCalls = 500;

Task<bench::Times> measure_calls(const mcp_tools::McpTool& tool) {
  auto executor = co_await boost::asio::this_coro::executor;
  bench::Times times;
  const double cpu_start = bench::process_cpu_ms();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < bench::kSequential; ++i) {
    json::Value arguments = bench::echo_arguments();
    CancellationToken never;
    auto output = co_await mcp_tools::call_mcp_tool(tool, std::move(arguments), std::move(never));
    if (!output.ok()) std::abort();
  }
  times.sequential_ms = bench::Millis(std::chrono::steady_clock::now() - start).count();
  times.sequential_cpu_ms = bench::process_cpu_ms() - cpu_start;
  auto connection = plugin_host::mcp_host(*tool.app()).get_live_connection(mcp::connection_key(tool.plugin_id(), tool.server_name()));
  // The median of many bursts, as the SDK's side measures them, each one
  // beside a burst of the bare client's calls on the same connection, so
  // that what call_mcp_tool adds under concurrency is measured with the
  // machine's load falling on both alike.
  std::vector<double> bursts, bare_bursts;
  for (int burst = 0; burst < bench::kBursts; ++burst) {
    start = std::chrono::steady_clock::now();
    std::vector<JoinHandle<mcp::McpResult<json::Value>>> bare_calls;
    for (int i = 0; i < bench::kConcurrent; ++i) {
      bare_calls.push_back(spawn(executor, connection->client->call_tool("echo", bench::echo_arguments())));
    }
    for (auto& call : bare_calls)
      if (!(co_await call.join())) std::abort();
    bare_bursts.push_back(bench::Millis(std::chrono::steady_clock::now() - start).count());
    const double burst_cpu_start = bench::process_cpu_ms();
    start = std::chrono::steady_clock::now();
    std::vector<JoinHandle<std::optional<agent::ToolOutput>>> calls;
    for (int i = 0; i < bench::kConcurrent; ++i) {
      calls.push_back(spawn(executor, testing::optional_outcome(mcp_tools::call_mcp_tool(tool, bench::echo_arguments(), {}))));
    }
    for (auto& call : calls) {
      auto output = co_await call.join();
      if (!output || !output->ok()) std::abort();
    }
    bursts.push_back(bench::Millis(std::chrono::steady_clock::now() - start).count());
    times.concurrent_cpu_ms += bench::process_cpu_ms() - burst_cpu_start;
  }
  std::printf("first burst of 100 call_mcp_tool: %.1f ms\n", bursts.front());
  std::sort(bare_bursts.begin(), bare_bursts.end());
  std::sort(bursts.begin(), bursts.end());
  const double bare_burst_ms = bare_bursts[bare_bursts.size() / 2];
  const double tool_burst_ms = bursts[bursts.size() / 2];
  std::printf("100 concurrent, median of %d alternating bursts: bare client %.2f ms, call_mcp_tool %.2f ms, ratio %.2f\n",
              bench::kBursts, bare_burst_ms, tool_burst_ms, tool_burst_ms / bare_burst_ms);
  // What call_mcp_tool adds to the bare client's sequential call, in
  // alternating rounds likewise.
  std::vector<double> bare_rounds, tool_rounds;
  for (int round = 0; round < kRounds; ++round) {
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kRoundCalls; ++i) {
      const std::string echo = "echo";
      json::Value arguments = bench::echo_arguments();
      auto answer = co_await connection->client->call_tool(echo, std::move(arguments));
      if (!answer) std::abort();
    }
    bare_rounds.push_back(bench::Millis(std::chrono::steady_clock::now() - started).count());
    started = std::chrono::steady_clock::now();
    for (int i = 0; i < kRoundCalls; ++i) {
      json::Value arguments = bench::echo_arguments();
      CancellationToken never;
      auto output = co_await mcp_tools::call_mcp_tool(tool, std::move(arguments), std::move(never));
      if (!output.ok()) std::abort();
    }
    tool_rounds.push_back(bench::Millis(std::chrono::steady_clock::now() - started).count());
  }
  std::sort(bare_rounds.begin(), bare_rounds.end());
  std::sort(tool_rounds.begin(), tool_rounds.end());
  const double bare_us = bare_rounds[kRounds / 2] * 1000 / kRoundCalls;
  const double tool_us = tool_rounds[kRounds / 2] * 1000 / kRoundCalls;
  std::printf("per call, median of %d alternating rounds of %d: bare client %.1f us, call_mcp_tool %.1f us, ratio %.2f\n",
              kRounds, kRoundCalls, bare_us, tool_us, tool_us / bare_us);
  times.concurrent_ms = tool_burst_ms;
  co_return times;
}

double render_ns_per_block(std::size_t blocks) {
  json::Array content;
  content.reserve(blocks);
  const std::string kilobyte(1024, 'x');
  for (std::size_t i = 0; i < blocks; ++i) {
    content.emplace_back(json::Object{{"type", json::Value("text")}, {"text", json::Value(kilobyte)}});
  }
  const json::Value result(json::Object{{"content", json::Value(std::move(content))}});
  const auto start = std::chrono::steady_clock::now();
  auto parts = mcp_tools::render_tool_result(result);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (parts.size() != blocks) std::abort();
  return ns / static_cast<double>(blocks);
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  if (!std::filesystem::exists(server_script())) {
    std::fprintf(stderr, "%s is missing: run tools/setup.sh\n", server_script().c_str());
    return 1;
  }
  bench::Times our;
  {
    testing::LiveMcpApp live;
    plugins::StdioServer server;
    server.command = "/usr/bin/node";
    server.args = {server_script(), "stdio"};
    plugins::Installed plugin = testing::installed_plugin("everything", {{"main", server}});
    installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) { state.installed.push_back(plugin); });
    auto tool = mcp_tools::make_server_tool(live.shared_app(), plugin, "main",
                                      json::Value(json::Object{{"name", json::Value("echo")}}), "everything__echo");
    auto connected = live.runtime().block_on(as_task(mcp::connect_plugin_server(live.shared_app(), "everything", "main")));
    if (!connected.ok()) std::abort();
    our = live.runtime().block_on(measure_calls(*tool));
  }
  const bench::Times sdk = bench::peer("mcp_client_vs_sdk.cjs", "/usr/bin/node " + server_script() + " stdio");
  std::printf("%-34s %10s %10s %7s\n", "", "ours ms", "SDK ms", "ratio");
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "10,000 sequential call_mcp_tool", our.sequential_ms, sdk.sequential_ms,
              our.sequential_ms / sdk.sequential_ms);
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "100 concurrent (median of bursts)", our.concurrent_ms, sdk.concurrent_ms,
              our.concurrent_ms / sdk.concurrent_ms);
  bench::print_processor_times(our, sdk);
  const double small = render_ns_per_block(1000);
  const double large = render_ns_per_block(100000);
  std::printf("render_tool_result, 1 KB blocks:   1,000: %.0f ns/block  100,000: %.0f ns/block  ratio %.2f\n", small,
              large, large / small);
  std::printf("peak RSS %ld KiB\n", peak_rss_kib());
  return 0;
}
