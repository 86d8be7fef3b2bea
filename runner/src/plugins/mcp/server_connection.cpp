/*
 * Guards a connection's tool list with its shared mutex, so readers copy it side by side, and
 * tells whether its client is gone.
 */
#include "runner/src/plugins/mcp/server_connection.hpp"

#include <mutex>

namespace zelto::mcp {

std::vector<json::Value> connection_tools(const ServerConnection& connection) {
  std::shared_lock lock(connection.tools_mutex);
  return connection.tools;
}

void replace_connection_tools(ServerConnection& connection, std::vector<json::Value> tools) {
  std::unique_lock lock(connection.tools_mutex);
  connection.tools = std::move(tools);
}

// A connection without a client counts as closed too.
bool connection_closed(const ServerConnection& connection) {
  return !connection.client || !connection.client->is_running();
}

}  // namespace zelto::mcp
