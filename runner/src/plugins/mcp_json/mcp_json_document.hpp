// mcp.json read into a document: the tree as written, and one parsed entry
// per server with its id and settings (or the message of its first broken
// rule).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/plugins/mcp_json/ordered_json.hpp"
#include "runner/src/plugins/mcp_json/server_settings.hpp"

namespace zelto::mcp_json {

// mcp.json is the user's own file; a larger one is refused rather than read.
inline constexpr std::size_t max_mcp_json_bytes = 8u << 20;

struct McpServerEntry {
  std::string name;  // the member name, as it stands
  std::string id;    // server_id_for_name
  // The settings, or the message of the first broken rule.
  std::variant<McpServerSettings, std::string> settings;
  // Set by load_mcp_json_servers: an id shared with an earlier entry or an
  // installed plugin.
  std::optional<std::string> problem;
  OrderedJson raw;  // the entry's value as written

  const McpServerSettings* valid_settings() const { return std::get_if<McpServerSettings>(&settings); }
  const std::string* settings_error() const { return std::get_if<std::string>(&settings); }
};

struct McpJsonDocument {
  std::vector<McpServerEntry> entries;  // the servers object's order
  std::string text;                     // as read
  std::optional<std::string> error;     // about the whole file; then no entries
  OrderedJson tree;
};

// What rebuilding the server list changed: ids whose plugin record is new
// or differs, ids whose record is gone, and whether anything about the
// servers, their problems or the file's error changed.
struct McpJsonChange {
  std::vector<std::string> changed;
  std::vector<std::string> gone;
  bool flag = false;

  bool empty() const { return changed.empty() && gone.empty() && !flag; }
  friend bool operator==(const McpJsonChange&, const McpJsonChange&) = default;
};

// "mcpServers", or "servers" when the top level has no "mcpServers" but a
// "servers" object.
std::string_view servers_key(const OrderedJson& tree);

McpJsonDocument parse_mcp_json_text(std::string text);
McpServerEntry server_entry_from_json(std::string name, OrderedJson value);
// A missing file (or folder on its path) reads as an empty document; any
// other failure, a file that is not a regular one or one past
// max_mcp_json_bytes (8 MiB) gives "mcp.json cannot be read: {reason}.".
McpJsonDocument read_mcp_json(const std::filesystem::path& path);

const McpServerEntry* find_mcp_server_entry(const McpJsonDocument& document, std::string_view name);

// For valid settings their flag; for a broken entry its raw value: the
// first "disabled" being true, else the first "enabled" being false, turns
// it off.
bool is_server_enabled(const McpServerEntry& entry);
// The settings' message, else the id problem, else none.
std::optional<std::string> server_entry_problem(const McpServerEntry& entry);
// The value, or why the server has none: its problem, else
// "{name} is turned off.".
template <class T>
Result<T> value_or_server_reason(std::optional<T> value, const McpServerEntry& entry, std::string_view name) {
  if (value) return std::move(*value);
  if (std::optional<std::string> problem = server_entry_problem(entry)) return fail(std::move(*problem));
  return fail(std::string(name) + " is turned off.");
}
// Entry by entry the same names, ids, raw values and settings; problems
// are not compared.
bool same_server_entries(std::span<const McpServerEntry> a, std::span<const McpServerEntry> b);

}  // namespace zelto::mcp_json
