// After the command line has asked a running Runner to reload its MCP
// servers, it reconnects the servers that the reload left enabled and
// without a problem, one `mcp.reconnect` call each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/api_request.hpp"

namespace zelto::roster {

inline constexpr std::string_view mcp_reconnect_method = "mcp.reconnect";

struct McpReconnectParams {
  std::string name;
  // The command line always sends false.
  bool fresh = false;
};

}  // namespace zelto::roster

namespace zelto::json {
template <>
inline constexpr auto fields<roster::McpReconnectParams> = record("McpReconnectParams",
    field("name", &roster::McpReconnectParams::name),
    field("fresh", &roster::McpReconnectParams::fresh));
}  // namespace zelto::json

namespace zelto::roster {

// method "mcp.reconnect", params {"fresh":false,"name":…} (a value tree).
ApiCall mcp_reconnect_call(std::string_view server_name);

// The names to reconnect from the `servers` array of an `mcp.reload`
// result, in its order: each element whose `enabled` is not the JSON false,
// whose `problem` is not a string and whose `name` is a string. Anything but
// an array gives none.
std::vector<std::string> pick_reconnect_targets(const json::Value& servers);

}  // namespace zelto::roster
