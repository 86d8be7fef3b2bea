// Our MCP client beside the MCP SDK's own Client (benchmarks/
// mcp_client_vs_sdk.cjs), both against the reference server
// server-everything over stdio from the dependency cache (tools/setup.sh):
// the median of 20 cold connects (spawn, initialize, tools/list; each
// after the previous server has exited, as the SDK's close() waits), 10,000
// sequential echo calls and the median of 100 bursts of 100 concurrent ones
// on one connection. Prints both sides and the ratios of one run.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/process/child_process.hpp"
#include "base/src/process/pidfd.hpp"
#include "benchmarks/mcp_bench_work.hpp"
#include "runner/src/plugins/mcp/stdio_transport.hpp"

namespace {

using namespace zelto;

std::string server_script() {
  return (bench::node_modules() / "@modelcontextprotocol/server-everything/dist/index.js").string();
}

// The last server started, to wait for its exit once its client is gone.
struct LastServer {
  process::UniqueFd pidfd;
};

Task<void> wait_for_exit(LastServer& last) {
  if (last.pidfd.get() < 0) co_return;
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor exited(executor, last.pidfd.release());
  auto wait = exited.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                boost::asio::as_tuple(boost::asio::use_awaitable));
  co_await race(std::move(wait), sleep_for(std::chrono::seconds(5)));
}

Task<std::shared_ptr<mcp::McpClient>> connect(LastServer& last) {
  process::SpawnOptions options;
  options.program = "/usr/bin/node";
  options.args = {server_script(), "stdio"};
  options.environment = process::Environment::inherited();
  options.stdin_mode = process::StdinMode::pipe;
  auto child = co_await process::spawn(std::move(options));
  if (!child) std::abort();
  last.pidfd = process::UniqueFd(process::open_pidfd(child->pid()));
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
  LastServer last;
  const bench::Times our =
      runtime.block_on(bench::measure([&] { return connect(last); }, [&] { return wait_for_exit(last); }));
  const bench::Times sdk = bench::peer("mcp_client_vs_sdk.cjs", "/usr/bin/node " + server_script() + " stdio");
  bench::print_side_by_side("cold connect (median of 20)", our, sdk);
  return 0;
}
