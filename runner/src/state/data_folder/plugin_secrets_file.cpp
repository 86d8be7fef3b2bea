/*
 * Carries plugin secrets between their opened form in memory and their protected form on disk.
 * Both directions walk the plugin and key maps, pass each value through the protector and collect
 * the results in a fresh map, leaving the input map's values as they were. Loading skips single
 * values that fail, while saving gives up at the first one.
 */
#include "runner/src/state/data_folder/plugin_secrets_file.hpp"

#include "base/src/base/log.hpp"
#include "runner/src/state/data_folder/json_file.hpp"
#include "runner/src/state/secrets/protected_values.hpp"

namespace zelto::data_folder {
namespace {

// Ties a value to its plugin and key. Loading has to build the same context as saving did, so the
// label and the order of the two parts must stay as they are for stored values to open.
std::string value_context(std::string_view plugin_id, std::string_view key) {
  return secrets::protection_context(plugin_secrets_label, {plugin_id, key});
}

}  // namespace

std::optional<PluginSecrets> load_plugin_secrets_file(const std::filesystem::path& path,
                                                      secrets::DataProtector& protector) {
  std::optional<PluginSecrets> stored = load_json_file<PluginSecrets>(path);
  if (!stored) return std::nullopt;
  PluginSecrets opened;
  for (auto& [plugin_id, values] : *stored) {
    // Made before any value is opened, so a plugin with no values, or with none that open, still
    // appears with an empty map.
    auto& plugin = opened[plugin_id];
    for (auto& [key, value] : values) {
      Result<json::Value> plain = secrets::unprotect_json_value(protector, value, value_context(plugin_id, key));
      if (!plain.ok()) {
        log::warn("zelto::plugins", "a stored plugin secret does not open; leaving it out",
                  {{"plugin", plugin_id}, {"key", key}, {"error", plain.error()}});
        continue;
      }
      plugin.emplace(key, std::move(*plain));
    }
  }
  return opened;
}

Status save_plugin_secrets_file(const std::filesystem::path& path, const PluginSecrets& secrets,
                                secrets::DataProtector& protector) {
  PluginSecrets sealed;
  for (const auto& [plugin_id, values] : secrets) {
    auto& plugin = sealed[plugin_id];
    for (const auto& [key, value] : values) {
      Result<json::Value> token = secrets::protect_json_value(protector, value, value_context(plugin_id, key));
      if (!token.ok()) {
        // The file is written only after the loop, so returning here leaves the previous one
        // untouched.
        return std::move(token).error().context("protecting secret " + key + " of plugin " + plugin_id);
      }
      plugin.emplace(key, std::move(*token));
    }
  }
  return save_json_file(path, sealed);
}

}  // namespace zelto::data_folder
