/*
 * Connects a plugin's server under the lock of its key and keeps the plugin's shown status in step
 * with the attempt. The attempt copies what it needs under the plugin lock, sets the connecting
 * status, connects within a time limit, saves the tool catalog and then registers the connection.
 * The plugin's generation, read before connecting and again after, tells whether its settings
 * changed meanwhile. Connecting all servers of a plugin runs the same road once for each, in turn.
 */
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"

#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/deadline.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "base/src/text/invalid_utf8.hpp"
#include "runner/src/plugins/installed/plugin_announcements.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/mcp/connect_server.hpp"
#include "runner/src/plugins/mcp/stderr_tail.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/secrets/known_secrets_state.hpp"

namespace zelto::mcp {
namespace {

using ConnectionResult = Result<std::shared_ptr<ServerConnection>>;

// Used both to set the status and to recognise it in ConnectingMark::withdraw, so the two must
// stay the same pair.
installed::StatusOverride connecting_pair() {
  return {std::string(connecting_state), std::string(connecting_detail)};
}

std::string settings_changed_text(std::string_view name) {
  return std::string(name) + "'s settings changed while it connected. Try again.";
}

// What an attempt works with, copied under the plugin lock.
struct AttemptCopy {
  plugins::Installed record;
  installed::VariableValues variables;
  // Every stored secret value, whatever its JSON type; secret_names takes a stored key only when
  // its value is a string.
  std::vector<json::Value> secrets;
  std::vector<std::string> secret_names;  // of the variables
};

// The plugin's secrets become known secrets as its servers start, so that
// what those servers print is cleaned of them.
std::optional<AttemptCopy> copy_for_attempt(app::App& app, std::string_view plugin_id) {
  // The found record points into the locked state, so everything is copied before the lambda
  // returns. The attempt can then suspend without holding the plugin lock.
  auto copy = installed::with_plugin_lock(app, [&](const installed::PluginState& state) -> std::optional<AttemptCopy> {
    const plugins::Installed* record = installed::find_installed_plugin(state.installed, plugin_id);
    if (record == nullptr) return std::nullopt;
    AttemptCopy attempt{*record, installed::variables_for_plugin(state, plugin_id), {}};
    if (const auto held = state.secrets.find(std::string(plugin_id)); held != state.secrets.end()) {
      for (const auto& [key, value] : held->second) {
        attempt.secrets.push_back(value);
        if (value.is_string()) attempt.secret_names.push_back(key);
      }
    }
    // A variable marked secret is listed even when no value is stored for it. A name that also has
    // a stored string value appears twice.
    for (const plugins::VariableSpec& variable : record->manifest.variables) {
      if (variable.secret) attempt.secret_names.push_back(variable.name);
    }
    return attempt;
  });
  if (copy) secrets::note_plugin_secrets(app, plugin_id, copy->secrets);
  return copy;
}

void set_override(app::App& app, std::string_view plugin_id, std::optional<installed::StatusOverride> status) {
  installed::set_plugin_status_override(app, plugin_id, std::move(status));
}

// The "connecting" status of one attempt. Settled when the attempt sets its
// outcome; an attempt dropped before that (its caller stopped awaiting)
// takes the status back, so no plugin shows "Connecting…" forever.
class ConnectingMark {
 public:
  ConnectingMark(std::shared_ptr<app::App> app, boost::asio::any_io_executor executor, std::string plugin_id)
      : app_(std::move(app)), executor_(std::move(executor)), plugin_id_(std::move(plugin_id)) {}
  // A copy would be armed as well and would withdraw the status a second time.
  ConnectingMark(const ConnectingMark&) = delete;
  ConnectingMark& operator=(const ConnectingMark&) = delete;
  ~ConnectingMark() {
    if (armed_) withdraw();
  }
  // Call this after the outcome's status is written. Settling earlier would leave the connecting
  // status in place if the attempt were dropped between the two.
  void settle() { armed_ = false; }

 private:
  // Runs as the attempt's frame unwinds, on a worker: the plugins' blob is
  // published again from the blocking pool, after it.
  void withdraw() {
    // Only the connecting pair is erased; a status that something else has set since then stays.
    // The result says whether anything changed, so that an untouched state is not published again.
    const bool removed = installed::with_plugin_lock(*app_, [&](installed::PluginState& state) {
      const auto found = state.status_overrides.find(plugin_id_);
      if (found == state.status_overrides.end() || found->second != connecting_pair()) return false;
      state.status_overrides.erase(found);
      return true;
    });
    // A destructor cannot await, so the publishing runs as a detached task.
    if (removed) spawn_detached(executor_, republish(app_));
  }

  // The pointer is taken by value so that the coroutine's frame owns a share of the App; the mark
  // may be destroyed before this task runs.
  static Task<void> republish(std::shared_ptr<app::App> app) {
    co_await run_blocking([&app] { installed::republish_plugins(*app); });
  }

