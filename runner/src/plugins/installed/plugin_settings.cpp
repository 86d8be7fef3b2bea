/*
 * Changes what is stored beside an installed plugin's manifest: variable values, server sign-ins
 * and the status override. The operations edit the shared PluginState in memory under the plugin
 * lock, and all but the override and the detail then save it before releasing the lock. Announcing
 * or republishing comes after the release, and only when the save went through.
 * save_server_sign_in leaves announcing to its caller, so several steps of a sign-in can share one
 * announcement.
 */
#include "runner/src/plugins/installed/plugin_settings.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "runner/src/plugins/installed/plugin_announcements.hpp"
#include "runner/src/plugins/installed/plugin_changes.hpp"
#include "runner/src/plugins/installed/plugin_detail.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/installed/server_sign_ins.hpp"

namespace zelto::installed {
namespace {

// Servers of another kind, HTTP servers without auth and those with another form of auth all
// answer false.
bool signs_in_with_oauth(const plugins::ServerSpec& server) {
  const auto* http = std::get_if<plugins::HttpServer>(&server);
  return http != nullptr && http->auth && std::holds_alternative<plugins::OauthSignIn>(*http->auth);
}

// The servers whose saved sign-ins a sign-out forgets, in name order.
std::vector<std::string> servers_to_sign_out(const PluginState& state, std::string_view plugin_id,
                                             std::optional<std::string_view> server_name) {
  // Without an entry there is no manifest to tell which servers use OAuth, so a given name is
  // taken as it is and no name gives an empty list.
  const plugins::Installed* entry = find_installed_plugin(state.installed, plugin_id);
  if (entry == nullptr) {
    if (!server_name) return {};
    return {std::string(*server_name)};
  }
  std::vector<std::string> names;
  for (const auto& [name, server] : entry->manifest.servers) {
    // With OAuth servers "a" and "b" and a plain server "c", no name gives both "a" and "b", "b"
    // gives only itself, and "c" gives nothing.
    if (signs_in_with_oauth(server) && (!server_name || *server_name == name)) names.push_back(name);
  }
  return names;
}

}  // namespace

Result<roster::PluginStatus> set_plugin_variables(app::App& app, std::string_view plugin_id,
                                                  const std::map<std::string, std::string>& values) {
  auto outcome = with_plugin_lock(app, [&](PluginState& state) -> Result<roster::PluginStatus> {
    // A refusal returns before the save, so neither the file nor the announcement follows from it.
    ZELTO_TRY_STATUS(apply_plugin_variables(state, plugin_id, values));
    if (Status saved = save_app_plugin_state(app, state); !saved.ok()) return fail(saved.error().message());
    std::optional<roster::PluginStatus> status = installed_plugin_status(state, plugin_id);
    if (!status) return fail(std::string(unknown_plugin_text));
    return std::move(*status);
  });
  if (!outcome.ok()) return outcome;
  announce_plugin_change(app, plugin_id, CatalogFetch::start);
  return outcome;
}

Status save_server_sign_in(app::App& app, std::string_view plugin_id, std::string_view server_name,
                           std::optional<json::Value> sign_in) {
  return with_plugin_lock(app, [&](PluginState& state) -> Status {
    if (find_installed_plugin(state.installed, plugin_id) == nullptr) return fail(std::string(unknown_plugin_text));
    // Removing a sign-in skips this, as there is nothing to bind to an origin.
    if (sign_in) sign_in = add_server_origin(state.installed, plugin_id, server_name, std::move(*sign_in));
    const std::string key = server_secret_key(sign_in_kind, server_name);
    // Kept for the rollback below. It is empty when the server had no sign-in, and putting that
    // back removes the new one again.
    std::optional<json::Value> before = get_secret(state, plugin_id, key);
    set_secret(state, plugin_id, key, std::move(sign_in));
    if (Status saved = save_app_plugin_state(app, state); !saved.ok()) {
      // What the file does not hold does not count: the plugin is not
      // signed in after a restart either.
      set_secret(state, plugin_id, key, std::move(before));
      return fail(saved.error().message());
    }
    // Cleared only after the save, so an override such as a sign-in error stays visible when the
    // new sign-in could not be kept.
    state.status_overrides.erase(std::string(plugin_id));
    return ok_status();
  });
}

void set_plugin_status_override(app::App& app, std::string_view plugin_id, std::optional<StatusOverride> status) {
  // Nothing is saved here: the override is set in memory alone. A second one for the same plugin
  // replaces the first.
  with_plugin_lock(app, [&](PluginState& state) {
    if (status) {
      state.status_overrides.insert_or_assign(std::string(plugin_id), std::move(*status));
    } else {
      state.status_overrides.erase(std::string(plugin_id));
    }
  });
  republish_plugins(app);
}

Result<std::optional<roster::PluginStatus>> sign_out_plugin(app::App& app, std::string_view plugin_id,
                                                            std::optional<std::string_view> server_name) {
  auto outcome = with_plugin_lock(app, [&](PluginState& state) -> Result<std::optional<roster::PluginStatus>> {
    // Erased in place: a plugin without secrets gets no empty map from it.
    if (const auto secrets = state.secrets.find(std::string(plugin_id)); secrets != state.secrets.end()) {
      // The names come back as copies, so erasing secrets cannot disturb the loop.
      for (const std::string& name : servers_to_sign_out(state, plugin_id, server_name)) {
        secrets->second.erase(server_secret_key(sign_in_kind, name));
      }
    }
    // Runs whatever the loop found, so signing out a server without OAuth, or a plugin without
    // secrets, still clears the prompt and the override.
    state.device_code_prompts.erase(std::string(plugin_id));
    state.status_overrides.erase(std::string(plugin_id));
    if (Status saved = save_app_plugin_state(app, state); !saved.ok()) return fail(saved.error().message());
    return installed_plugin_status(state, plugin_id);
  });
  if (!outcome.ok()) return outcome;
  // Unlike set_plugin_variables, this starts no catalog fetch, since the sign-ins that a fetch
  // might need have just been dropped.
  announce_plugin_change(app, plugin_id, CatalogFetch::skip);
  return outcome;
}

Result<json::Value> plugin_detail(app::App& app, std::string_view plugin_id) {
  // The whole object is built under the lock, as plugin_detail_value requires, and is returned by
  // value.
  return with_plugin_lock(app, [&](const PluginState& state) { return plugin_detail_value(state, plugin_id); });
}

}  // namespace zelto::installed
