/*
 * Opens an MCP client for one server, over stdio or HTTP, reads its tools page by page and returns
 * both as a connection. connect_mcp_server does not register the result; open_server_connection
 * adds the key's lock, the generation check, the catalog save and the registration. When a server
 * later announces changed tools, the client's notification handler starts a detached task that
 * lists them again and updates the live connection and the catalog. That handler is built before
 * its client exists and reaches it through a shared slot.
 */
#include "runner/src/plugins/mcp/connect_server.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <mutex>
#include <set>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/deadline.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/plugins/mcp/granted_scopes.hpp"
#include "runner/src/plugins/mcp/http_connect.hpp"
#include "runner/src/plugins/mcp/stdio_launch.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"

namespace zelto::mcp {
namespace {

// A refresh's listing gives up after this, so a server that never answers
// cannot keep its process alive through the refresh after the registry let
// it go.
constexpr std::chrono::seconds kRefreshListingLimit{120};

std::string settings_changed_text(std::string_view name) {
  return std::string(name) + "'s settings changed while it connected. Try again.";
}

// The connection's client, once there is one, for the handler that was
// built before it.
struct PeerSlot {
  // The connecting coroutine sets the slot and a notification reads it, and the two may run on
  // different threads.
  std::mutex mutex;
  // Weak because the client owns its handler and the handler owns this slot: a shared pointer
  // would close a cycle and keep the client alive.
  std::weak_ptr<McpClient> client;

