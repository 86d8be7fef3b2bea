// The host of the MCP servers' connections that bots' tools use: at most
// one live connection per server key ("{plugin}/{server}"), a settings
// generation per plugin, a connect lock per server key, and the writer of
// the saved tool catalogs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/records/plugins/saved_catalog.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp {
class PendingSignInMap;
struct ServerConnection;
}

namespace zelto::plugin_host {

class McpHost {
 public:
  virtual ~McpHost() = default;

  // Raises the id's generation and drops its cached connections, so their
  // server processes end (once no task holds them any more).
  virtual void invalidate_plugin_connections(std::string_view id) = 0;

  // Fetches the plugin's tool catalog again in the background, so bots
  // find its tools after an install or a change of its settings.
  virtual void ensure_plugin_catalog(std::string_view id) = 0;

  // The sign-in cards that waited for the plugin now read as connected
  // ("Signed in to {name}.").
  virtual void mark_sign_in_cards_connected(app::App& app, std::string_view id, std::string_view name) = 0;

  // A share of the key's connection while its client runs and more than
  // 300 seconds of its token remain; a stale one is dropped and none given.
  virtual std::shared_ptr<mcp::ServerConnection> get_live_connection(std::string_view key) = 0;
  // The same for the key of `plugin`'s `server`, without joining the key:
  // a hot path copies nothing.
  virtual std::shared_ptr<mcp::ServerConnection> get_live_connection(std::string_view plugin,
                                                                     std::string_view server) = 0;

  // The plugin's settings generation: 0 until it is first invalidated.
  virtual std::uint64_t read_plugin_generation(std::string_view id) = 0;

  // Keeps `connection` under `key`, replacing an earlier one.
  virtual void store_connection(std::string key, std::shared_ptr<mcp::ServerConnection> connection) = 0;

  // The key's connect lock: created on first use, shared afterwards.
  virtual AsyncMutex connect_lock(std::string_view key) = 0;

  // Records a server's entry in its plugin's catalog.json when it changed;
  // refuses, saying why, an entry too large to keep. Blocking: call it from
  // the blocking pool.
  virtual Status save_tool_catalog(std::string_view plugin, std::string_view server,
                                 const plugins::SavedServer& entry) = 0;

  // The browser sign-ins waiting for their callback, by plugin id.
  virtual mcp::PendingSignInMap& pending_sign_ins() = 0;
};

// The App's MCP host.
McpHost& mcp_host(const app::App& app);

}  // namespace zelto::plugin_host
