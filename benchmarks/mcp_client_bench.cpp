// Our MCP client beside the MCP SDK's own Client (benchmarks/
// mcp_client_vs_sdk.cjs), both against the reference server
// server-everything over stdio from the dependency cache (tools/setup.sh):
// the median of 20 cold connects (spawn, initialize, tools/list), 10,000
// sequential echo calls and the median of 20 bursts of 100 concurrent ones
// on one connection. Prints both sides and the ratios of one run.
#include "base/src/base/async/runtime.hpp"
#include "base/src/process/child_process.hpp"
#include "benchmarks/mcp_bench_work.hpp"
#include "runner/src/mcp/stdio_transport.hpp"

namespace {

using namespace zelto;

std::string server_script() {
  return (bench::node_modules() / "@modelcontextprotocol/server-everything/dist/index.js").string();
}

Task<std::shared_ptr<mcp::McpClient>> connect() {
  process::SpawnOptions options;
  options.program = "/usr/bin/node";
  options.args = {server_script(), "stdio"};
  options.environment = process::Environment::inherited();
  options.stdin_mode = process::StdinMode::pipe;
  auto child = co_await process::spawn(std::move(options));
  if (!child) std::abort();
  auto transport = co_await mcp::stdio_transport(std::move(*child));
  Task<std::shared_ptr<mcp::McpClient>> ready = bench::ready_client(std::move(transport));
  co_return co_await std::move(ready);
}

}  // namespace

int main() {
  if (!std::filesystem::exists(server_script())) {
    std::fprintf(stderr, "%s is missing: run tools/setup.sh\n", server_script().c_str());
    return 1;
  }
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  const bench::Times our = runtime.block_on(bench::measure([] { return connect(); }));
  const bench::Times sdk = bench::peer("mcp_client_vs_sdk.cjs", "/usr/bin/node " + server_script() + " stdio");
  bench::print_side_by_side("cold connect (median of 20)", our, sdk);
  return 0;
}
