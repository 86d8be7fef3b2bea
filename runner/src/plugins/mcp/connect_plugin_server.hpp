// The one road to a live connection of a plugin's server: a tool call, a
// script, the permission hook, the catalog warm-up and the user's reconnect
// all come here. One attempt per server key at a time, under the key's
// connect lock; the plugin's status shows "Connecting…" meanwhile and the
// failure afterwards; the connection is kept in the App's MCP host and the
// server's tools in the plugin's catalog.json.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/src/base/async/ready_or_task.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/plugins/installed/variable_expansion.hpp"
#include "runner/src/plugins/mcp/server_connection.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/records/plugins/installed_plugin.hpp"

namespace zelto::mcp {

inline constexpr std::string_view connecting_state = "connecting";
inline constexpr std::string_view connecting_detail = "Connecting…";
inline constexpr std::string_view error_state = "error";
// How long one attempt may take, the server's start and handshake and its
// first tool listing together.
inline constexpr std::chrono::minutes server_start_limit{2};

// "{id} is not installed on this Runner".
std::string not_installed_text(std::string_view plugin_id);
// "{name} has no server {server}".
std::string no_such_server_text(std::string_view plugin_name, std::string_view server);
// "{name} did not start within 2 minutes".
std::string start_limit_text(std::string_view plugin_name);

// The registered live connection of the server, or null: the first look
// connect_plugin_server makes, for a caller that does without a task when
// the server is connected.
inline std::shared_ptr<ServerConnection> live_plugin_connection(app::App& app, std::string_view plugin_id,
                                                                std::string_view server) {
  return plugin_host::mcp_host(app).get_live_connection(plugin_id, server);
}

// connect_plugin_server past its first look: the attempt under the key's
// lock, which looks again first.
Task<Result<std::shared_ptr<ServerConnection>>> connect_plugin_server_under_lock(const std::shared_ptr<app::App>& app,
                                                                                 std::string_view plugin_id,
                                                                                 std::string_view server);

// The registered connection of the server, or a new one. A live one comes
// back at once, without the lock and without a status change: the registry
// is asked when the call is made, before any argument is copied, and the
// answer is then ready, so awaiting it neither suspends nor makes a
// coroutine frame. Otherwise
// the attempt waits for the key's lock (attempts for one key run one after
// the other, in arrival order), looks again, and connects with a copy of
// the plugin's record and variables taken under the plugin lock. A caller
// may stop awaiting at any point: the attempt then ends where it waits,
// registers nothing and takes back the "connecting" status it set.
// The arguments are copied for an attempt, so the answer may outlive them.
// The first look is made here, in the caller, so that a live connection's
// answer is made in the caller's own frame with no call of its own.
// A live connection is kept as the pointer and made the Result as it is
// awaited, so that no Result is moved.
using LiveOrConnecting = ReadyOrTask<Result<std::shared_ptr<ServerConnection>>, std::shared_ptr<ServerConnection>>;
[[gnu::always_inline]] inline LiveOrConnecting connect_plugin_server(const std::shared_ptr<app::App>& app,
                                                                     std::string_view plugin_id,
                                                                     std::string_view server) {
  if (auto live = live_plugin_connection(*app, plugin_id, server)) return LiveOrConnecting(std::move(live));
  return connect_plugin_server_under_lock(app, plugin_id, server);
}

// Connects every server of the plugin, in name order, one after the other;
// a failure is logged (INFO "a plugin server needs a sign-in" when the
// plugin then needs one, else WARN "connecting a plugin server") and the
// next server still tried. The connections stay registered.
Task<void> connect_all_plugin_servers(std::shared_ptr<app::App> app, std::string plugin_id);

// The values a server's ${NAME} references see. A server of mcp.json sees
// the Runner's own environment (read from the process, invalid UTF-8
// replaced) with the plugin's variables over it; a marketplace plugin sees
// its variables alone.
installed::VariableValues resolve_server_variables(const plugins::Installed& record, installed::VariableValues variables);

}  // namespace zelto::mcp
