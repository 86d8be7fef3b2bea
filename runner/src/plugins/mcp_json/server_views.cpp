/*
 * Builds the JSON that shows the user's mcp.json servers, either all of them or one with its
 * tools. Both views take the plugin lock, look up the plugin that belongs to an entry, load that
 * plugin's saved catalog from disk and give the tool count to server_status_report, which makes
 * the object for the server. The detailed view then adds a tool_summary for each tool in the
 * catalog. A missing catalog leaves the count empty, while an unreadable one gives 0.
 */
#include "runner/src/plugins/mcp_json/server_views.hpp"

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/installed/tool_rules.hpp"
#include "runner/src/plugins/mcp_json/bounded_file.hpp"
#include "runner/src/plugins/mcp_json/server_list.hpp"
#include "runner/src/plugins/mcp_json/status_report.hpp"
#include "runner/src/state/data_folder/paths.hpp"

namespace zelto::mcp_json {
namespace {

const json::Value* text_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr && value->is_string() ? value : nullptr;
}

// The first line with text, trimmed, cut at a character boundary.
std::string first_description_line(std::string_view description) {
  // Goes line by line past blank ones: "\n  Reads a file.\nMore" gives "Reads a file.". On the
  // last line end is npos, and substr then takes all that is left.
  while (!description.empty()) {
    const std::size_t end = description.find('\n');
    const std::string_view line = description.substr(0, end);
    std::string_view trimmed = text::trim_unicode(line);
    if (!trimmed.empty()) {
      if (trimmed.size() > max_tool_summary_bytes) {
        // trimmed[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the
        // cut moves back, so a character is never split: with a three-byte character at bytes 299
        // to 301, the cut goes from 300 to 299.
        std::size_t cut = max_tool_summary_bytes;
        while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
        trimmed = trimmed.substr(0, cut);
      }
      return std::string(trimmed);
    }
    if (end == std::string_view::npos) break;
    description.remove_prefix(end + 1);
  }
  return {};
}

// A path may hold bytes that are not UTF-8, which a JSON text can't carry, hence the repair.
std::string path_text(const std::filesystem::path& path) {
  std::string out;
  json::append_repaired_utf8(out, path.native());
  return out;
}

json::Value mcp_json_path_text(const std::filesystem::path& home) { return path_text(data_folder::mcp_json_path(home)); }

}  // namespace

std::filesystem::path saved_catalog_path(const std::filesystem::path& home, std::string_view plugin_id) {
  return installed::plugins_folder_path(home) / std::string(plugin_id) / "catalog.json";
}

std::optional<plugins::SavedCatalog> load_saved_catalog(const std::filesystem::path& home, std::string_view plugin_id) {
  // Three outcomes must stay apart: no file gives none, and a failed read or a failed parse gives
  // an empty catalog. Callers show the first as no tool count and the others as 0.
  Result<std::optional<std::string>> text = read_bounded_file(saved_catalog_path(home, plugin_id), plugins::max_saved_catalog_bytes);
  if (text && !text->has_value()) return std::nullopt;
  if (!text) return plugins::SavedCatalog{};
  Result<plugins::SavedCatalog> catalog = plugins::read_saved_catalog(**text);
  return catalog ? std::move(*catalog) : plugins::SavedCatalog{};
}

std::uint64_t count_saved_tools(const plugins::SavedCatalog& catalog) {
  std::uint64_t count = 0;
  // Hidden tools count too, since no exposure rules are looked at here.
  for (const auto& [name, server] : catalog.servers) count += server.tools.size();
  return count;
}

json::Value tool_summary(const json::Value& tool, const plugins::ToolHints& hints) {
  const json::Value* name = text_member(tool, "name");
  const json::Value* annotations = tool.find("annotations");
  const json::Value* title = text_member(tool, "title");
  // The tool's own title wins; the one in its annotations is used only when that is missing or not
  // text.
  if (title == nullptr && annotations != nullptr) title = text_member(*annotations, "title");
  const json::Value* description = text_member(tool, "description");
  const json::Value* read_only = annotations != nullptr ? annotations->find("readOnlyHint") : nullptr;
  const std::string tool_name = name != nullptr ? name->as_string() : std::string();
  // A missing title becomes null, while a missing name or description becomes an empty text.
  // read_only needs a literal true in the hint, so an absent or odd value shows the tool as not
  // read-only.
  return json::Object{
      {"description", description != nullptr ? first_description_line(description->as_string()) : std::string()},
      {"hidden", installed::find_tool_rule(hints.exposure, hints.hide, tool_name)},
      {"name", tool_name},
      {"read_only", read_only != nullptr && read_only->is_bool() && read_only->as_bool()},
      {"title", title != nullptr ? *title : json::Value()},
  };
}

json::Value list_mcp_servers(const std::filesystem::path& home, const Guarded<installed::PluginState>& plugins) {
  // The whole answer is built inside the lock, because entry and error are references into the
  // guarded state.
  return with_lock(plugins, [&](const installed::PluginState& state) {
    json::Array servers;
    servers.reserve(state.mcp_json.entries.size());
    for (const McpServerEntry& entry : state.mcp_json.entries) {
      std::optional<std::uint64_t> count;
      // An entry without a plugin keeps an empty count, whatever may lie on disk under its id.
      if (plugin_of_mcp_json_server(state, entry) != nullptr) {
        if (const std::optional<plugins::SavedCatalog> catalog = load_saved_catalog(home, entry.id)) {
          count = count_saved_tools(*catalog);
        }
      }
      servers.push_back(server_status_report(state, entry, count));
    }
    const std::optional<std::string>& error = state.mcp_json.error;
    return json::Value(json::Object{
        {"error", error ? json::Value(*error) : json::Value()},
        {"path", mcp_json_path_text(home)},
        {"servers", std::move(servers)},
    });
  });
}

Result<json::Value> describe_mcp_server(const std::filesystem::path& home, const Guarded<installed::PluginState>& plugins,
                                        std::string_view name) {
  return with_lock(plugins, [&](const installed::PluginState& state) -> Result<json::Value> {
    // The search runs over the document's entries, not the installed plugins, so an entry that has
    // no plugin is still described, with an empty tools list and a null count.
    const McpServerEntry* entry = find_mcp_server_entry(state.mcp_json, name);
    if (entry == nullptr) return fail("No server named " + std::string(name) + " in mcp.json.");
    json::Array tools;
    std::optional<std::uint64_t> count;
    if (const plugins::Installed* record = plugin_of_mcp_json_server(state, *entry)) {
      if (const std::optional<plugins::SavedCatalog> catalog = load_saved_catalog(home, entry->id)) {
        count = count_saved_tools(*catalog);
        // Tools of all servers in the catalog go into one flat list without their server's name,
        // so its length equals count.
        for (const auto& [server_name, server] : catalog->servers) {
          for (const json::Value& tool : server.tools) tools.push_back(tool_summary(tool, record->manifest.tools));
        }
      }
    }
    json::Value server = server_status_report(state, *entry, count);
    // Added here and not in server_status_report, which the list view shares. as_object relies on
    // that report being a JSON object.
    server.as_object().set("tools", std::move(tools));
    return json::Value(json::Object{{"path", mcp_json_path_text(home)}, {"server", std::move(server)}});
  });
}

}  // namespace zelto::mcp_json
