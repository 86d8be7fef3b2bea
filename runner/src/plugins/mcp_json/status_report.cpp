/*
 * Puts together the JSON object for one server from two sources: the entry, for its config,
 * transport and problem, and the plugin state, for its saved secrets and live status. A value that
 * can't be told is null instead of being left out, so the object has the same members for every
 * server.
 */
#include "runner/src/plugins/mcp_json/status_report.hpp"

#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/installed/server_sign_ins.hpp"
#include "runner/src/plugins/mcp_json/server_entry_keys.hpp"
#include "runner/src/plugins/mcp_json/server_plugin_record.hpp"
#include "runner/src/state/records/roster/plugin_status.hpp"

namespace zelto::mcp_json {
namespace {

json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

}  // namespace

json::Value server_status_report(const installed::PluginState& state, const McpServerEntry& entry,
                                 std::optional<std::uint64_t> tool_count) {
  // An entry that can't be normalized is shown as the user wrote it, so a broken one still has a
  // config to look at.
  Result<OrderedJson> normalized = normalize_server_entry(entry.raw);
  const json::Value config = ordered_to_value(normalized ? *normalized : entry.raw);
  const bool signed_in = installed::saved_server_secret(state, entry.id, installed::sign_in_kind, mcp_json_server_name).has_value();
  const bool challenged = installed::saved_server_secret(state, entry.id, installed::challenge_kind, mcp_json_server_name).has_value();

  const McpServerSettings* settings = entry.valid_settings();
  const auto* http = settings != nullptr ? std::get_if<McpHttpTransport>(&settings->transport) : nullptr;
  // An oauth config alone is not enough, since one is filled in by default for URL servers. Only a
  // saved sign-in or a saved challenge shows that this server really asks for one.
  const bool signs_in = http != nullptr && http->oauth.has_value() && (signed_in || challenged);
  json::Value transport;
  if (settings != nullptr) transport = http != nullptr ? "http" : "stdio";

  const bool enabled = is_server_enabled(entry);
  const std::optional<std::string> problem = server_entry_problem(entry);
  json::Value status;
  // An entry that is turned off or has a problem gets a null status even when a record is found
  // under its id.
  if (const plugins::Installed* record = installed::find_installed_plugin(state.installed, entry.id);
      record != nullptr && !problem && enabled) {
    status = roster::write_plugin_status_value(installed::plugin_status(state, *record));
  }
  return json::Object{
      {"config", config},
      {"enabled", enabled},
      {"id", entry.id},
      {"name", entry.name},
      {"problem", optional_text(problem)},
      {"signed_in", signed_in},
      {"signs_in", signs_in},
      {"status", std::move(status)},
      {"tool_count", tool_count ? json::Value(*tool_count) : json::Value()},
      {"transport", std::move(transport)},
  };
}

}  // namespace zelto::mcp_json
