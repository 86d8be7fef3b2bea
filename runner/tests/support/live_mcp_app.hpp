// An App with the real plugin state and the real MCP connection registry,
// for the tests that connect servers through it: mcp.json written and read
// again, the scripted MCP server as an mcp.json entry, a gate that holds a
// server's handshake until the test releases it, the file where servers
// note their starts, and the status override of a plugin.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/ready_or_task.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::testing {

// The task's outcome in an optional, so that a task whose value has no
// empty form can run under spawn() and be joined.
template <class T>
Task<std::optional<T>> optional_outcome(Task<T> task) {
  co_return co_await std::move(task);
}
template <class T, class Ready>
Task<std::optional<T>> optional_outcome(ReadyOrTask<T, Ready> value) {
  return optional_outcome(Task<T>(std::move(value)));
}

class LiveMcpApp {
 public:
  // `port`: where this App's clients look for a serve.
  explicit LiveMcpApp(std::uint16_t port = 4862);

  app::App& app() { return f.app(); }
  std::shared_ptr<app::App> shared_app() { return f.shared_app(); }

  // Writes mcp.json and has the App read it again.
  void write_mcp_json(const std::string& text);
  // {"command": python3, "args": [script, modes], "env": {MCP_STARTS, …}}
  // as JSON text, for the servers object of mcp.json.
  std::string scripted_entry(const std::string& modes, const std::vector<std::pair<std::string, std::string>>& env = {});
  // The same entry, its initialize answer held until release_gate().
  std::string held_entry(const std::string& modes = "");
  // Lets one held server answer; blocks until it waits at the gate.
  void release_gate();

  // The modes of every server start so far, one per line.
  std::vector<std::string> starts() const;
  // The plugin's status override.
  std::optional<installed::StatusOverride> status_override(const std::string& plugin_id);
  // The id mcp.json gives the server of that name.
  std::string server_id(const std::string& name);

  // Waits (in real time) until `done` holds; false after `limit`.
  static bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20));

  Runtime& runtime() { return runtime_; }

 private:
  // Made before the App and so ended after it: the App's server connections
  // hold strands of this runtime's context until they end.
  Runtime runtime_{Runtime::Options{.worker_threads = 2}};

 public:
  AppFixture f{AppFixture::Unopened{}};

 private:
  std::filesystem::path starts_file() const { return f.home() / "starts.txt"; }
  std::filesystem::path gate() const { return f.home() / "gate.fifo"; }
};

}  // namespace zelto::testing
