/*
 * Answers the other parts of the runner from the App's plugin state: the state is read under its
 * lock and the result is handed back by value. Until open() has set the App pointer, each method
 * here returns an empty result.
 */
#include "runner/src/plugins/installed/installed_plugins.hpp"

#include "runner/src/plugins/installed/plugin_installation.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/mcp_json/doctor_summary.hpp"

namespace zelto::installed {

std::vector<roster::PluginStatus> InstalledPlugins::plugin_statuses() const {
  if (app_ == nullptr) return {};
  return with_plugin_lock(*app_, [](const PluginState& state) {
    std::vector<roster::PluginStatus> statuses;
    statuses.reserve(state.installed.size());
    // The status is worked out from the whole state as well as the entry, so the lock has to span
    // the loop.
    for (const plugins::Installed& entry : state.installed) statuses.push_back(plugin_status(state, entry));
    return statuses;
  });
}

std::vector<std::string> InstalledPlugins::refresh_installed_manifests(std::span<const plugins::Manifest> index_plugins) {
  if (app_ == nullptr) return {};
  return installed::refresh_installed_manifests(*app_, index_plugins);
}

plugin_host::McpJsonState InstalledPlugins::mcp_json_state() const {
  if (app_ == nullptr) return {};
  return app_->plugin_host.plugin_state->with_lock([](const PluginState& state) { return mcp_json::mcp_json_state_of(state); });
}

}  // namespace zelto::installed
