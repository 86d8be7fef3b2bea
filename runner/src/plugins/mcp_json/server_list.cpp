/*
 * Rebuilds the mcp.json servers among the installed plugins from a new document and reports what
 * changed. load_mcp_json_servers separates the current records into plugins and servers, appends
 * new records for the document's entries, and compares these with the old ones by id. An entry
 * whose id is already taken gets a problem instead of a record. plugin_of_mcp_json_server later
 * leads from an entry back to its record.
 */
#include "runner/src/plugins/mcp_json/server_list.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "runner/src/plugins/mcp_json/server_plugin_record.hpp"

namespace zelto::mcp_json {

McpJsonChange load_mcp_json_servers(installed::PluginState& state, McpJsonDocument document) {
  McpJsonDocument& stored = state.mcp_json;
  McpJsonChange change;
  if (document.error) {
    // Compared before the stored error is overwritten, so loading the same error again raises no
    // flag. The records and entries stay untouched.
    change.flag = !stored.error || *stored.error != *document.error;
    stored.text = std::move(document.text);
    stored.error = std::move(document.error);
    return change;
  }

  std::vector<plugins::Installed> old_records;  // in list order
  std::vector<plugins::Installed> installed;
  // Room for every server's record up front: `taken` points into the
  // plugins' records, which must not move while the servers' are added.
  installed.reserve(state.installed.size() + document.entries.size());
  for (plugins::Installed& record : state.installed) {
    (record.source == installed::mcp_json_source ? old_records : installed).push_back(std::move(record));
  }
  const std::size_t plugin_count = installed.size();
  std::unordered_map<std::string_view, const plugins::Installed*> old_by_id;
  for (const plugins::Installed& record : old_records) old_by_id.try_emplace(record.manifest.id, &record);
  std::unordered_map<std::string_view, const plugins::Installed*> taken;
  for (const plugins::Installed& record : installed) taken.try_emplace(record.manifest.id, &record);

  std::unordered_set<std::string_view> taken_by_servers;
  for (McpServerEntry& entry : document.entries) {
    // A problem set by an earlier load may no longer hold, so each entry is judged afresh.
    entry.problem.reset();
    if (const auto plugin = taken.find(entry.id); plugin != taken.end()) {
      entry.problem = plugin->second->manifest.name + " is installed with the id " + entry.id + ". Rename this server.";
      continue;
    }
    // The id is claimed before a record is built, so an entry that yields no record still keeps it
    // from later ones.
    if (!taken_by_servers.insert(entry.id).second) {
      entry.problem = "Another server in mcp.json has the id " + entry.id + ". Rename one of them.";
      continue;
    }
    if (std::optional<plugins::Installed> record = installed_from_mcp_json_entry(entry)) installed.push_back(std::move(*record));
  }

  std::unordered_set<std::string_view> new_ids;
  // The records from plugin_count on are the servers added above.
  for (std::size_t i = plugin_count; i < installed.size(); ++i) {
    const plugins::Installed& record = installed[i];
    new_ids.insert(record.manifest.id);
    const auto old = old_by_id.find(record.manifest.id);
    // Covers ids that are new as well as records that differ.
    if (old == old_by_id.end() || !(*old->second == record)) change.changed.push_back(record.manifest.id);
  }
  for (const plugins::Installed& record : old_records) {
    if (!new_ids.contains(record.manifest.id)) change.gone.push_back(record.manifest.id);
  }
  // Entries without a record show up in neither list, so the entries are compared as well.
  // Recovery from a stored error also counts as a change. This has to run before `stored` is
  // replaced.
  change.flag = !change.changed.empty() || !change.gone.empty() ||
                !same_server_entries(document.entries, stored.entries) || stored.error.has_value();

  state.installed = std::move(installed);
  stored = std::move(document);
  return change;
}

const plugins::Installed* plugin_of_mcp_json_server(const installed::PluginState& state, const McpServerEntry& entry) {
  const plugins::Installed* record = installed::find_installed_plugin(state.installed, entry.id);
  if (record == nullptr || record->source != installed::mcp_json_source) return nullptr;
  // An entry that lost its id to an earlier one shares that id, so the lookup alone would return
  // the other server's record.
  if (server_entry_problem(entry)) return nullptr;
  return record;
}

}  // namespace zelto::mcp_json
