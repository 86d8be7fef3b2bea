// The Runner's one record of its plugins: the installed manifests with
// their plain variable values, every plugin's secrets (secret variables,
// saved sign-ins, sign-in challenges) and two maps that live in memory
// only. Kept in plugins/installed.json and plugins/secrets.json. Every
// function here runs with the plugin lock held by the caller.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp_json/mcp_json_document.hpp"
#include "runner/src/state/data_folder/plugin_secrets_file.hpp"
#include "runner/src/state/records/plugins/installed_plugin.hpp"
#include "runner/src/state/secrets/data_protector.hpp"

namespace zelto::installed {

inline constexpr std::string_view plugins_log_target = "zelto::plugins";
inline constexpr std::string_view mcp_json_source = "mcp.json";

// A status shown in place of the computed one while a connection or
// sign-in is under way or has failed.
struct StatusOverride {
  std::string state;
  std::string detail;

  friend bool operator==(const StatusOverride&, const StatusOverride&) = default;
};

// The device-code sign-in under way for one of a plugin's servers.
struct DeviceCodePrompt {
  std::string server;
  std::string user_code;
  std::string link;

  friend bool operator==(const DeviceCodePrompt&, const DeviceCodePrompt&) = default;
};

struct PluginState {
  std::vector<plugins::Installed> installed;  // installed.json's order, new ones last
  // Exactly secrets.json: plugin id -> key -> value.
  data_folder::PluginSecrets secrets;
  std::map<std::string, StatusOverride> status_overrides;     // memory only
  std::map<std::string, DeviceCodePrompt> device_code_prompts;  // memory only
  // A marketplace manifest that would change how an installed plugin runs,
  // waiting for the user to install it again; memory only, found again at
  // every start.
  std::map<std::string, plugins::Manifest> held_updates;
  // mcp.json as last loaded or written; its usable servers are also
  // entries of `installed`, with the source "mcp.json".
  mcp_json::McpJsonDocument mcp_json;
};

std::filesystem::path plugins_folder_path(const std::filesystem::path& home);

// Never fails: a missing, unreadable or damaged file reads as empty. A
// damaged one is first reported and, with `may_write`, set aside as
// "{name}.bad-{unix seconds}", so the next save cannot replace what may be
// the only copy of a secret unseen. Entries from mcp.json are dropped (they
// are rebuilt from mcp.json, which is read last and never set aside), and so is, with a warning, an entry whose id
// is not a plugin id: the id becomes a folder name, so it must never leave
// the plugins folder.
PluginState load_installed_plugins(const std::filesystem::path& home, secrets::DataProtector& protector,
                                   bool may_write, const Clock& clock);

// Creates the plugins folder (0700), then writes installed.json (every
// entry not from mcp.json, in list order), then secrets.json with every
// value protected; both atomically and private to the user. The first
// failure is returned and nothing after it is written.
Status save_plugin_state(const PluginState& state, const std::filesystem::path& home,
                         secrets::DataProtector& protector);

// The first entry whose id equals `id` exactly.
const plugins::Installed* find_installed_plugin(const std::vector<plugins::Installed>& installed, std::string_view id);
plugins::Installed* find_installed_plugin(std::vector<plugins::Installed>& installed, std::string_view id);

std::optional<json::Value> get_secret(const PluginState& state, std::string_view plugin_id, std::string_view key);
// Stores or (with none) removes the key. The plugin's map is created even
// for a removal and an emptied one stays, written as "{}".
void set_secret(PluginState& state, std::string_view plugin_id, std::string_view key,
                std::optional<json::Value> value);

// The plugin's plain values overlaid by its text-valued secrets; a secret
// of another type (a sign-in, a challenge, a number) is no variable.
std::map<std::string, std::string> variables_for_plugin(const PluginState& state, std::string_view plugin_id);
std::vector<std::string> variable_names_with_values(const PluginState& state, std::string_view plugin_id);

// The origin the server's saved sign-ins are bound to: url_origin of the
// `url` as written in the manifest. None for an unknown plugin or server
// and for a stdio server.
std::optional<std::string> server_origin(const std::vector<plugins::Installed>& installed, std::string_view plugin_id,
                                         std::string_view server_name);

}  // namespace zelto::installed
