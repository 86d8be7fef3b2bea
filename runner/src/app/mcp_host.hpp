// The host of the MCP servers' connections that bots' tools use.
#pragma once

#include <string_view>

namespace zelto::app {

class McpHost {
 public:
  virtual ~McpHost() = default;

  // Raises the id's generation and drops its cached connections, so their
  // server processes end.
  virtual void invalidate_plugin_connections(std::string_view id) = 0;

  // Fetches the plugin's tool catalog again in the background, so bots
  // find its tools after an install or a change of its settings.
  virtual void ensure_plugin_catalog(std::string_view id) = 0;

  // The sign-in cards that waited for the plugin now read as connected
  // ("Signed in to {name}.").
  virtual void mark_sign_in_cards_connected(std::string_view id, std::string_view name) = 0;
};

}  // namespace zelto::app
