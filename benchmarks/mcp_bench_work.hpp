// The work both MCP client benchmarks time, on one transport and beside the
// SDK's client on the same server: the median of 20 connects, 10,000
// sequential echo calls and the median of 100 bursts of 100 concurrent ones
// on one connection, with the processor time the client's process spent on
// the calls (the peer's wall time moves with the load; this moves less).
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/plugins/mcp/connect_server.hpp"
#include "runner/src/plugins/mcp/mcp_client.hpp"

namespace zelto::bench {

using Millis = std::chrono::duration<double, std::milli>;

inline constexpr int kConnects = 20;
inline constexpr int kSequential = 10000;
inline constexpr int kConcurrent = 100;
// A burst of concurrent calls lasts milliseconds and a loaded machine
// spreads single bursts by 2x: the median of 20 still moved by a quarter
// between runs, that of 100 takes a second and holds steadier.
inline constexpr int kBursts = 100;

struct Times {
  double connect_ms = 0, sequential_ms = 0, concurrent_ms = 0;
  // User and system time of the client's process over the sequential calls
  // and over all the bursts.
  double sequential_cpu_ms = 0, concurrent_cpu_ms = 0;
};

// User and system time of this process so far, all its threads.
inline double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

inline std::filesystem::path node_modules() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".cache/zelto-deps/mcp-servers/node_modules";
}

// The build folder lies in the checkout: build/benchmarks/this program.
inline std::filesystem::path checkout() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
}

// A client over `transport` that has shaken hands and listed the tools,
// as a connect of ours does.
inline Task<std::shared_ptr<mcp::McpClient>> ready_client(std::unique_ptr<mcp::McpTransport> transport) {
  mcp::ClientInfo info = mcp::zelto_client_info();
  mcp::NotificationHandler ignored;
  auto client = co_await mcp::McpClient::connect(std::move(transport), std::move(info), std::move(ignored));
  if (!client) std::abort();
  auto tools = co_await mcp::list_server_tools(**client);
  if (!tools) std::abort();
  co_return *client;
}

inline json::Value echo_arguments() { return json::Value(json::Object{{"message", json::Value("ping")}}); }

// `connect` gives a client that has listed its tools; it aborts on failure.
using Connect = std::function<Task<std::shared_ptr<mcp::McpClient>>()>;
// Waits, untimed, until what a dropped client leaves behind has ended (a
// server process), as the SDK's close() does before the next connect.
using Settle = std::function<Task<void>()>;

inline Task<Times> measure(Connect connect, Settle settle = {}) {
  auto executor = co_await boost::asio::this_coro::executor;
  Times times;
  std::vector<double> connects;
  for (int i = 0; i < kConnects; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto client = co_await connect();
    connects.push_back(Millis(std::chrono::steady_clock::now() - start).count());
    client.reset();
    if (settle) co_await settle();
  }
  std::sort(connects.begin(), connects.end());
  times.connect_ms = connects[connects.size() / 2];
  auto client = co_await connect();
  double cpu_start = process_cpu_ms();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSequential; ++i) {
    const std::string echo = "echo";
    json::Value arguments = echo_arguments();
    auto answer = co_await client->call_tool(echo, std::move(arguments));
    if (!answer) std::abort();
  }
  times.sequential_ms = Millis(std::chrono::steady_clock::now() - start).count();
  times.sequential_cpu_ms = process_cpu_ms() - cpu_start;
  cpu_start = process_cpu_ms();
  std::vector<double> bursts;
  for (int burst = 0; burst < kBursts; ++burst) {
    start = std::chrono::steady_clock::now();
    std::vector<JoinHandle<mcp::McpResult<json::Value>>> calls;
    for (int i = 0; i < kConcurrent; ++i) calls.push_back(spawn(executor, client->call_tool("echo", echo_arguments())));
    for (auto& call : calls)
      if (!(co_await call.join())) std::abort();
    bursts.push_back(Millis(std::chrono::steady_clock::now() - start).count());
  }
  times.concurrent_cpu_ms = process_cpu_ms() - cpu_start;
  std::sort(bursts.begin(), bursts.end());
  times.concurrent_ms = bursts[bursts.size() / 2];
  co_return times;
}

// Runs the peer script of benchmarks/ with the counts and `arguments`, and
// reads its line of JSON.
inline Times peer(const std::string& script, const std::string& arguments) {
  const std::string command = "NODE_PATH=" + node_modules().string() + " node " +
                              (checkout() / "benchmarks" / script).string() + " " + std::to_string(kConnects) + " " +
                              std::to_string(kSequential) + " " + std::to_string(kConcurrent) + " " +
                              std::to_string(kBursts) + " " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  Times times;
  if (pipe == nullptr ||
      std::fscanf(pipe,
                  "{\"connect_ms\":%lf,\"sequential_ms\":%lf,\"concurrent_ms\":%lf,\"sequential_cpu_ms\":%lf,"
                  "\"concurrent_cpu_ms\":%lf}",
                  &times.connect_ms, &times.sequential_ms, &times.concurrent_ms, &times.sequential_cpu_ms,
                  &times.concurrent_cpu_ms) != 5)
    std::abort();
  ::pclose(pipe);
  return times;
}

// The client processes' user and system time beside each other.
inline void print_processor_times(const Times& our, const Times& sdk) {
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "processor time, sequential calls", our.sequential_cpu_ms,
              sdk.sequential_cpu_ms, our.sequential_cpu_ms / sdk.sequential_cpu_ms);
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "processor time, all the bursts", our.concurrent_cpu_ms,
              sdk.concurrent_cpu_ms, our.concurrent_cpu_ms / sdk.concurrent_cpu_ms);
}

inline void print_side_by_side(const char* connect_label, const Times& our, const Times& sdk) {
  std::printf("%-34s %10s %10s %7s\n", "", "ours ms", "SDK ms", "ratio");
  std::printf("%-34s %10.1f %10.1f %7.2f\n", connect_label, our.connect_ms, sdk.connect_ms,
              our.connect_ms / sdk.connect_ms);
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "10,000 sequential echo calls", our.sequential_ms, sdk.sequential_ms,
              our.sequential_ms / sdk.sequential_ms);
  std::printf("%-34s %10.1f %10.1f %7.2f\n", "100 concurrent echo calls (median)", our.concurrent_ms, sdk.concurrent_ms,
              our.concurrent_ms / sdk.concurrent_ms);
  print_processor_times(our, sdk);
}

}  // namespace zelto::bench
