// plugins/secrets.json: the plugins' secret values (variable values,
// sign-ins), one object per plugin id of key to JSON value. Every value is
// kept protected at rest (secrets/protected_values.hpp); the rest of the
// file is plain pretty JSON.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/secrets/data_protector.hpp"

namespace zelto::data_folder {

// Plugin id -> key -> value, in key byte order.
using PluginSecrets = std::map<std::string, std::map<std::string, json::Value>>;

// The label that, with the plugin id and the key, makes each value's
// protection context.
inline constexpr std::string_view plugin_secrets_label = "plugins/secrets.json";

// The file's values, opened. None when the file cannot be read or is not an
// object of objects. A value that does not open (no key, another user's
// key, a changed byte) is left out with a warning, so the plugin's other
// values stay; a plain value is taken as it stands.
std::optional<PluginSecrets> load_plugin_secrets_file(const std::filesystem::path& path,
                                                      secrets::DataProtector& protector);

// Protects every value, then writes the file. A value that cannot be
// protected is returned and nothing is written.
Status save_plugin_secrets_file(const std::filesystem::path& path, const PluginSecrets& secrets,
                                secrets::DataProtector& protector);

}  // namespace zelto::data_folder
