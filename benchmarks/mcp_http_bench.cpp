// Our streamable-HTTP transport beside the MCP SDK's own Client and
// StreamableHTTPClientTransport (benchmarks/mcp_http_vs_sdk.cjs), both
// against one reference server server-everything on 127.0.0.1 from the
// dependency cache (tools/setup.sh): the work of mcp_bench_work.hpp, a
// connect being initialize, initialized and tools/list. Prints both sides
// and the ratios of one run.
#include "base/src/base/async/runtime.hpp"
#include "benchmarks/mcp_bench_work.hpp"
#include "runner/src/plugins/mcp/http_transport.hpp"
#include "runner/tests/support/local_server_process.hpp"

namespace {

using namespace zelto;

Task<std::shared_ptr<mcp::McpClient>> connect(std::shared_ptr<http::HttpClient> http, std::string url) {
  mcp::HttpTransportSettings settings{std::move(url), {}, nullptr, std::nullopt, std::chrono::seconds(1)};
  auto transport = co_await mcp::http_transport(std::move(http), std::move(settings));
  Task<std::shared_ptr<mcp::McpClient>> ready = bench::ready_client(std::move(transport));
  co_return co_await std::move(ready);
}

}  // namespace

int main() {
  testing::LocalServerProcess server(
      "/usr/bin/env", {"node", (bench::checkout() / "runner/tests/plugins/mcp/outside/everything_http_server.cjs").string()},
      {{"NODE_PATH", bench::node_modules().string()}});
  if (server.port() == 0) {
    std::fprintf(stderr, "server-everything did not start: run tools/setup.sh\n");
    return 1;
  }
  const std::string url = server.url("/mcp");
  auto http = http::HttpClient::create();
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  const bench::Times our = runtime.block_on(bench::measure([&] { return connect(http, url); }));
  const bench::Times sdk = bench::peer("mcp_http_vs_sdk.cjs", url);
  bench::print_side_by_side("connect (median of 20)", our, sdk);
  return 0;
}
