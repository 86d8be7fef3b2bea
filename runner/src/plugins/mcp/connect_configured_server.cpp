/*
 * Connects one server of mcp.json on request. The entry is looked up under the plugin lock and the
 * needed values are copied out; the checks and the connection attempt then run without the lock.
 * Once the checks have passed, the result is ok whatever the attempt brings, so a caller must not
 * read ok as connected.
 */
#include "runner/src/plugins/mcp/connect_configured_server.hpp"

#include <optional>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"
#include "runner/src/plugins/mcp_json/mcp_json_place.hpp"
#include "runner/src/plugins/mcp_json/server_plugin_record.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"

namespace zelto::mcp {
namespace {

// Holds values instead of a pointer into the plugin state, because the entry may change or vanish
// once the lock is released.
struct EntryCopy {
  std::string id;
  std::optional<std::string> problem;
  bool enabled = false;
};

}  // namespace

std::string no_server_named_text(std::string_view name) {
  return "No server named " + std::string(name) + " in mcp.json.";
}

Task<Status> connect_configured_server(std::shared_ptr<app::App> app, std::string name, bool fresh) {
  const std::optional<EntryCopy> entry =
      installed::with_plugin_lock(*app, [&](const installed::PluginState& state) -> std::optional<EntryCopy> {
        const auto* found = mcp_json::find_mcp_server_entry(state.mcp_json, name);
        if (found == nullptr) return std::nullopt;
        return EntryCopy{found->id, mcp_json::server_entry_problem(*found),
                         mcp_json::is_server_enabled(*found)};
      });
  if (!entry) co_return fail(no_server_named_text(name));
  // Tested before the switch, so an entry that is both faulty and turned off reports its problem.
  if (entry->problem) co_return fail(*entry->problem);
  if (!entry->enabled) co_return fail(name + " is turned off.");
  if (fresh) {
    plugin_host::mcp_host(*app).invalidate_plugin_connections(entry->id);
    // Captures by reference, which works because app and entry live in this coroutine's frame and
    // the call is awaited before either goes away.
    auto clear = [&app, &entry] { installed::set_plugin_status_override(*app, entry->id, std::nullopt); };
    co_await run_blocking(std::move(clear));
  }
  auto attempt = connect_plugin_server(app, entry->id, mcp_json::mcp_json_server_name);
  auto connected = co_await std::move(attempt);
  if (!connected.ok()) {
    log::info(mcp_json::mcp_json_log_target, "an MCP server did not connect",
              {{"error", connected.error().message()}, {"server", name}});
  }
  co_return ok_status();
}

}  // namespace zelto::mcp
