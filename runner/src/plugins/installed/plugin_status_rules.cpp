/*
 * Works out the status shown for an installed plugin from its manifest and the plugin state,
 * changing neither. An override settles the state at once. Otherwise the missing required
 * variables and each server's need for a sign-in are collected and handed to roster::plugin_state,
 * which picks the state and its detail. The state is read by reference, so a caller sharing it
 * must hold the plugin lock throughout.
 */
#include "runner/src/plugins/installed/plugin_status_rules.hpp"

#include <variant>
#include <vector>

#include "runner/src/plugins/installed/server_sign_ins.hpp"
#include "runner/src/state/records/roster/plugin_state.hpp"

namespace zelto::installed {

bool server_needs_sign_in(const PluginState& state, std::string_view plugin_id, std::string_view server_name,
                          const plugins::ServerSpec& server, const std::map<std::string, std::string>& values) {
  const auto* http = std::get_if<plugins::HttpServer>(&server);
  if (!http || !http->auth) return false;
  const auto* oauth = std::get_if<plugins::OauthSignIn>(&*http->auth);
  if (!oauth) return false;
  // A value for the token variable stands in for the sign-in, so neither a challenge nor a missing
  // sign-in matters after this.
  if (oauth->token_variable && values.contains(*oauth->token_variable)) return false;
  // An optional sign-in is asked for only once a challenge from the server has been saved. With no
  // challenge the answer is false; with a challenge and no saved sign-in it is true.
  if (oauth->optional && !saved_server_secret(state, plugin_id, challenge_kind, server_name)) return false;
  return !saved_server_secret(state, plugin_id, sign_in_kind, server_name);
}

roster::PluginStatus plugin_status(const PluginState& state, const plugins::Installed& entry) {
  const plugins::Manifest& manifest = entry.manifest;
  roster::PluginStatus status{
      .id = manifest.id,
      .name = manifest.name,
      .description = manifest.description,
      .version = manifest.version,
      .icon = manifest.icon,
      .state = {},
      .detail = {},
      .source = std::nullopt,
  };
  // Other sources, "marketplace" or "inline" for example, are left out of the status.
  if (entry.source == mcp_json_source) status.source = entry.source;
  // Returns before anything is computed, so an override hides missing variables and sign-ins until
  // it is erased.
  if (const auto found = state.status_overrides.find(manifest.id); found != state.status_overrides.end()) {
    status.state = found->second.state;
    status.detail = found->second.detail;
    return status;
  }
  const auto values = variables_for_plugin(state, manifest.id);
  std::vector<std::string> missing;
  for (const plugins::VariableSpec& variable : manifest.variables) {
    // Optional variables without a value are not reported. With A required, B optional and neither
    // set, only A is listed.
    if (variable.required && !values.contains(variable.name)) missing.push_back(variable.name);
  }
  std::vector<roster::ServerSignIn> servers;
  servers.reserve(manifest.servers.size());
  for (const auto& [name, server] : manifest.servers) {
    // Servers that need no sign-in are listed too, with the flag false, so roster::plugin_state
    // sees them all.
    servers.push_back({.name = name, .needs_sign_in = server_needs_sign_in(state, manifest.id, name, server, values)});
  }
  roster::PluginState computed = roster::plugin_state(missing, servers);
  status.state = std::move(computed.state);
  status.detail = std::move(computed.detail);
  return status;
}

std::optional<roster::PluginStatus> installed_plugin_status(const PluginState& state, std::string_view plugin_id) {
  // No entry gives no status, which callers turn into their own error or pass on as it is.
  const plugins::Installed* entry = find_installed_plugin(state.installed, plugin_id);
  if (!entry) return std::nullopt;
  return plugin_status(state, *entry);
}

}  // namespace zelto::installed
