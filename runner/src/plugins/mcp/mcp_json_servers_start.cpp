/*
 * Fetches missing tool catalogs by connecting a plugin's servers in a detached task. Startup
 * stores a callback that leads to the same check, then starts the mcp.json runner, so both paths
 * share one set of conditions.
 */
#include "runner/src/plugins/mcp/mcp_json_servers_start.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/src/base/async/spawn.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"
#include "runner/src/plugins/mcp_json/change_application.hpp"
#include "runner/src/plugins/mcp_json/server_views.hpp"
#include "runner/src/plugins/mcp_json/app_mcp_json.hpp"

namespace zelto::mcp {

void ensure_catalog_in_background(const std::shared_ptr<app::App>& app, const boost::asio::any_io_executor& executor,
                                  std::string_view plugin_id) {
  if (!executor) return;
  // Only the status is read under the plugin lock; the file check and the spawn need just the
  // resulting bool.
  const bool ready = installed::with_plugin_lock(*app, [&](const installed::PluginState& state) {
    const std::optional<roster::PluginStatus> status = installed::installed_plugin_status(state, plugin_id);
    return status && status->state == roster::plugin_ready;
  });
  if (!ready) return;
  std::error_code ignored;
  // The error_code overload does not throw: a failed look-up counts as "no catalog", and the
  // servers are connected.
  if (std::filesystem::exists(mcp_json::saved_catalog_path(app->home, plugin_id), ignored)) return;
  // The task can outlive the caller's view, so it gets its own copy of the id.
  spawn_detached(executor, connect_all_plugin_servers(app, std::string(plugin_id)));
}

void start_mcp_json_servers(const std::shared_ptr<app::App>& app, boost::asio::any_io_executor executor) {
  mcp_json::AppMcpJson access(*app);
  // Set before the runner starts, so that a fetch asked for during the start finds it. Once the
  // App is gone the callback does nothing.
  access.runtime().start_tool_catalog_fetch = [weak = std::weak_ptr<app::App>(app),
                                               executor = std::move(executor)](std::string_view plugin_id) {
    if (std::shared_ptr<app::App> strong = weak.lock()) ensure_catalog_in_background(strong, executor, plugin_id);
  };
  mcp_json::start_mcp_json_runner(access.place());
}

}  // namespace zelto::mcp
