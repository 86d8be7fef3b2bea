/*
 * Files each server's sign-in and challenge among its plugin's secrets and ties them to the origin
 * of the server's URL. add_server_origin stamps a value before it is stored, and
 * saved_server_secret compares that stamp with the current origin on every read, so a changed URL
 * hides the old value without deleting it. Saving and forgetting a challenge change the state
 * first and then write the whole plugin state to disk.
 */
#include "runner/src/plugins/installed/server_sign_ins.hpp"

#include "base/src/base/log.hpp"

namespace zelto::installed {

std::string server_secret_key(std::string_view kind, std::string_view server_name) {
  std::string key(kind);
  key += ':';
  key += server_name;
  return key;
}

std::optional<json::Value> saved_server_secret(const PluginState& state, std::string_view plugin_id,
                                               std::string_view kind, std::string_view server_name) {
  std::optional<json::Value> value = get_secret(state, plugin_id, server_secret_key(kind, server_name));
  // Only an object can carry an origin, so any other value is returned without a comparison.
  if (!value || !value->is_object()) return value;
  const json::Value* stored = value->find("origin");
  if (!stored || !stored->is_string()) return value;
  const auto current = server_origin(state.installed, plugin_id, server_name);
  // A stamped value is also withheld when the server has no current origin, for example after it
  // left the manifest or became a stdio server.
  if (!current || *current != stored->as_string()) return std::nullopt;
  return value;
}

// With no known origin the object stays unstamped, and saved_server_secret later returns such a
// value whatever the URL is.
json::Value add_server_origin(const std::vector<plugins::Installed>& installed, std::string_view plugin_id,
                              std::string_view server_name, json::Value value) {
  if (!value.is_object()) return value;
  if (auto origin = server_origin(installed, plugin_id, server_name)) value.as_object().set("origin", std::move(*origin));
  return value;
}

void save_sign_in_challenge(PluginState& state, const std::filesystem::path& home,
                            secrets::DataProtector& protector, std::string_view plugin_id,
                            std::string_view server_name, std::string_view challenge) {
  // A challenge stamped with another origin reads as none here, so the code below replaces it
  // under the same key.
  if (saved_server_secret(state, plugin_id, challenge_kind, server_name)) return;
  json::Value entry = add_server_origin(state.installed, plugin_id, server_name,
                                        json::Value(json::Object{{"header", std::string(challenge)}}));
  set_secret(state, plugin_id, server_secret_key(challenge_kind, server_name), std::move(entry));
  // The state in memory keeps the challenge even when this write fails; the next successful save
  // writes it.
  if (Status saved = save_plugin_state(state, home, protector); !saved.ok()) {
    log::warn(plugins_log_target, "saving a server's sign-in challenge", {{"error", saved.error().message()}});
  }
}

void forget_signin_challenge(PluginState& state, const std::filesystem::path& home,
                             secrets::DataProtector& protector, std::string_view plugin_id,
                             std::string_view server_name) {
  const std::string key = server_secret_key(challenge_kind, server_name);
  // Looks at the raw secret rather than through saved_server_secret, which would hide a challenge
  // of an earlier origin and leave it stored.
  if (!get_secret(state, plugin_id, key)) return;
  set_secret(state, plugin_id, key, std::nullopt);
  if (Status saved = save_plugin_state(state, home, protector); !saved.ok()) {
    log::warn(plugins_log_target, "forgetting a server's sign-in challenge", {{"error", saved.error().message()}});
  }
}

}  // namespace zelto::installed
