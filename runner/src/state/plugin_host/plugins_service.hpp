// The installed plugins and the servers of mcp.json, as the Runner's state
// and start-up see them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/plugin_status.hpp"

namespace zelto::plugins {
struct Manifest;
}

namespace zelto::mcp_json {
struct McpJsonRuntime;
}

namespace zelto::app {
class App;
}

namespace zelto::plugin_host {

// mcp.json as last read: its server entries in file order, each with a
// problem text when it did not read or something is wrong with it, and the
// file's read error when it could not be read or parsed.
struct McpJsonState {
  struct Entry {
    std::string name;
    std::optional<std::string> problem;

    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::vector<Entry> entries;
  std::optional<std::string> read_error;

  friend bool operator==(const McpJsonState&, const McpJsonState&) = default;
};

class PluginsService {
 public:
  virtual ~PluginsService() = default;

  // Binds the service to its App once open_app has built it.
  virtual void open(app::App& app) = 0;

  // The installed plugins' statuses for this Device's record, in the order
  // of the installed list.
  virtual std::vector<roster::PluginStatus> plugin_statuses() const = 0;

  virtual McpJsonState mcp_json_state() const = 0;

  // Replaces installed plugins' manifests with newer ones of the
  // marketplace index's plugins and restarts the servers affected; gives
  // the ids refreshed. Deals with its own failures.
  virtual std::vector<std::string> refresh_installed_manifests(std::span<const plugins::Manifest> index_plugins) = 0;

  // Starts, in the background, every mcp.json server that is ready, and
  // from then on starts servers added or enabled later at once.
  virtual void start_mcp_json_servers() = 0;

  // What the mcp.json edits and reloads of the process share, kept for the
  // App's life; none from a service that keeps no such thing.
  virtual mcp_json::McpJsonRuntime* mcp_json_runtime() { return nullptr; }
};

// The App's plugins service.
PluginsService& plugins_service(const app::App& app);

}  // namespace zelto::plugin_host
