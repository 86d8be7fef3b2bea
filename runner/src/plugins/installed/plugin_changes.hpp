// The changes to the plugin state that installing, configuring, removing
// and refreshing plugins make, before the files are saved and the change
// is announced. Plugin lock held by the caller.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"

namespace zelto::installed {

inline constexpr std::string_view unknown_plugin_text = "Unknown plugin";

// Stores the given values, in name order. A name the manifest declares
// secret, or does not declare at all, goes to the secrets, trimmed, and
// leaves the plain values; a declared plain one goes to the plain values
// and removes a secret of the same name, which would otherwise hide it.
// A blank value removes the name from both. Clears the status override.
// "Unknown plugin" changes nothing.
Status apply_plugin_variables(PluginState& state, std::string_view plugin_id,
                              const std::map<std::string, std::string>& values);

// Records an installed manifest: an entry with its id gets the manifest
// and source, keeping its install time and plain values; otherwise one is
// appended installed at `now`. Clears the override and any held update.
void record_installed_manifest(PluginState& state, const plugins::Manifest& manifest, std::string_view source,
                               double now_seconds);

// Removes every entry with the id, the plugin's secrets, override and held
// update (a device-code prompt stays until its sign-in ends). False, and
// nothing changed, when no entry had the id.
bool forget_installed_plugin(PluginState& state, std::string_view plugin_id);

struct MarketplaceRefresh {
  std::vector<std::string> refreshed;  // in the installed list's order
  std::vector<std::string> held;       // newly held back, same order
};

// For every entry installed from the marketplace that the index describes
// differently: a manifest whose servers, `tools` rules and skills equal the
// installed ones in every field replaces it (and its override is cleared);
// one that changes any of them is kept as the plugin's held update
// instead, since the index is not signed and such a change decides what
// runs on this machine and which tools pass without a card. An index
// manifest equal to the installed one drops a held update.
MarketplaceRefresh apply_marketplace_manifests(PluginState& state, std::span<const plugins::Manifest> index_plugins);

}  // namespace zelto::installed
