// An App on a temporary data folder with the plugin state, the runtime of
// the mcp.json operations and an MCP host that records what it drops.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "runner/src/plugins/mcp_json/mcp_json_place.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::testing {

class RecordingMcpHost final : public app::McpHost {
 public:
  void invalidate_plugin_connections(std::string_view id) override {
    const std::lock_guard lock(mutex_);
    dropped_.emplace_back(id);
  }
  std::vector<std::string> take_dropped() {
    const std::lock_guard lock(mutex_);
    return std::exchange(dropped_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> dropped_;
};

struct McpJsonFixture {
  McpJsonFixture();

  std::filesystem::path mcp_json() const { return f.home() / "mcp.json"; }
  void write_mcp_json(std::string_view text) const;
  std::string read_mcp_json() const;
  // Loads the plugin state from the folder as the App's open does.
  void load_state();
  plugins::mcp_json::McpJsonPlace place() { return {f.app(), plugins, protector, runtime}; }
  std::vector<std::string> take_fetches();

  AppFixture f{AppFixture::Unopened{}};
  RecordingMcpHost* host = nullptr;
  Guarded<plugins::PluginState> plugins;
  secrets::DataProtector protector;
  plugins::mcp_json::McpJsonRuntime runtime;
  Runtime tasks;

 private:
  std::mutex fetch_mutex_;
  std::vector<std::string> fetches_;
};

}  // namespace zelto::testing
