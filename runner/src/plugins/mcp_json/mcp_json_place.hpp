// Where the mcp.json operations reach the running Runner: the data folder,
// what they need of the App (app_mcp_json.hpp), the plugin state behind
// its lock with the protector of its secrets, and what the operations keep
// for the life of the process.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/guarded.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"
#include "runner/src/state/secrets/data_protector.hpp"

namespace zelto::mcp_json {

inline constexpr std::string_view mcp_json_log_target = "zelto::plugins::mcp_json::runner";

// What the operations need of the Runner around the plugin state; the App
// binds it (app_mcp_json.hpp). None of these is called with the
// plugin lock held.
class McpJsonHost {
 public:
  virtual ~McpJsonHost() = default;
  // Drops the plugin's cached connections and raises its generation.
  virtual void invalidate_plugin_connections(std::string_view plugin_id) = 0;
  virtual roster::AutoReview auto_review_settings() = 0;
  // Stores the settings and publishes the roster change.
  virtual Status set_auto_review(roster::AutoReview settings) = 0;
  // Publishes this Device's machine blob (its plugins' statuses) and
  // broadcasts roster.changed to local clients.
  virtual void announce_plugins_changed() = 0;
};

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
  std::filesystem::path home;
  McpJsonHost& host;
  Guarded<installed::PluginState>& plugins;
  secrets::DataProtector& protector;
  McpJsonRuntime& runtime;
};

}  // namespace zelto::mcp_json
