/*
 * Turns the text of mcp.json into a document with one entry per server. Reading hands the bounded
 * file's text to the parser, which picks the servers key, checks the shape of the tree and builds
 * each entry. A fault in the whole file becomes the document's error and leaves no entries, while
 * a fault in one server stays inside that entry, so the others still load.
 */
#include "runner/src/plugins/mcp_json/mcp_json_document.hpp"

#include <utility>

#include "runner/src/plugins/mcp_json/bounded_file.hpp"
#include "runner/src/plugins/mcp_json/server_entry_keys.hpp"
#include "runner/src/plugins/mcp_json/server_id.hpp"

namespace zelto::mcp_json {
namespace {

bool only_ascii_white_space(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  }
  return true;
}

McpJsonDocument document_with_error(std::string text, std::string error) {
  McpJsonDocument document;
  document.text = std::move(text);
  document.error = std::move(error);
  return document;
}

McpJsonDocument unreadable(std::string_view reason) {
  return document_with_error({}, "mcp.json cannot be read: " + std::string(reason) + ".");
}

}  // namespace

std::string_view servers_key(const OrderedJson& tree) {
  // Any "mcpServers" member wins, even one that is not an object. A "servers" array is passed
  // over, so the answer is then "mcpServers".
  if (tree.find("mcpServers") == nullptr) {
    if (const OrderedJson* servers = tree.find("servers"); servers != nullptr && servers->is_object()) return "servers";
  }
  return "mcpServers";
}

// The first step that fails, normalizing or building the settings, leaves its message in place of
// the settings. The raw value is stored either way, so a broken entry can still be compared and
// asked whether it is turned off.
McpServerEntry server_entry_from_json(std::string name, OrderedJson value) {
  McpServerEntry entry;
  // Derived before the next line moves the name away.
  entry.id = server_id_for_name(name);
  entry.name = std::move(name);
  if (Result<OrderedJson> normalized = normalize_server_entry(value); !normalized) {
    entry.settings = normalized.error().message();
  } else if (Result<McpServerSettings> settings = build_server_settings(*normalized); !settings) {
    entry.settings = settings.error().message();
  } else {
    entry.settings = std::move(*settings);
  }
  entry.raw = std::move(value);
  return entry;
}

McpJsonDocument parse_mcp_json_text(std::string text) {
  // Blank text is not valid JSON, but here it counts as a file with no servers; the empty object
  // gives an edit something to add to.
  if (only_ascii_white_space(text)) {
    McpJsonDocument empty;
    empty.text = std::move(text);
    empty.tree = OrderedJson::object();
    return empty;
  }
  Result<OrderedJson> tree = parse_ordered_json(text);
  if (!tree) return document_with_error(std::move(text), "mcp.json is not valid JSON: " + tree.error().message() + ".");
  if (!tree->is_object()) return document_with_error(std::move(text), "mcp.json is not a JSON object.");
  McpJsonDocument document;
  document.text = std::move(text);
  if (const OrderedJson* servers = tree->find(servers_key(*tree))) {
    // Only "mcpServers" can fail here, since "servers" is chosen only when it is an object; hence
    // the fixed name in the message. A tree without either key passes with no entries.
    if (!servers->is_object()) {
      return document_with_error(std::move(document.text), "mcpServers in mcp.json is not an object.");
    }
    document.entries.reserve(servers->members().size());
    for (const OrderedMember& member : servers->members()) {
      document.entries.push_back(server_entry_from_json(member.name, member.value));
    }
  }
  // Moved last, because the loop above copies the entries out of this tree.
  document.tree = std::move(*tree);
  return document;
}

McpJsonDocument read_mcp_json(const std::filesystem::path& path) {
  Result<std::optional<std::string>> text = read_bounded_file(path, max_mcp_json_bytes);
  if (!text) return unreadable(text.error().message());
  // A missing file becomes empty text, which parses to an empty document without an error.
  return parse_mcp_json_text(std::move(*text).value_or(std::string()));
}

const McpServerEntry* find_mcp_server_entry(const McpJsonDocument& document, std::string_view name) {
  for (const McpServerEntry& entry : document.entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool is_server_enabled(const McpServerEntry& entry) {
  if (const McpServerSettings* settings = entry.valid_settings()) return settings->enabled;
  // Values that are not booleans are ignored. With "disabled" false and "enabled" false the entry
  // is off, because only a true "disabled" settles the matter here; with neither key it is on.
  if (const OrderedJson* disabled = entry.raw.find("disabled"); disabled != nullptr && disabled->is_bool() &&
                                                               disabled->as_bool()) {
    return false;
  }
  const OrderedJson* enabled = entry.raw.find("enabled");
  return !(enabled != nullptr && enabled->is_bool() && !enabled->as_bool());
}

std::optional<std::string> server_entry_problem(const McpServerEntry& entry) {
  if (const std::string* error = entry.settings_error()) return *error;
  return entry.problem;
}

bool same_server_entries(std::span<const McpServerEntry> a, std::span<const McpServerEntry> b) {
  if (a.size() != b.size()) return false;
  // Compared by position, so the same servers in another order count as different.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].id != b[i].id || a[i].settings != b[i].settings || !(a[i].raw == b[i].raw)) {
      return false;
    }
  }
  return true;
}

}  // namespace zelto::mcp_json
