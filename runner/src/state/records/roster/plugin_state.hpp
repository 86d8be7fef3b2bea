// The state and detail sentence of an installed plugin, from what it lacks:
// values for required variables first, then sign-ins, else ready.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelto::roster {

// One of the plugin's servers.
struct ServerSignIn {
  std::string_view name;
  bool needs_sign_in = false;
};

struct PluginState {
  std::string state;   // plugin_ready, plugin_needs_setup or plugin_needs_auth
  std::string detail;  // the sentence shown with it

  friend bool operator==(const PluginState&, const PluginState&) = default;
};

// `missing_variables`: the names of the required variables without a stored
// value, in manifest order.
//   some missing        needs_setup  "Needs A, B"
//   a server to sign in needs_auth   "Sign in" with at most one server, else
//                                    "Sign in to {name}": the first server
//                                    that needs it, by name byte order
//   otherwise           ready        "Ready"
PluginState plugin_state(std::span<const std::string> missing_variables, std::span<const ServerSignIn> servers);

}  // namespace zelto::roster
