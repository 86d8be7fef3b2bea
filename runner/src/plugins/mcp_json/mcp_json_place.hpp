// Where the mcp.json operations reach the running Runner: the App (home,
// the MCP host, the roster's auto-review settings, publication and
// events), the plugin state behind its lock with the protector of its
// secrets, and what the operations keep for the life of the process.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/guarded.hpp"
#include "runner/src/plugins/plugin_store.hpp"
#include "runner/src/secrets/data_protector.hpp"

namespace zelto::app {
class App;
}

namespace zelto::plugins::mcp_json {

inline constexpr std::string_view mcp_json_log_target = "zelto::plugins::mcp_json::runner";

struct McpJsonRuntime {
  // Held by every edit from reading mcp.json to the end of its rebuild, and
  // by a reload, so that two edits at once keep each other's change.
  AsyncMutex edit_lock;
  // Set once by start_mcp_json_runner (serve only); a one-shot process that
  // edits mcp.json fetches no catalogs.
  std::atomic<bool> runner_started{false};
  // Starts, in the background, the tool-catalog fetch of a plugin that is
  // ready and has no saved catalog; does nothing otherwise. Empty while no
  // MCP client is bound.
  std::function<void(std::string_view plugin_id)> start_tool_catalog_fetch;
};

struct McpJsonPlace {
  app::App& app;
  Guarded<PluginState>& plugins;
  secrets::DataProtector& protector;
  McpJsonRuntime& runtime;
};

}  // namespace zelto::plugins::mcp_json
