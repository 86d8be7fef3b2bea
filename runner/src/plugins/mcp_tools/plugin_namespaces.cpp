/*
 * Builds what scripts see of the installed plugins: a short text for each plugin's namespace and
 * the host holding its tools. describe_plugin_namespaces works from the saved catalogs alone and
 * connects to no server. describe_plugin_namespace later answers for one plugin, connecting it
 * first if the host has no tools of it, and reads the result from the host's catalogue under its
 * lock.
 */
#include "runner/src/plugins/mcp_tools/plugin_namespaces.hpp"

#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/mcp/saved_catalogs.hpp"
#include "runner/src/plugins/mcp_tools/script_server_connect.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"

namespace zelto::mcp_tools {
namespace {

// Pairs a plugin with its saved servers, so that the namespace texts and the registered tools come
// from one reading of the catalog.
struct PluginSaved {
  plugins::Installed plugin;
  std::vector<std::pair<std::string, plugins::SavedServer>> servers;
};

}  // namespace

std::string needs_setup_note(std::string_view detail) {
  std::string note = "\nNot set up yet (";
  note += detail;
  note += "): the user sets it up in the plugin's settings.";
  return note;
}

std::string instructions_cut_marker(std::string_view plugin_id) {
  std::string marker = "… (describeNamespace(\"";
  marker += plugin_id;
  marker += "\") has the rest)";
  return marker;
}

// Skips blank lines and returns the first other one, trimmed. For "\n  Hello \nmore" the first
// pass sees an empty line and moves start to 1, and the second returns "Hello". The view points
// into the description, which must outlive it.
std::optional<std::string_view> first_description_line(std::string_view description) {
  std::size_t start = 0;
  while (start <= description.size()) {
    std::size_t end = description.find('\n', start);
    if (end == std::string_view::npos) end = description.size();
    std::string_view line = description.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end < description.size()) line.remove_suffix(1);
    line = text::trim_unicode(line);
    if (!line.empty()) return line;
    // After the last line this is size + 1, which ends the loop.
    start = end + 1;
  }
  return std::nullopt;
}

std::string namespace_summary(std::string_view name, std::string_view description, std::string_view state,
                              std::string_view detail) {
  std::string summary(name);
  if (auto line = first_description_line(description)) {
    summary += ": ";
    summary += *line;
  }
  // Other states, including the empty one passed for a plugin that is gone, add no note.
  if (state == roster::plugin_needs_auth) summary += needs_sign_in_note;
  if (state == roster::plugin_needs_setup) summary += needs_setup_note(detail);
  return summary;
}

std::string server_instruction_lines(std::string_view plugin_id,
                                     const std::vector<std::pair<std::string, plugins::SavedServer>>& servers) {
  std::string lines;
  for (const auto& [name, server] : servers) {
    if (!server.instructions) continue;
    const std::string_view trimmed = text::trim_unicode(*server.instructions);
    if (trimmed.empty()) continue;
    // The limit applies to each server separately and to the trimmed text. The marker is added on
    // top of it, so a cut line ends up longer than the limit.
    const std::string_view kept = text::utf8_prefix_within(trimmed, namespace_instructions_bytes);
    lines += "\nServer instructions: ";
    lines += kept;
    if (kept.size() < trimmed.size()) lines += instructions_cut_marker(plugin_id);
  }
  return lines;
}

std::shared_ptr<ScriptToolHost> describe_plugin_namespaces(std::shared_ptr<app::App> app,
                                                           std::vector<std::shared_ptr<const agent::Tool>> built_in) {
  std::vector<PluginSaved> saved;
  for (plugins::Installed& plugin : installed_plugins_copy(*app)) {
    // Loaded in a statement of its own because the next one moves the plugin away, manifest
    // included.
    auto servers = mcp::load_saved_catalog(app->home, plugin.manifest);
    saved.push_back({std::move(plugin), std::move(servers)});
  }
  std::vector<NamespaceEntry> namespaces;
  namespaces.reserve(saved.size());
  for (const PluginSaved& one : saved) {
    const plugins::Manifest& manifest = one.plugin.manifest;
    // A plugin removed since the copy was taken gets no note.
    const std::optional<roster::PluginStatus> status =
        installed::with_plugin_lock(*app, [&](const installed::PluginState& state) {
          return installed::installed_plugin_status(state, manifest.id);
        });
    std::string summary = namespace_summary(manifest.name, manifest.description, status ? status->state : "",
                                            status ? status->detail : "");
    // The entry keeps both forms: the text with server instructions, and the bare summary that
    // describe_plugin_namespace returns beside the instructions.
    std::string text = summary + server_instruction_lines(manifest.id, one.servers);
    namespaces.push_back({manifest.id, std::move(text), std::move(summary)});
  }

  auto host = std::make_shared<ScriptToolHost>(app, std::move(built_in), std::move(namespaces));
  // A second pass, because the host takes the complete namespace list when it is built and tools
  // can only be registered on it afterwards. Instructions go in whole here, not cut as in the
  // namespace text.
  for (const PluginSaved& one : saved) {
    for (const auto& [name, server] : one.servers) {
      register_server_tools(*host, one.plugin, name, server.instructions, server.tools, server.resources);
    }
  }
  return host;
}

Task<std::optional<codemode::NamespaceDescription>> describe_plugin_namespace(
    std::shared_ptr<const ScriptToolHost> host, std::string name, CancellationToken cancel) {
  std::optional<plugins::Installed> plugin = find_plugin_by_name(*host->app(), name);
  if (!plugin) co_return std::nullopt;
  // Copied now, since connecting moves the plugin away.
  const std::string id = plugin->manifest.id;
  const std::string plugin_name = plugin->manifest.name;
  // The result is dropped on purpose: if connecting fails, the plugin is still described with
  // whatever the catalogue holds, perhaps no tools.
  if (!has_catalogued_tools(*host, id)) (void)co_await connect_server_for_script(host, std::move(*plugin), cancel);

  codemode::NamespaceDescription described{id, {}, plugin_name, ""};
  for (const NamespaceEntry& entry : host->namespace_entries()) {
    if (entry.name == id) {
      described.description = entry.summary;
      break;
    }
  }
  host->catalogue().with_lock([&](const ScriptCatalogue& catalogue) {
    // Keys are ordered by plugin id first, and "" sorts before any other second part, so the walk
    // starts at the plugin's first key and stops at the next id. With keys (a, x), (b, s), (b, t),
    // (c, x) and id b, it visits the middle two and joins their texts with a blank line.
    for (auto at = catalogue.instructions.lower_bound({id, ""});
         at != catalogue.instructions.end() && at->first.first == id; ++at) {
      if (!described.instructions.empty()) described.instructions += "\n\n";
      described.instructions += at->second;
    }
    for (const auto& [script_name, entry] : catalogue.entries) {
      if (entry->plugin_id == id) described.tools.push_back(script_name);
    }
  });
  co_return described;
}

}  // namespace zelto::mcp_tools
