/*
 * Fills and searches the catalogue that maps the names scripts use to plugin tools. Registration
 * filters a server's tools by the plugin's rules, gives each a unique name and stores an entry
 * with shortened texts, all under the catalogue's lock. Lookups take the same lock and return
 * shared pointers or copies, so their results stay valid after it is released. Installed plugins
 * are read under a separate plugin lock and copied out in the same way.
 */
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"

#include <algorithm>
#include <map>

#include "agent/src/codemode/declarations.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/tool_rules.hpp"
#include "runner/src/plugins/mcp_tools/mcp_tool.hpp"
#include "runner/src/state/files/safe_names.hpp"

namespace zelto::mcp_tools {
namespace {

// Takes the catalogue and not the host because it runs with the lock already held. Only entries
// are checked, so a name counts as taken once its entry is stored.
std::string first_free_name(const ScriptCatalogue& catalogue, const std::string& name) {
  if (!catalogue.entries.contains(name)) return name;
  // Numbering starts at 2: when "a__search" is taken, the next try is "a__search_2". A name at
  // full length loses as many characters as the suffix needs, so the limit still holds.
  for (std::size_t n = 2;; ++n) {
    std::string suffix(1, '_');
    suffix += std::to_string(n);
    // A name made here is ASCII, so its characters are its bytes.
    std::string candidate(name, 0, std::min(name.size(), script_name_chars - suffix.size()));
    candidate.append(suffix);
    if (!catalogue.entries.contains(candidate)) return candidate;
  }
}

// A tool without an inputSchema gets "{}". The cut respects UTF-8 but may fall inside the JSON, so
// the text of a long schema need not parse.
std::string schema_text_of(const json::Value& tool) {
  const json::Value* schema = tool.is_object() ? tool.find("inputSchema") : nullptr;
  std::string text = json::write_compact(schema != nullptr ? *schema : json::Value(json::Object{}));
  return std::string(text::utf8_prefix_within(text, entry_schema_bytes));
}

}  // namespace

std::string script_tool_name(std::string_view plugin_id, std::string_view tool_name) {
  std::string joined(plugin_id);
  joined += "__";
  joined += tool_name;
  std::string name = files::ascii_identifier(joined);
  // Cutting can make two long names equal; the caller settles that with first_free_name.
  if (name.size() > script_name_chars) name.resize(script_name_chars);
  return name;
}

void register_server_tools(const ScriptToolHost& host, const plugins::Installed& plugin, std::string_view server,
                           const std::optional<std::string>& instructions, const std::vector<json::Value>& tools,
                           bool resources) {
  const plugins::Manifest& manifest = plugin.manifest;
  const std::string server_name(server);
  // This copy for the entries is cut but not trimmed, while the catalogue's own copy below is
  // trimmed but not cut.
  const std::string entry_instructions =
      instructions ? std::string(text::utf8_prefix_within(*instructions, entry_instructions_bytes)) : std::string();

  // The tool objects are made under the lock, once their names are known;
  // making one waits for nothing.
  std::vector<const json::Value*> listed;
  // A tool for which a rule is found is left out. The pointers refer into tools, and the position
  // computed below relies on that.
  for (const json::Value& tool : tools) {
    if (!installed::find_tool_rule(manifest.tools.exposure, manifest.tools.hide, listed_tool_name(tool))) {
      listed.push_back(&tool);
    }
  }
  std::vector<ResourceToolDefinition> resource_tools;
  // The resource tools do not pass through the rules above; they depend only on whether the server
  // has resources.
  if (resources) resource_tools = define_resource_tools(manifest.name);

  host.catalogue().with_lock([&](ScriptCatalogue& catalogue) {
    const std::pair<std::string, std::string> key{manifest.id, server_name};
    const std::string_view trimmed = instructions ? text::trim_unicode(*instructions) : std::string_view();
    // Blank instructions remove the key, so text from an earlier registration does not linger.
    if (trimmed.empty()) {
      catalogue.instructions.erase(key);
    } else {
      catalogue.instructions[key] = std::string(trimmed);
    }
    const auto name_for = [&](const std::string& tool_name) {
      // A tool keeps its first script name for as long as the catalogue lives, so registering a
      // server again does not rename it to "_2". A new name must be stored through add before the
      // next one is requested, or both could get the same.
      auto [named, fresh] = catalogue.names.try_emplace({manifest.id, server_name, tool_name});
      if (fresh) named->second = first_free_name(catalogue, script_tool_name(manifest.id, tool_name));
      return named->second;
    };
    const auto add = [&](const json::Value& tool_record, std::shared_ptr<const McpTool> tool) {
      auto entry = std::make_shared<ScriptToolEntry>();
      entry->script_name = tool->script_name();
      entry->tool_name = tool->listed_name();
      entry->plugin_id = manifest.id;
      entry->plugin_name = manifest.name;
      entry->server_name = server_name;
      entry->description = std::string(text::utf8_prefix_within(tool->description(), entry_description_bytes));
      entry->schema_text = schema_text_of(tool_record);
      entry->instructions = entry_instructions;
      entry->tool = std::move(tool);
      std::string script_name = entry->script_name;
      // Registering again replaces the entry under its name. Whoever still holds the old one keeps
      // it alive through its shared pointer.
      catalogue.entries[std::move(script_name)] = std::move(entry);
    };
    // A name listed twice is looked up where it is first listed, as the
    // permission hook's scan of the live list finds it.
    std::map<std::string, std::size_t, std::less<>> first_positions;
    for (const json::Value* tool : listed) {
      std::string name = listed_tool_name(*tool);
      // The position counts in the server's full list, left-out tools included: if the first of
      // three tools is hidden and the other two are both "x", both get position 1.
      const std::size_t position =
          first_positions.try_emplace(name, static_cast<std::size_t>(tool - tools.data())).first->second;
      add(*tool, make_server_tool(host.app(), plugin, server_name, *tool, name_for(name), position));
    }
    for (ResourceToolDefinition& definition : resource_tools) {
      // Copied first, because the definition is moved into the tool while add still needs the
      // record for the schema text.
      const json::Value record = definition.tool;
      std::string script_name = name_for(listed_tool_name(record));
      add(record, make_resource_tool(host.app(), plugin, server_name, std::move(definition), std::move(script_name)));
    }
  });
}

std::shared_ptr<const ScriptToolEntry> find_script_tool(const ScriptToolHost& host, std::string_view name) {
  return host.catalogue().with_lock([&](const ScriptCatalogue& catalogue) -> std::shared_ptr<const ScriptToolEntry> {
    // The exact name goes first, so a tool whose name merely turns into the same identifier cannot
    // shadow it. The scan after it takes the first match.
    if (auto exact = catalogue.entries.find(std::string(name)); exact != catalogue.entries.end()) return exact->second;
    for (const auto& [key, entry] : catalogue.entries) {
      if (codemode::to_js_identifier(key) == name) return entry;
    }
    return nullptr;
  });
}

std::optional<std::string> plugin_name_of_script_tool(const ScriptToolHost& host, std::string_view script_name) {
  return host.catalogue().with_lock([&](const ScriptCatalogue& catalogue) -> std::optional<std::string> {
    auto found = catalogue.entries.find(std::string(script_name));
    if (found == catalogue.entries.end()) return std::nullopt;
    return found->second->plugin_name;
  });
}

// Matches the exact script name only, unlike find_script_tool, and gives null when there is none.
std::shared_ptr<const McpTool> find_mcp_tool_entry(const ScriptToolHost& host, std::string_view script_name) {
  return host.catalogue().with_lock([&](const ScriptCatalogue& catalogue) -> std::shared_ptr<const McpTool> {
    auto found = catalogue.entries.find(std::string(script_name));
    return found == catalogue.entries.end() ? nullptr : found->second->tool;
  });
}

codemode::ToolEntry to_script_tool(const ScriptToolEntry& entry) {
  return codemode::ToolEntry{entry.plugin_id, entry.tool, codemode::ToolKind::listed};
}

// The identifier form lets a script name a plugin whose id is not a valid JavaScript identifier.
bool names_plugin(std::string_view plugin_id, std::string_view name) {
  return plugin_id == name || codemode::to_js_identifier(plugin_id) == name;
}

// The list is copied so that callers can go through it, and wait in between, without holding the
// plugin lock; later changes to the installed plugins do not show in it.
std::vector<plugins::Installed> installed_plugins_copy(app::App& app) {
  return installed::with_plugin_lock(app, [](const installed::PluginState& state) { return state.installed; });
}

std::optional<plugins::Installed> find_plugin_by_name(app::App& app, std::string_view name) {
  return installed::with_plugin_lock(app, [&](const installed::PluginState& state) -> std::optional<plugins::Installed> {
    for (const plugins::Installed& plugin : state.installed) {
      if (names_plugin(plugin.manifest.id, name)) return plugin;
    }
    return std::nullopt;
  });
}

// One entry from any of the plugin's servers is enough, so true does not mean that all its servers
// have been registered.
bool has_catalogued_tools(const ScriptToolHost& host, std::string_view plugin_id) {
  return host.catalogue().with_lock([&](const ScriptCatalogue& catalogue) {
    for (const auto& [key, entry] : catalogue.entries) {
      if (entry->plugin_id == plugin_id) return true;
    }
    return false;
  });
}

}  // namespace zelto::mcp_tools
