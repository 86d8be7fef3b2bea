/*
 * Builds and tears down the App's plugin host room and gives access to its services. The accessors
 * go through the const room yet return mutable references, because constness of a unique_ptr does
 * not extend to what it points to. They dereference without a check, so the room must have been
 * given a non-null service.
 */
#include "runner/src/state/plugin_host/plugin_host_room.hpp"

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"

namespace zelto::plugin_host {

// Members are destroyed in reverse order of declaration, so mcp_host goes before plugins, and the
// room's share of plugin_state is released last.
PluginHostRoom::PluginHostRoom(std::shared_ptr<Guarded<installed::PluginState>> plugin_state,
                               std::unique_ptr<PluginsService> plugins, std::unique_ptr<CatalogSource> catalog,
                               std::unique_ptr<MarketplaceSource> marketplace, std::unique_ptr<McpHost> mcp_host)
    : plugin_state(std::move(plugin_state)),
      plugins(std::move(plugins)),
      catalog(std::move(catalog)),
      marketplace(std::move(marketplace)),
      mcp_host(std::move(mcp_host)) {}

// Defined here because the header only forward-declares the services, and unique_ptr needs the
// complete types to delete them.
PluginHostRoom::~PluginHostRoom() = default;

McpHost& mcp_host(const app::App& app) { return *plugin_host::room(app).mcp_host; }

PluginsService& plugins_service(const app::App& app) { return *plugin_host::room(app).plugins; }

CatalogSource& catalog_source(const app::App& app) { return *plugin_host::room(app).catalog; }

MarketplaceSource& marketplace_source(const app::App& app) { return *plugin_host::room(app).marketplace; }

PluginHostRoom& room(app::App& app) { return app.plugin_host; }
const PluginHostRoom& room(const app::App& app) { return app.plugin_host; }

}  // namespace zelto::plugin_host
