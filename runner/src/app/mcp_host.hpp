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
};

}  // namespace zelto::app
