// A stdio server's standard error as the Runner reads it with DEBUG off
// (every line looked at, the last ones kept for a failure's text): a child
// writing 100 MB of lines, beside `wc -l` reading the same stream from the
// same writer, in one run. Prints both times, the ratio and how far the
// reader's peak resident memory rose. Target: <= 3x, with flat memory.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "benchmarks/support/process_memory.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/process/child_process.hpp"
#include "runner/src/plugins/mcp/stderr_tail.hpp"

namespace {

using namespace zelto;
using Millis = std::chrono::duration<double, std::milli>;

// 100 MB of 80-byte lines.
const std::string kWriter =
    "yes 'a line a chatty server writes to its standard error, with a number: 0123456789' | head -c 100000000";

Task<double> read_stderr_ms() {
  process::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", kWriter + " >&2"};
  options.environment = process::Environment::inherited();
  auto child = co_await process::spawn(std::move(options));
  if (!child) std::abort();
  const auto start = std::chrono::steady_clock::now();
  auto tail = std::make_shared<mcp::StderrTail>();
  std::string plugin = "bench";
  co_await mcp::read_server_stderr(std::move(child->stderr_pipe()), std::move(plugin), tail);
  const double ms = Millis(std::chrono::steady_clock::now() - start).count();
  (void)co_await child->wait();
  if (tail->lines().size() != mcp::kStderrTailLines) std::abort();
  co_return ms;
}

double wc_ms() {
  const std::string command = kWriter + " | wc -l";
  const auto start = std::chrono::steady_clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  long lines = 0;
  if (pipe == nullptr || std::fscanf(pipe, "%ld", &lines) != 1) std::abort();
  ::pclose(pipe);
  return Millis(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  (void)runtime.block_on(read_stderr_ms());  // warms the page cache and the pools
  const long before = bench::status_kib("VmHWM");
  const double ours = runtime.block_on(read_stderr_ms());
  const long grown = bench::status_kib("VmHWM") - before;
  const double peer = wc_ms();
  std::printf("%-36s %10s %10s %7s\n", "", "ours ms", "wc -l ms", "ratio");
  std::printf("%-36s %10.1f %10.1f %7.2f\n", "100 MB of stderr lines, DEBUG off", ours, peer, ours / peer);
  std::printf("peak resident memory rose by %ld KiB while reading\n", grown);
  return 0;
}
