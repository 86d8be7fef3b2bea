// Our streamable-HTTP transport beside the MCP SDK's own Client and
// StreamableHTTPClientTransport (benchmarks/mcp_http_vs_sdk.cjs), both
// against one reference server server-everything on 127.0.0.1 from the
// dependency cache (tools/setup.sh): the median of 20 connects
// (initialize, initialized, tools/list), 10,000 sequential echo calls and
// 100 concurrent ones on one connection. Prints both sides and the ratios
// of one run.
#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "runner/src/mcp/connect_server.hpp"
#include "runner/src/mcp/http_transport.hpp"
#include "runner/tests/support/local_server_process.hpp"

namespace {

using namespace zelto;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kConnects = 20;
constexpr int kSequential = 10000;
constexpr int kConcurrent = 100;

std::filesystem::path node_modules() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".cache/zelto-deps/mcp-servers/node_modules";
}

// The build folder lies in the checkout: build/benchmarks/this program.
std::filesystem::path checkout() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
}

Task<std::shared_ptr<mcp::McpClient>> connect(std::shared_ptr<http::HttpClient> http, std::string url) {
  mcp::HttpTransportSettings settings{std::move(url), {}, nullptr, std::nullopt, std::chrono::seconds(1)};
  auto transport = co_await mcp::http_transport(std::move(http), std::move(settings));
  mcp::ClientInfo info = mcp::zelto_client_info();
  mcp::NotificationHandler ignored;
  auto client = co_await mcp::McpClient::connect(std::move(transport), std::move(info), std::move(ignored));
  if (!client) std::abort();
  auto tools = co_await mcp::list_server_tools(**client);
  if (!tools) std::abort();
  co_return *client;
}

json::Value echo_arguments() { return json::Value(json::Object{{"message", json::Value("ping")}}); }

struct Times {
  double connect_ms = 0, sequential_ms = 0, concurrent_ms = 0;
};

Task<Times> ours(std::string url) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto http = http::HttpClient::create();
  Times times;
  std::vector<double> connects;
  for (int i = 0; i < kConnects; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto client = co_await connect(http, url);
    connects.push_back(Millis(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(connects.begin(), connects.end());
  times.connect_ms = connects[connects.size() / 2];
  auto client = co_await connect(http, url);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSequential; ++i) {
    const std::string echo = "echo";
    json::Value arguments = echo_arguments();
    auto answer = co_await client->call_tool(echo, std::move(arguments));
    if (!answer) std::abort();
  }
  times.sequential_ms = Millis(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  std::vector<JoinHandle<mcp::McpResult<json::Value>>> calls;
  for (int i = 0; i < kConcurrent; ++i) calls.push_back(spawn(executor, client->call_tool("echo", echo_arguments())));
  for (auto& call : calls)
    if (!(co_await call.join())) std::abort();
  times.concurrent_ms = Millis(std::chrono::steady_clock::now() - start).count();
  co_return times;
}

Times peer(const std::string& url) {
  const std::string command = "NODE_PATH=" + node_modules().string() + " node " +
                              (checkout() / "benchmarks" / "mcp_http_vs_sdk.cjs").string() + " " +
                              std::to_string(kConnects) + " " + std::to_string(kSequential) + " " +
                              std::to_string(kConcurrent) + " " + url;
  FILE* pipe = ::popen(command.c_str(), "r");
  Times times;
  if (pipe == nullptr ||
      std::fscanf(pipe, "{\"connect_ms\":%lf,\"sequential_ms\":%lf,\"concurrent_ms\":%lf}", &times.connect_ms,
                  &times.sequential_ms, &times.concurrent_ms) != 3)
    std::abort();
  ::pclose(pipe);
  return times;
}

}  // namespace

int main() {
  testing::LocalServerProcess server("/usr/bin/env",
                                     {"node", (checkout() / "runner/tests/mcp/outside/everything_http_server.cjs").string()},
                                     {{"NODE_PATH", node_modules().string()}});
  if (server.port() == 0) {
    std::fprintf(stderr, "server-everything did not start: run tools/setup.sh\n");
    return 1;
  }
  const std::string url = server.url("/mcp");
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  const Times our = runtime.block_on(ours(url));
  const Times sdk = peer(url);
  std::printf("%-34s %10s %10s %7s\n", "", "ours ms", "SDK ms", "ratio");
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "connect (median of 20)", our.connect_ms, sdk.connect_ms,
              our.connect_ms / sdk.connect_ms);
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "10,000 sequential echo calls", our.sequential_ms, sdk.sequential_ms,
              our.sequential_ms / sdk.sequential_ms);
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "100 concurrent echo calls", our.concurrent_ms, sdk.concurrent_ms,
              our.concurrent_ms / sdk.concurrent_ms);
  return 0;
}
