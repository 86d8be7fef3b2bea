/*
 * Works out a plugin's state by a chain of checks that returns at the first match, so a plugin
 * lacking both variables and sign-ins reports the variables alone.
 */
#include "runner/src/state/records/roster/plugin_state.hpp"

#include <optional>

#include "runner/src/state/records/roster/plugin_status.hpp"

namespace zelto::roster {

PluginState plugin_state(std::span<const std::string> missing_variables, std::span<const ServerSignIn> servers) {
  if (!missing_variables.empty()) {
    std::string detail = "Needs ";
    for (std::size_t i = 0; i < missing_variables.size(); ++i) {
      if (i > 0) detail += ", ";
      detail += missing_variables[i];
    }
    return {std::string(plugin_needs_setup), std::move(detail)};
  }
  std::optional<std::string_view> first;
  for (const ServerSignIn& server : servers) {
    // Keeps the least name seen so far, so the order of `servers` doesn't matter.
    if (server.needs_sign_in && (!first || server.name < *first)) first = server.name;
  }
  if (first) {
    // Counts every server, not just those awaiting sign-in: with two servers and one waiting, the
    // detail still names it.
    if (servers.size() <= 1) return {std::string(plugin_needs_auth), "Sign in"};
    return {std::string(plugin_needs_auth), "Sign in to " + std::string(*first)};
  }
  return {std::string(plugin_ready), "Ready"};
}

}  // namespace zelto::roster
