/*
 * Makes each change in the same order: refuse what cannot be done, change and save the plugin
 * state inside with_plugin_lock, then do the rest with the lock released. The lambdas hand back
 * copies and outcomes, so nothing used after the lock points into the state. An install writes its
 * skill files before the plugin is recorded, an uninstall deletes the folder only after the
 * removal is saved, and a refresh rewrites files once the new manifests are applied.
 */
#include "runner/src/plugins/installed/plugin_installation.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/src/base/log.hpp"
#include "runner/src/plugins/installed/manifest_check.hpp"
#include "runner/src/plugins/installed/mcp_json_link.hpp"
#include "runner/src/plugins/installed/plugin_announcements.hpp"
#include "runner/src/plugins/installed/plugin_changes.hpp"
#include "runner/src/plugins/installed/plugin_files.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/roster/bots.hpp"

namespace zelto::installed {
namespace {

// Drops the auto-review rules pinned to the plugin's tools ("{id}/…"); a
// failed store write is logged, since the plugin is gone either way.
void forget_tool_rules(app::App& app, std::string_view plugin_id) {
  // The slash ends the id: removing "git" drops a rule for "git/push" but keeps one for
  // "github/push".
  const std::string prefix = std::string(plugin_id) + "/";
  roster::AutoReview settings = roster::auto_review_settings(app);
  // Rules that name no tool are kept, whichever plugin goes.
  const auto removed = std::erase_if(settings.rules, [&](const roster::AutoReviewRule& rule) {
    return rule.tool && rule.tool->starts_with(prefix);
  });
  if (removed == 0) return;
  if (Status stored = roster::set_auto_review(app, std::move(settings)); !stored.ok()) {
    log::warn(plugins_log_target, "forgetting a removed plugin's auto-review rules",
              {{"plugin", std::string(plugin_id)}, {"error", stored.error().message()}});
  }
}

}  // namespace

std::string mcp_json_id_taken_text(std::string_view server_name, std::string_view id) {
  return "The MCP server " + std::string(server_name) + " in mcp.json has the id " + std::string(id) +
         ". Rename it there first.";
}

Result<roster::PluginStatus> install_plugin_from_manifest(app::App& app, const plugins::Manifest& manifest,
                                                          std::string_view source) {
  ZELTO_TRY_STATUS(validate_manifest(manifest));
  // Such an entry would be dropped at the next load and could not be
  // removed, since mcp.json does not hold it.
  if (source == mcp_json_source) return fail(std::string(reserved_source_text));
  // Refused before any file is written, so a clash leaves both the folder and the state as they
  // were.
  if (auto holder = mcp_json_holder(app, manifest.id)) return fail(mcp_json_id_taken_text(*holder, manifest.id));
  if (Status written = write_skill_files(app.home, manifest); !written.ok()) {
    return fail(written.error().message());
  }

  // A negative clock reading is recorded as 0.
  const double now = std::max(0.0, app.clock.wall_seconds());
  auto outcome = with_plugin_lock(app, [&](PluginState& state) -> Result<roster::PluginStatus> {
    record_installed_manifest(state, manifest, source, now);
    if (Status saved = save_app_plugin_state(app, state); !saved.ok()) return fail(saved.error().message());
    // Read under the same lock as the change, so no other operation can alter the plugin between
    // recording it and answering its status.
    std::optional<roster::PluginStatus> status = installed_plugin_status(state, manifest.id);
    if (!status) return fail(std::string(installed_but_missing_text));
    return std::move(*status);
  });
  // A failed save goes back to the caller unannounced.
  if (!outcome.ok()) return outcome;
  announce_plugin_change(app, manifest.id, CatalogFetch::start);
  return outcome;
}

Status uninstall_plugin(app::App& app, std::string_view plugin_id) {
  // handle_plugin_request sends such ids to remove_mcp_json_server beforehand; this check covers
  // direct callers and an entry that appeared in the meantime.
  if (mcp_json_holder(app, plugin_id)) return fail(std::string(mcp_json_unread_text));
  // The answer has two levels: no value means no entry had the id and nothing was saved, while a
  // value carries the outcome of the save.
  const std::optional<Status> removed = with_plugin_lock(app, [&](PluginState& state) -> std::optional<Status> {
    if (!forget_installed_plugin(state, plugin_id)) return std::nullopt;
    return save_app_plugin_state(app, state);
  });
  if (!removed) return fail(std::string(unknown_plugin_text));
  // Bots must stop using the plugin even when its removal was not saved.
  plugin_host::mcp_host(app).invalidate_plugin_connections(plugin_id);
  // The folder and the rules stay after a failed save, since the state on disk may still list the
  // plugin and a restart would then bring it back.
  if (!removed->ok()) return fail(removed->error().message());
  remove_plugin_folder(app.home, plugin_id);
  forget_tool_rules(app, plugin_id);
  republish_plugins(app);
  return ok_status();
}

std::vector<std::string> refresh_installed_manifests(app::App& app, std::span<const plugins::Manifest> index_plugins) {
  if (app.serve_running) return {};
  struct Applied {
    MarketplaceRefresh refresh;
    std::vector<plugins::Manifest> manifests;  // of refresh.refreshed, same order
  };
  // The manifests are copied out here because the loops below run without the lock, when the
  // installed list may change.
  Applied applied = with_plugin_lock(app, [&](PluginState& state) {
    Applied out{apply_marketplace_manifests(state, index_plugins), {}};
    if (out.refresh.refreshed.empty()) return out;
    for (const std::string& id : out.refresh.refreshed) {
      // The pointer is used without a null check, which relies on apply_marketplace_manifests
      // naming only ids that are in the installed list.
      out.manifests.push_back(find_installed_plugin(state.installed, id)->manifest);
    }
    // A failed save is only logged: the new manifests stay in memory and are still put to use
    // below.
    if (Status saved = save_app_plugin_state(app, state); !saved.ok()) {
      log::warn(plugins_log_target, "saving refreshed plugin manifests", {{"error", saved.error().message()}});
    }
    return out;
  });
  // Logged ahead of the early return, so a held update shows up even when no manifest was applied.
  for (const std::string& id : applied.refresh.held) {
    log::warn(plugins_log_target, "holding back a marketplace update that changes how a plugin runs",
              {{"plugin", id}});
  }
  if (applied.refresh.refreshed.empty()) return {};
  for (const plugins::Manifest& manifest : applied.manifests) {
    plugin_host::mcp_host(app).invalidate_plugin_connections(manifest.id);
    (void)write_skill_files(app.home, manifest);
    log::info(plugins_log_target, "refreshed the plugin's manifest from the marketplace", {{"plugin", manifest.id}});
  }
  // Once after the loop, so several refreshed plugins cause a single republish.
  republish_plugins(app);
  return std::move(applied.refresh.refreshed);
}

}  // namespace zelto::installed
