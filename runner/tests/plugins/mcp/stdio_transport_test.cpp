// The stdio transport's end: closing it wakes a receive that waits on a
// server that says nothing, whichever thread closes it and whenever.
#include "runner/src/plugins/mcp/stdio_transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/process/child_process.hpp"
#include "base/tests/support/shared_runtime.hpp"

namespace zelto::mcp {
namespace {

using testing::shared_runtime;

// A server that reads nothing and writes nothing until it is ended.
std::unique_ptr<McpTransport> silent_server() {
  process::SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"60"};
  options.environment = process::Environment::inherited();
  options.stdin_mode = process::StdinMode::pipe;
  auto child = shared_runtime().block_on(process::spawn(std::move(options)));
  if (!child) {
    ADD_FAILURE() << child.error().message();
    return nullptr;
  }
  return shared_runtime().block_on(stdio_transport(std::move(*child)));
}

// The receive's answer, or nullopt when it is still waiting after 10 s.
std::optional<McpResult<std::string>> answer_within_limit(JoinHandle<McpResult<std::string>>& receiving) {
  auto raced = shared_runtime().block_on(race(receiving.join(), sleep_for(std::chrono::seconds(10))));
  if (raced.index() != 0) return std::nullopt;
  return std::move(std::get<0>(raced));
}

TEST(StdioTransport, ClosingEndsAReceiveThatWaitsForASilentServer) {
  // Closed from outside the runtime while the receive waits, from a task of
  // the runtime, and before the receive has started its wait.
  enum class Closer { other_thread, runtime_task, before_the_wait };
  for (const Closer closer : {Closer::other_thread, Closer::runtime_task, Closer::before_the_wait}) {
    SCOPED_TRACE(static_cast<int>(closer));
    std::unique_ptr<McpTransport> transport = silent_server();
    ASSERT_TRUE(transport);
    if (closer == Closer::before_the_wait) transport->close();
    auto receiving = spawn(shared_runtime().executor(), transport->receive());
    if (closer != Closer::before_the_wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (closer == Closer::other_thread) transport->close();
    if (closer == Closer::runtime_task) {
      McpTransport* target = transport.get();
      auto close_it = [target]() -> Task<void> {
        target->close();
        co_return;
      };
      shared_runtime().block_on(close_it());
    }
    std::optional<McpResult<std::string>> answer = answer_within_limit(receiving);
    ASSERT_TRUE(answer) << "the receive still waits after the close";
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error().kind, McpErrorKind::closed);
    // Later sends and receives fail at once.
    EXPECT_TRUE(shared_runtime().block_on(transport->send("{}")).has_value());
    auto again = spawn(shared_runtime().executor(), transport->receive());
    std::optional<McpResult<std::string>> after = answer_within_limit(again);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->ok());
  }
}

}  // namespace
}  // namespace zelto::mcp
