/*
 * Builds the reconnect call for one server, and picks from a list of server values the names that
 * should get such a call.
 */
#include "runner/src/state/records/roster/mcp_reconnect.hpp"

namespace zelto::roster {

ApiCall mcp_reconnect_call(std::string_view server_name) {
  return ApiCall{std::string(mcp_reconnect_method), json::to_value(McpReconnectParams{std::string(server_name)})};
}

std::vector<std::string> pick_reconnect_targets(const json::Value& servers) {
  std::vector<std::string> names;
  if (!servers.is_array()) return names;
  for (const json::Value& server : servers.as_array()) {
    const json::Value* enabled = server.find("enabled");
    // A missing `enabled`, or one such as 0 or "false", doesn't skip the server.
    if (enabled && enabled->is_bool() && !enabled->as_bool()) continue;
    const json::Value* problem = server.find("problem");
    // An empty string counts as a problem too, while null doesn't.
    if (problem && problem->is_string()) continue;
    const json::Value* name = server.find("name");
    if (name && name->is_string()) names.push_back(name->as_string());
  }
  return names;
}

}  // namespace zelto::roster
