// The plugin host's share of the App: the plugins' state under the plugin
// lock, the services that run plugins and MCP servers and keep the model
// catalog and marketplace index, and when a turn last asked for a newer
// catalog or index.
//
// The plugin lock is taken last: nothing else is taken while it is held.
// It is held only for short steps (installed.json and the plugins'
// secrets.json are written under it); events, publication and connection
// changes follow its release.
#pragma once

#include <memory>
#include <optional>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/guarded.hpp"

namespace zelto::installed {
struct PluginState;
}

namespace zelto::app {
class App;
}

namespace zelto::plugin_host {

class PluginsService;
class CatalogSource;
class MarketplaceSource;
class McpHost;

struct PluginHostRoom {
  PluginHostRoom(std::shared_ptr<Guarded<installed::PluginState>> plugin_state, std::unique_ptr<PluginsService> plugins,
                 std::unique_ptr<CatalogSource> catalog, std::unique_ptr<MarketplaceSource> marketplace,
                 std::unique_ptr<McpHost> mcp_host);
  ~PluginHostRoom();

  // Installed plugins, their secrets, status overrides and prompts: the
  // plugin lock. Made by the plugin loader the App was opened with, which
  // knows the state's type; never null.
  const std::shared_ptr<Guarded<installed::PluginState>> plugin_state;
  const std::unique_ptr<PluginsService> plugins;
  const std::unique_ptr<CatalogSource> catalog;
  const std::unique_ptr<MarketplaceSource> marketplace;
  const std::unique_ptr<McpHost> mcp_host;
  // When a turn last asked for a newer model catalog because its bot's
  // model was missing from it (steady time; none yet).
  Guarded<std::optional<Clock::TimePoint>> last_catalog_check;
  // When a bot tool that found no plugin last forced a marketplace refresh
  // (steady time; none yet).
  Guarded<std::optional<Clock::TimePoint>> last_marketplace_tool_refresh;
};

// The App's plugin host room, for a file that touches it and little else of the
// App: it need not include app.hpp.
PluginHostRoom& room(app::App& app);
const PluginHostRoom& room(const app::App& app);

}  // namespace zelto::plugin_host
