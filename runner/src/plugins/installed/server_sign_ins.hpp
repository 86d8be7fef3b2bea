// The two kinds of sign-in memory an OAuth server leaves in its plugin's
// secrets: the saved sign-in ("oauth:{server}") and, for a server whose
// sign-in is optional, the challenge it answered with when reached without
// one ("challenge:{server}"). Both carry the origin of the server's URL
// when they were saved; a reader ignores one saved for another origin, so
// tokens never follow a manifest that points the server elsewhere. Plugin
// lock held by the caller.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/json/value.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"

namespace zelto::installed {

inline constexpr std::string_view sign_in_kind = "oauth";
inline constexpr std::string_view challenge_kind = "challenge";

// The secret's key: kind, ":" and the server name.
std::string server_secret_key(std::string_view kind, std::string_view server_name);

// The stored value, or none when there is none or its text "origin" is not
// the server's current origin. A value without a text "origin" is returned.
std::optional<json::Value> saved_server_secret(const PluginState& state, std::string_view plugin_id,
                                               std::string_view kind, std::string_view server_name);

// An object gets the server's current origin as "origin" when it is known;
// anything else comes back unchanged.
json::Value add_server_origin(const std::vector<plugins::Installed>& installed, std::string_view plugin_id,
                              std::string_view server_name, json::Value value);

// Keeps the first challenge saved for the current origin; otherwise saves
// {"header", "origin"}. A save failure is logged, not returned.
void save_sign_in_challenge(PluginState& state, const std::filesystem::path& home,
                            secrets::DataProtector& protector, std::string_view plugin_id,
                            std::string_view server_name, std::string_view challenge);

// Removes the server's challenge, whatever its origin; writes nothing when
// there is none. A save failure is logged, not returned.
void forget_signin_challenge(PluginState& state, const std::filesystem::path& home,
                             secrets::DataProtector& protector, std::string_view plugin_id,
                             std::string_view server_name);

}  // namespace zelto::installed
