/*
 * Loads the plugin record from disk, saves it again and answers lookups in it. Loading fills one
 * PluginState in a fixed order: installed.json, then secrets.json, then the servers of mcp.json on
 * top; saving writes only the first two. The lookups read the state they are given, so a change
 * made with set_secret or through a found pointer reaches the disk only with a later
 * save_plugin_state. Plain variable values sit in a plugin's entry and secret ones in a separate
 * map under the same plugin id, and variables_for_plugin joins the two.
 */
#include "runner/src/plugins/installed/plugin_store.hpp"

#include <algorithm>
#include <variant>

#include "base/src/base/log.hpp"
#include "runner/src/plugins/installed/plugin_names.hpp"
#include "runner/src/plugins/installed/url_origin.hpp"
#include "runner/src/plugins/mcp_json/server_list.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/data_folder/checked_json_file.hpp"
#include "runner/src/state/data_folder/folders.hpp"
#include "runner/src/state/data_folder/paths.hpp"

namespace zelto::installed {
namespace {

std::filesystem::path installed_json_path(const std::filesystem::path& home) {
  return plugins_folder_path(home) / "installed.json";
}

std::filesystem::path secrets_json_path(const std::filesystem::path& home) {
  return plugins_folder_path(home) / "secrets.json";
}

// Takes the list by value so that kept entries can be moved out of it; their order stays as
// stored, which the first-match lookups depend on when an id occurs twice.
std::vector<plugins::Installed> loadable_entries(std::vector<plugins::Installed> stored) {
  std::vector<plugins::Installed> kept;
  kept.reserve(stored.size());
  for (plugins::Installed& entry : stored) {
    // Entries from mcp.json are built again from that file at the end of loading, so one kept here
    // would stand in the list beside its rebuilt twin.
    if (entry.source == mcp_json_source) continue;
    if (!is_valid_plugin_id(entry.manifest.id)) {
      log::warn(plugins_log_target, "skipping an installed plugin with an invalid id",
                {{"plugin", entry.manifest.id}});
      continue;
    }
    kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace

std::filesystem::path plugins_folder_path(const std::filesystem::path& home) { return home / "plugins"; }

PluginState load_installed_plugins(const std::filesystem::path& home, secrets::DataProtector& protector,
                                   bool may_write, const Clock& clock) {
  PluginState state;
  const auto installed_path = installed_json_path(home);
  // When no file comes back, `installed` stays empty and loading goes on, so a damaged
  // installed.json does not keep the secrets or mcp.json from being read.
  if (auto file = data_folder::take_checked_file(data_folder::read_checked_json_file<plugins::InstalledFile>(
                                                     installed_path, plugins::read_installed_file),
                                                 installed_path, may_write, clock)) {
    state.installed = loadable_entries(std::move(file->plugins));
  }
  const auto secrets_path = secrets_json_path(home);
  if (auto secrets = data_folder::load_plugin_secrets_file(secrets_path, protector)) {
    // The null result above does not say why there are no secrets. Reading the raw bytes tells the
    // cases apart: bytes that are there but gave no secrets are reported, while a file with
    // nothing to read, as on a first start, passes silently.
    state.secrets = std::move(*secrets);
  } else if (data_folder::read_checked_bytes(secrets_path).bytes) {
    data_folder::report_invalid_file(secrets_path, may_write, clock);
  }
  // Must come after `installed` is filled, because the assignment above replaces the whole list
  // and would discard servers added earlier.
  mcp_json::load_mcp_json_servers(state, mcp_json::read_mcp_json(data_folder::mcp_json_path(home)));
  return state;
}

Status save_plugin_state(const PluginState& state, const std::filesystem::path& home,
                         secrets::DataProtector& protector) {
  ZELTO_TRY_STATUS(data_folder::create_folder_all(plugins_folder_path(home)));
  // Works on a filtered copy, so `state.installed` keeps its mcp.json entries in memory while the
  // file never receives them.
  plugins::InstalledFile file;
  for (const plugins::Installed& entry : state.installed) {
    if (entry.source != mcp_json_source) file.plugins.push_back(entry);
  }
  // installed.json goes first; a failure here returns before secrets.json is touched, so the old
  // secrets stay on disk.
  ZELTO_TRY_STATUS(data_folder::write_file_atomically(installed_json_path(home), plugins::serialize_installed_file(file)));
  return data_folder::save_plugin_secrets_file(secrets_json_path(home), state.secrets, protector);
}

// The pointer refers to an element of the caller's vector: adding or removing entries can leave it
// dangling, so look the plugin up again after such a change. Null means no entry has the id.
const plugins::Installed* find_installed_plugin(const std::vector<plugins::Installed>& installed, std::string_view id) {
  const auto found = std::ranges::find_if(installed, [&](const plugins::Installed& entry) { return entry.manifest.id == id; });
  return found == installed.end() ? nullptr : &*found;
}

plugins::Installed* find_installed_plugin(std::vector<plugins::Installed>& installed, std::string_view id) {
  const auto found = std::ranges::find_if(installed, [&](const plugins::Installed& entry) { return entry.manifest.id == id; });
  return found == installed.end() ? nullptr : &*found;
}

// Gives a copy, so later changes to the state do not reach it. None means the plugin or the key is
// absent; a stored JSON null is still a value and is returned as one.
std::optional<json::Value> get_secret(const PluginState& state, std::string_view plugin_id, std::string_view key) {
  const auto plugin = state.secrets.find(std::string(plugin_id));
  if (plugin == state.secrets.end()) return std::nullopt;
  const auto value = plugin->second.find(std::string(key));
  if (value == plugin->second.end()) return std::nullopt;
  return value->second;
}

void set_secret(PluginState& state, std::string_view plugin_id, std::string_view key,
                std::optional<json::Value> value) {
  auto& values = state.secrets[std::string(plugin_id)];
  if (value) {
    values.insert_or_assign(std::string(key), std::move(*value));
  } else {
    values.erase(std::string(key));
  }
}

// With plain values REGION="eu" and TOKEN="a", and secrets TOKEN="b" and an object under
// "oauth:files", the result is REGION="eu" and TOKEN="b". Secrets count even when no installed
// entry has the id.
std::map<std::string, std::string> variables_for_plugin(const PluginState& state, std::string_view plugin_id) {
  std::map<std::string, std::string> values;
  if (const plugins::Installed* entry = find_installed_plugin(state.installed, plugin_id)) values = entry->variables;
  if (const auto plugin = state.secrets.find(std::string(plugin_id)); plugin != state.secrets.end()) {
    for (const auto& [key, value] : plugin->second) {
      // Replaces rather than inserts, so that the secret wins over a plain value of the same name.
      if (value.is_string()) values.insert_or_assign(key, value.as_string());
    }
  }
  return values;
}

// The names come in the map's sorted order. A variable whose value is the empty string is listed
// too, since only its presence is looked at.
std::vector<std::string> variable_names_with_values(const PluginState& state, std::string_view plugin_id) {
  std::vector<std::string> names;
  for (auto& [name, value] : variables_for_plugin(state, plugin_id)) names.push_back(name);
  return names;
}

// Each miss on the way (plugin, server, or a server that is not http) gives none, which callers
// must keep apart from an origin that differs.
std::optional<std::string> server_origin(const std::vector<plugins::Installed>& installed, std::string_view plugin_id,
                                         std::string_view server_name) {
  const plugins::Installed* entry = find_installed_plugin(installed, plugin_id);
  if (!entry) return std::nullopt;
  const auto server = entry->manifest.servers.find(std::string(server_name));
  if (server == entry->manifest.servers.end()) return std::nullopt;
  const auto* http = std::get_if<plugins::HttpServer>(&server->second);
  if (!http) return std::nullopt;
  return url_origin(http->url);
}

}  // namespace zelto::installed