  std::shared_ptr<McpClient> get() {
    std::lock_guard lock(mutex);
    return client.lock();
  }
  void set(const std::shared_ptr<McpClient>& value) {
    std::lock_guard lock(mutex);
    client = value;
  }
};

bool plugin_installed(const app::App& app, std::string_view plugin) {
  for (const auto& status : plugin_host::plugins_service(app).plugin_statuses())
    if (status.id == plugin) return true;
  return false;
}

Task<void> refresh_server_tools(std::shared_ptr<app::App> app, std::string plugin, std::string server,
                                std::uint64_t generation, std::shared_ptr<McpClient> peer) {
  if (!plugin_installed(*app, plugin)) co_return;
  // The client belongs to settings that have since changed, so its tools must not replace what the
  // catalog holds for the new ones.
  if (plugin_host::mcp_host(*app).read_plugin_generation(plugin) != generation) co_return;
  // The peer parameter holds the client in this frame for as long as the listing uses the
  // reference.
  auto listed = co_await with_deadline(list_server_tools(*peer), kRefreshListingLimit);
  // An empty outer optional means the time limit ran out; a filled one may still hold the
  // listing's error. Either way the old tools and catalog stay.
  if (!listed || !*listed) {
    const std::string error = listed ? listed->error().text() : std::string(kTimedOutReason);
    log::warn(kMcpLogTarget, "listing a server's changed tools", {{"error", error}, {"plugin", plugin}, {"server", server}});
    co_return;
  }
  std::vector<json::Value> tools = std::move(**listed);
  log::info(kMcpLogTarget, "an MCP server changed its tools", {{"plugin", plugin}, {"server", server}, {"tools", tools.size()}});

  plugins::SavedServer entry;
  // A notice can arrive before the connection is registered, or after it was let go. The
  // instructions and the resources flag then come from the client itself.
  if (auto live = plugin_host::mcp_host(*app).get_live_connection(connection_key(plugin, server))) {
    // The live connection is given the tools without a move, since the catalog entry takes them
    // below.
    replace_connection_tools(*live, tools);
    entry.instructions = live->instructions;
    entry.resources = live->has_resources;
  } else {
    entry.instructions = peer->server().instructions;
    entry.resources = peer->server().has_resources;
  }
  entry.tools = std::move(tools);
  // The lambda borrows this frame's variables, which stay in place because the coroutine waits for
  // it to finish.
  Status saved = co_await run_blocking([&] { return plugin_host::mcp_host(*app).save_tool_catalog(plugin, server, entry); });
  if (!saved.ok())
    log::warn(kMcpLogTarget, "keeping a server's changed tools", {{"error", saved.error().message()}, {"plugin", plugin}});
}

// Reacts to `notifications/tools/list_changed` alone; holds the App weakly.
NotificationHandler client_handler(const std::shared_ptr<app::App>& app, const ConnectTarget& target,
                                   std::uint64_t generation, std::shared_ptr<PeerSlot> peer,
                                   boost::asio::any_io_executor executor) {
  return [weak = std::weak_ptr<app::App>(app), plugin = target.plugin, server = target.server, generation,
          peer = std::move(peer), executor = std::move(executor)](const std::string& method, const json::Value&) {
    if (method != "notifications/tools/list_changed") return;
    std::shared_ptr<app::App> strong = weak.lock();
    // Null until the slot is set, and again once the client is gone; the notice is then dropped.
    std::shared_ptr<McpClient> client = peer->get();
    if (!strong || !client) return;
    // The handler returns at once. The detached task holds the App and the client strongly until
    // the refresh ends, where the handler itself held both weakly.
    spawn_detached(executor, refresh_server_tools(std::move(strong), plugin, server, generation, std::move(client)));
  };
}

}  // namespace

std::string tool_list_refused_text(std::string_view name, std::string_view why) {
  return std::string(name) + " lists more tools than Zelto keeps: " + std::string(why) + ".";
}

ClientInfo zelto_client_info() { return ClientInfo{"Zelto", "0.1.9"}; }

// Plugin "p" and server "s" give "p/s". The connect lock and the registry are both looked up by
// this key, so build it here and not by hand.
std::string connection_key(std::string_view plugin, std::string_view server) {
  std::string key;
  key.reserve(plugin.size() + 1 + server.size());
  key.append(plugin).append(1, '/').append(server);
  return key;
}

Task<McpResult<std::vector<json::Value>>> list_server_tools(McpClient& client) {
  std::vector<json::Value> tools;
  // Cursors already followed, to notice a server that sends the listing round in a circle.
  std::set<std::string> seen;
  std::optional<std::string> cursor;
  for (std::size_t pages = 0;; ++pages) {
    // Tested before the request, so with a limit of 3 the pages 0, 1 and 2 are fetched and the
    // fourth pass stops with the tools so far.
    if (pages == kMaxToolPages) {
      log::warn(kMcpLogTarget,
                "an MCP server's tool list ran past " + std::to_string(kMaxToolPages) + " pages; keeping what it listed",
                {{"tools", tools.size()}});
      co_return tools;
    }
    auto page = co_await client.list_tools(cursor);
    // An error on a later page discards the tools of the earlier ones, so a caller never takes a
    // broken listing for a full one.
    if (!page) co_return std::move(page).error();
    const json::Value* listed = page->find("tools");
    if (listed == nullptr || !listed->is_array())
      co_return protocol_error("the MCP server's tools/list answer holds no list of tools");
    for (const json::Value& tool : listed->as_array()) tools.push_back(tool);
    const json::Value* next = page->find("nextCursor");
    // A missing cursor, or one that is not a string, marks the last page.
    if (next == nullptr || !next->is_string()) co_return tools;
    // With the cursors a, b, a the third answer's a is already in the set, so the listing ends
    // with the tools of all three pages.
    if (!seen.insert(next->as_string()).second) co_return tools;
    cursor = next->as_string();
  }
}

Task<Result<std::shared_ptr<ServerConnection>>> connect_mcp_server(std::shared_ptr<app::App> app,
                                                                   ConnectTarget target) {
  // Read before anything connects and handed to the notification handler, so that a refresh can
  // tell whether the plugin's settings have changed since.
  const std::uint64_t generation = plugin_host::mcp_host(*app).read_plugin_generation(target.plugin);
  auto executor = co_await boost::asio::this_coro::executor;
  auto connection = std::make_shared<ServerConnection>();
  connection->plugin = target.plugin;
  connection->server = target.server;

  if (const auto* stdio = std::get_if<plugins::StdioServer>(&target.spec)) {
    auto peer = std::make_shared<PeerSlot>();
    // The parts are copied, not moved, since the handler, the log lines and the error texts below
    // still read the target.
    StdioStart start{target.plugin, target.display_name, *stdio, target.variables, target.secrets};
    std::filesystem::path home = app::home(*app);
    ClientInfo info = zelto_client_info();
    NotificationHandler handler = client_handler(app, target, generation, peer, executor);
    auto started = co_await start_stdio_server(std::move(home), std::move(start), std::move(info), std::move(handler));
    if (!started) co_return std::move(started).error();
    // A tool change announced before this finds an empty slot and is ignored. Nothing is lost by
    // that, because the full listing below comes later.
    peer->set(started->client);
    connection->client = started->client;
    connection->stderr_tail = started->stderr_tail;
  } else {
    // Each attempt gets a handler of its own; the last one made belongs to
    // the client that connected.
    auto last_peer = std::make_shared<std::shared_ptr<PeerSlot>>();
    // The target is captured by reference, which holds only because this frame outlives the
    // awaited connect. The handler that client_handler returns copies the names it needs, as it
    // lives on with the client.
    HandlerFactory make_handler = [app, &target, generation, last_peer, executor] {
      *last_peer = std::make_shared<PeerSlot>();
      return client_handler(app, target, generation, *last_peer, executor);
    };
    const auto& http = std::get<plugins::HttpServer>(target.spec);
    auto connected = co_await connect_http_server(app, target, http, std::move(make_handler));
    if (!connected) co_return std::move(connected).error();
    (*last_peer)->set(connected->client);
    connection->client = connected->client;
    connection->token_expiry = connected->token_expiry;
    if (connected->session) {
      // Tokens renewed during the handshake are saved before anything else
      // is read from the server.
      if (std::optional<std::string> client_id = connected->session->client_id()) {
        auto write_back = [&] {
          save_session_tokens(*app, target.plugin, target.server, *client_id, connected->session->token_answer());
        };
        co_await run_blocking(std::move(write_back));
      }
      connection->sign_in_handle = connected->session;
    }
  }
  McpClient& client = *connection->client;
  connection->instructions = client.server().instructions;
  connection->has_resources = client.server().has_resources;

  auto tools = co_await list_server_tools(client);
  if (!tools) {
    // The connection is given up on each path below, so the client is closed first; the error is
    // held by the listing's result and stays readable.
    connection->client->close();
    // A server may let the handshake through and want a sign-in for what
    // comes after: it then needs one, asking for the scope it named.
    if (std::optional<std::string> challenge = sign_in_refusal(tools.error())) {
      // Only a server that signs in with OAuth gets the sign-in answer. For others the refusal is
      // reported as a plain listing failure.
      const bool signs_in = co_await run_blocking(
          [&] { return server_signs_in_with_oauth(*app, target.plugin, target.server); });
      if (signs_in) {
        // Awaited before the failure returns, so the check is done by the time a caller asks
        // whether the server needs a sign-in.
        co_await run_blocking(
            [&] { check_granted_scopes(*app, target.plugin, target.server, challenge_scope(*challenge), *challenge); });
        co_return fail(target.display_name + " needs a sign-in.");
      }
    }
    co_return fail(target.display_name + " could not list its tools: " + tools.error().text());
  }
  log::info(kMcpLogTarget, "connected an MCP server",
            {{"plugin", target.plugin}, {"server", target.server}, {"tools", tools->size()},
             {"resources", connection->has_resources}});
  // Moved only after the log line above has read the size.
  connection->tools = std::move(*tools);
  co_return connection;
}

// Like the attempt in connect_plugin_server, but it sets no plugin status and puts no time limit
// of its own on the connect.
Task<Result<std::shared_ptr<ServerConnection>>> open_server_connection(std::shared_ptr<app::App> app,
                                                                       ConnectTarget target) {
  plugin_host::McpHost& host = plugin_host::mcp_host(*app);
  const std::string key = connection_key(target.plugin, target.server);
  // Looked up without the lock, so a connected server costs no waiting. The second look, under the
  // lock, finds a connection that another caller made in the meantime.
  if (auto live = host.get_live_connection(key)) co_return live;
  AsyncMutex lock = host.connect_lock(key);
  auto held = co_await lock.lock();
  if (auto live = host.get_live_connection(key)) co_return live;
  const std::uint64_t generation = host.read_plugin_generation(target.plugin);
  // Copied because the target is moved into the connect, while the error texts further down still
  // need the name.
  const std::string name = target.display_name;
  auto connected = co_await connect_mcp_server(app, std::move(target));
  if (!connected) co_return std::move(connected).error();
  std::shared_ptr<ServerConnection> connection = std::move(*connected);
  // The connection has not been registered yet, so returning here drops this function's hold on it
  // and later callers start afresh.
  if (host.read_plugin_generation(connection->plugin) != generation) co_return fail(settings_changed_text(name));
  plugins::SavedServer entry{connection->instructions, connection_tools(*connection), connection->has_resources};
  Status saved =
      co_await run_blocking([&] { return host.save_tool_catalog(connection->plugin, connection->server, entry); });
  if (!saved.ok()) {
    connection->client->close();
    co_return fail(tool_list_refused_text(name, saved.error().message()));
  }
  // Last of all, so that callers cannot find a connection whose tool list the catalog has refused.
  host.store_connection(key, connection);
  co_return connection;
}

}  // namespace zelto::mcp