  std::shared_ptr<app::App> app_;
  boost::asio::any_io_executor executor_;
  std::string plugin_id_;
  bool armed_ = true;
};

// The status after a failed attempt: none when the server waits for a
// sign-in (its status then says so) or when the settings changed meanwhile
// (the error belongs to settings that no longer apply), else the error.
std::optional<installed::StatusOverride> failure_status(app::App& app, std::string_view plugin_id,
                                                      std::string_view server, const plugins::ServerSpec& spec,
                                                      bool settings_moved, const std::string& error) {
  // Tested first, which also spares taking the plugin lock.
  if (settings_moved) return std::nullopt;
  // The variables are read again from the state under the lock, not taken from the attempt, whose
  // copy was moved into the connect and may hold the Runner's environment too.
  const bool needs_sign_in = installed::with_plugin_lock(app, [&](const installed::PluginState& state) {
    return installed::server_needs_sign_in(state, plugin_id, server, spec, installed::variables_for_plugin(state, plugin_id));
  });
  if (needs_sign_in) return std::nullopt;
  return installed::StatusOverride{std::string(error_state), error};
}

// Steps of an attempt that the caller holds the key's lock for.
Task<ConnectionResult> attempt_connect(std::shared_ptr<app::App> app, std::string plugin_id, std::string server,
                                       std::string key) {
  plugin_host::McpHost& host = plugin_host::mcp_host(*app);
  std::optional<AttemptCopy> copy = copy_for_attempt(*app, plugin_id);
  if (!copy) co_return fail(not_installed_text(plugin_id));
  installed::VariableValues variables = resolve_server_variables(copy->record, std::move(copy->variables));
  std::vector<std::string> secret_names = std::move(copy->secret_names);
  const std::string name = copy->record.manifest.name;
  const auto spec = copy->record.manifest.servers.find(server);
  // This failure and the one for a missing plugin return before the connecting status is set, so
  // they leave the plugin's status as it was.
  if (spec == copy->record.manifest.servers.end()) co_return fail(no_such_server_text(name, server));
  const plugins::ServerSpec server_spec = spec->second;
  const std::uint64_t generation = host.read_plugin_generation(plugin_id);

  auto set_connecting = [&app, &plugin_id] { set_override(*app, plugin_id, connecting_pair()); };
  co_await run_blocking(std::move(set_connecting));
  // From here on, leaving this coroutine without settle takes the connecting status back, so each
  // path below settles once its own status is written.
  ConnectingMark mark(app, co_await boost::asio::this_coro::executor, plugin_id);

  ConnectTarget target{plugin_id, name, server, server_spec, std::move(variables), std::move(secret_names)};
  Task<ConnectionResult> connect = connect_mcp_server(app, std::move(target));
  Task<std::optional<ConnectionResult>> limited = with_deadline(std::move(connect), server_start_limit);
  // The outer optional is empty when the time limit ran out; otherwise it holds the connect's own
  // Result, a connection or an error.
  std::optional<ConnectionResult> outcome = co_await std::move(limited);
  // Compared as soon as the connect ends, which may take minutes. A different value means the
  // connection was made with settings that no longer apply, so it is not registered.
  const bool settings_moved = host.read_plugin_generation(plugin_id) != generation;

  if (outcome && outcome->ok() && !settings_moved) {
    // The first star opens the optional and the second the Result; both were checked in the
    // condition above.
    std::shared_ptr<ServerConnection> connection = std::move(**outcome);
    plugins::SavedServer entry{connection->instructions, connection_tools(*connection), connection->has_resources};
    auto save = [&] { return host.save_tool_catalog(plugin_id, server, entry); };
    Status saved = co_await run_blocking(std::move(save));
    if (!saved.ok()) {
      // A connection whose tool list was refused is never registered, so its client is closed here
      // rather than left to a later owner.
      connection->client->close();
      const std::string refused = tool_list_refused_text(name, saved.error().message());
      auto settle = [&] { set_override(*app, plugin_id, installed::StatusOverride{std::string(error_state), refused}); };
      co_await run_blocking(std::move(settle));
      mark.settle();
      co_return fail(refused);
    }
    // Registered only once the catalog is saved, so a connection that callers find through this
    // path has its tools on record.
    host.store_connection(key, connection);
    // Success has no status of its own to show: no override is passed, which ends the connecting
    // one.
    auto clear = [&app, &plugin_id] { set_override(*app, plugin_id, std::nullopt); };
    co_await run_blocking(std::move(clear));
    mark.settle();
    co_return connection;
  }

  std::string error;
  if (outcome && outcome->ok()) {
    outcome.reset();  // the connection made with stale settings ends here
    error = settings_changed_text(name);
  } else {
    // Only two cases reach this line: an outcome that holds an error, and no outcome because the
    // time ran out.
    error = outcome ? outcome->error().message() : start_limit_text(name);
  }
  // When the settings moved, the caller still gets the error but no status is set from it, as
  // failure_status then returns nothing.
  auto settle = [&] {
    set_override(*app, plugin_id, failure_status(*app, plugin_id, server, server_spec, settings_moved, error));
  };
  co_await run_blocking(std::move(settle));
  mark.settle();
  co_return fail(std::move(error));
}

std::string read_process_text(std::string_view raw) { return text::replace_invalid_utf8(raw); }

}  // namespace

std::string not_installed_text(std::string_view plugin_id) {
  return std::string(plugin_id) + " is not installed on this Runner";
}

std::string no_such_server_text(std::string_view plugin_name, std::string_view server) {
  return std::string(plugin_name) + " has no server " + std::string(server);
}

std::string start_limit_text(std::string_view plugin_name) {
  // The count is in whole minutes, so a limit of 2 reads "2 minutes". A limit given in seconds
  // would need other wording.
  return std::string(plugin_name) + " did not start within " + std::to_string(server_start_limit.count()) + " minutes";
}

namespace {

// The road past the registry's first look: under the key's lock.
Task<ConnectionResult> connect_under_lock(std::shared_ptr<app::App> app, std::string plugin_id, std::string server,
                                          std::string key) {
  plugin_host::McpHost& host = plugin_host::mcp_host(*app);
  const AsyncMutex lock = host.connect_lock(key);
  // The guard lives in this frame until the attempt ends. A second caller for the same key waits
  // here and then finds the first one's connection in the look below.
  const AsyncMutexGuard held = co_await lock.lock();
  if (auto live = host.get_live_connection(key)) co_return live;
  // The key is moved away only here, after the lock and the registry have both been asked with it.
  Task<ConnectionResult> attempt = attempt_connect(std::move(app), std::move(plugin_id), std::move(server), std::move(key));
  co_return co_await std::move(attempt);
}

}  // namespace

Task<ConnectionResult> connect_plugin_server_under_lock(const std::shared_ptr<app::App>& app, std::string_view plugin_id,
                                                        std::string_view server) {
  // The views are copied into strings here, before the task exists. A coroutine that took the
  // views themselves could resume after the caller's text is gone.
  return connect_under_lock(app, std::string(plugin_id), std::string(server), connection_key(plugin_id, server));
}

Task<void> connect_all_plugin_servers(std::shared_ptr<app::App> app, std::string plugin_id) {
  // The names are copied so that the plugin lock is free while the servers connect. A plugin that
  // is not installed gives an empty list, and nothing is tried.
  const std::vector<std::string> servers =
      installed::with_plugin_lock(*app, [&](const installed::PluginState& state) {
        std::vector<std::string> names;
        if (const plugins::Installed* record = installed::find_installed_plugin(state.installed, plugin_id)) {
          for (const auto& [name, spec] : record->manifest.servers) names.push_back(name);
        }
        return names;
      });
  std::vector<std::shared_ptr<ServerConnection>> kept;  // dropped at the end; the registry holds them
  for (const std::string& server : servers) {
    // Each attempt is awaited before the next begins, so a slow server delays those after it.
    auto attempt = connect_plugin_server(app, plugin_id, server);
    auto connected = co_await std::move(attempt);
    if (connected.ok()) {
      kept.push_back(std::move(*connected));
      continue;
    }
    // The status is read after the failure, because an attempt that needs a sign-in sets no error
    // of its own and leaves the plugin's status to say so.
    const std::optional<roster::PluginStatus> status =
        installed::with_plugin_lock(*app, [&](const installed::PluginState& state) {
          return installed::installed_plugin_status(state, plugin_id);
        });
    const std::string& error = connected.error().message();
    if (status && status->state == roster::plugin_needs_auth) {
      log::info(kMcpLogTarget, "a plugin server needs a sign-in",
                {{"error", error}, {"plugin", plugin_id}, {"server", server}});
    } else {
      log::warn(kMcpLogTarget, "connecting a plugin server", {{"error", error}, {"plugin", plugin_id}, {"server", server}});
    }
  }
}

installed::VariableValues resolve_server_variables(const plugins::Installed& record, installed::VariableValues variables) {
  if (record.source != installed::mcp_json_source) return variables;
  installed::VariableValues resolved;
  // The environment ends with a null entry, and the array pointer itself may be null, so both are
  // tested.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view pair(*entry);
    // Split at the first equals sign: "A=b=c" gives the name A and the value "b=c". An entry
    // without one is skipped.
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    resolved.insert_or_assign(read_process_text(pair.substr(0, equals)), read_process_text(pair.substr(equals + 1)));
  }
  // Done last so that a plugin's variable replaces an environment value of the same name. The
  // map's key is const, so only the value can be moved.
  for (auto& [name, value] : variables) resolved.insert_or_assign(name, std::move(value));
  return resolved;
}

}  // namespace zelto::mcp
