/*
 * Carries a changed server list into the rest of the running system. A reload waits for the edit
 * lock, reads mcp.json on a blocking thread, rebuilds the list under the plugin lock and passes
 * the resulting change to the same apply step that the edits end with. Starting the runner sets a
 * flag which that step checks, so a change applied earlier fetches no tool catalog.
 */
#include "runner/src/plugins/mcp_json/change_application.hpp"

#include <filesystem>
#include <system_error>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/plugins/mcp_json/server_list.hpp"
#include "runner/src/plugins/mcp_json/server_views.hpp"
#include "runner/src/state/data_folder/paths.hpp"

namespace zelto::mcp_json {
namespace {

void forget_connections(McpJsonPlace place, const std::string& id) {
  place.host.invalidate_plugin_connections(id);
  // The host call above stays outside this lock, because the host must not be called with the
  // plugin lock held.
  place.plugins.with_lock([&](installed::PluginState& state) { state.status_overrides.erase(id); });
}

McpJsonChange reload_now(McpJsonPlace place) {
  McpJsonDocument document = read_mcp_json(data_folder::mcp_json_path(place.home));
  McpJsonChange change =
      place.plugins.with_lock([&](installed::PluginState& state) { return load_mcp_json_servers(state, std::move(document)); });
  if (change.flag) {
    log::info(mcp_json_log_target, "read mcp.json again",
              {{"changed", static_cast<std::uint64_t>(change.changed.size())},
               {"gone", static_cast<std::uint64_t>(change.gone.size())}});
  }
  apply_mcp_json_change(place, change);
  return change;
}

}  // namespace

void apply_mcp_json_change(McpJsonPlace place, McpJsonChange change) {
  if (change.empty()) return;
  for (const std::string& id : change.changed) forget_connections(place, id);
  for (const std::string& id : change.gone) forget_connections(place, id);
  // The function is empty while no MCP client is bound, and calling an empty std::function would
  // throw.
  const bool fetch = place.runtime.runner_started.load() && place.runtime.start_tool_catalog_fetch;
  for (const std::string& id : change.changed) {
    std::error_code ignored;
    // Must come before the fetch, which does nothing for a plugin that still has a saved catalog.
    std::filesystem::remove(saved_catalog_path(place.home, id), ignored);
    if (fetch) place.runtime.start_tool_catalog_fetch(id);
  }
  if (change.flag) {
    place.host.announce_plugins_changed();
  }
}

Task<McpJsonChange> reload_mcp_json(McpJsonPlace place) {
  const AsyncMutexGuard edit = co_await place.runtime.edit_lock.lock();
  // The work is a named task: a temporary that owns state must not live in
  // the co_await expression itself.
  Task<McpJsonChange> work = run_blocking([place] { return reload_now(place); });
  co_return co_await std::move(work);
}

void start_mcp_json_runner(McpJsonPlace place) {
  // Set before the ids are collected: a server added after the list is taken then finds the flag
  // set and is fetched by its own change.
  place.runtime.runner_started.store(true);
  const std::vector<std::string> ids = place.plugins.with_lock([](const installed::PluginState& state) {
    std::vector<std::string> found;
    for (const plugins::Installed& record : state.installed) {
      if (record.source == installed::mcp_json_source) found.push_back(record.manifest.id);
    }
    return found;
  });
  if (!place.runtime.start_tool_catalog_fetch) return;
  for (const std::string& id : ids) place.runtime.start_tool_catalog_fetch(id);
}

}  // namespace zelto::mcp_json
