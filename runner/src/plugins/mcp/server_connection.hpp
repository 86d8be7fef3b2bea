// One live MCP server connection as the Runner keeps it: the running client
// with what the server said about itself, shared by every task that uses it.
// The last share to go closes the client and, for a stdio server, ends its
// process tree.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/mcp_client.hpp"
#include "runner/src/plugins/mcp/stderr_tail.hpp"

namespace zelto::mcp {

// The OAuth state of a connection signed in over HTTP: the transport
// refreshes its tokens on its own, and whoever saves them back takes the
// lock first.
class SignInHandle {
 public:
  virtual ~SignInHandle() = default;
  virtual const AsyncMutex& lock() const = 0;
  // Whether a registered client configuration exists.
  virtual bool has_client_configuration() const = 0;
  virtual std::optional<std::string> client_id() const = 0;
  // The current token answer, as JSON (null without one).
  virtual json::Value token_answer() const = 0;
};

struct ServerConnection {
  // When the access token the client was opened with runs out (seconds
  // since 1970); none without a sign-in or a lifetime.
  std::optional<double> token_expiry;
  std::string plugin;
  std::string server;
  std::shared_ptr<McpClient> client;
  std::optional<std::string> instructions;
  bool has_resources = false;
  std::shared_ptr<SignInHandle> sign_in_handle;  // never with token_expiry
  std::shared_ptr<StderrTail> stderr_tail;       // stdio servers only

  // The tools as the server listed them; replaced when it says they changed.
  mutable std::shared_mutex tools_mutex;
  std::vector<json::Value> tools;
};

// A copy of the tool list, taken under its read lock.
std::vector<json::Value> connection_tools(const ServerConnection& connection);
void replace_connection_tools(ServerConnection& connection, std::vector<json::Value> tools);

// True once the client no longer runs: its reader ended or its transport
// closed.
bool connection_closed(const ServerConnection& connection);

}  // namespace zelto::mcp
