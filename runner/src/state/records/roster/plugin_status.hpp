// One plugin installed on a Runner, with the state a user finds it in and a
// sentence for what to do about it. Travels in a Device's `plugins`, in the
// local API's device views and plugin replies, and in the mcp.json report.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::roster {

// The states this Runner builds (plugin_state.hpp); readers keep any text.
inline constexpr std::string_view plugin_ready = "ready";
inline constexpr std::string_view plugin_needs_setup = "needs_setup";
inline constexpr std::string_view plugin_needs_auth = "needs_auth";
// The `source` of a plugin that stands for a server of mcp.json.
inline constexpr std::string_view plugin_source_mcp_json = "mcp.json";

struct PluginStatus {
  // From the plugin's manifest.
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::string icon;
  std::string state;
  std::string detail;
  // "mcp.json" for a plugin from mcp.json; absent for every other.
  std::optional<std::string> source;

  friend bool operator==(const PluginStatus&, const PluginStatus&) = default;
};

}  // namespace zelto::roster

namespace zelto::json {
// This order fixes the writing and the array form, which needs positions
// 0, 1 and 5. Empty texts are written too; only `source` is left out.
template <>
inline constexpr auto fields<roster::PluginStatus> = record("PluginStatus",
    field("id", &roster::PluginStatus::id),
    field("name", &roster::PluginStatus::name),
    field("description", &roster::PluginStatus::description, defaulted),
    field("version", &roster::PluginStatus::version, defaulted),
    field("icon", &roster::PluginStatus::icon, defaulted),
    field("state", &roster::PluginStatus::state),
    field("detail", &roster::PluginStatus::detail, defaulted),
    field("source", &roster::PluginStatus::source, omit_when_absent));
}  // namespace zelto::json

namespace zelto::roster {

// Compact text, members in declaration order.
void write_plugin_status_json(std::string& out, const PluginStatus& status);
std::string plugin_status_json(const PluginStatus& status);
// A value tree (device views, plugin replies, the mcp.json report).
json::Value write_plugin_status_value(const PluginStatus& status);

// An object, or an array of six to eight members in order.
Result<PluginStatus> deserialize_plugin_status(std::string_view text);
// A Device's `plugins`: an array whose first bad element fails it.
Result<std::vector<PluginStatus>> read_plugin_status_list_json(std::string_view text);

}  // namespace zelto::roster
