/*
 * Edits the plugin state in memory for configuring, installing, removing and refreshing plugins.
 * The installed list, the secrets, the status overrides and the held updates are all keyed by
 * plugin id, and the functions here keep them in step: a change to an entry also clears what was
 * recorded about its former shape. Saving and announcing are left to the caller.
 */
#include "runner/src/plugins/installed/plugin_changes.hpp"

#include <algorithm>

#include "base/src/text/white_space.hpp"

namespace zelto::installed {
namespace {

constexpr std::string_view marketplace_source = "marketplace";

// An undeclared name counts as secret, so a value the manifest says nothing about is never stored
// among the plain ones.
bool declared_secret_or_undeclared(const plugins::Manifest& manifest, std::string_view name) {
  const auto found =
      std::ranges::find_if(manifest.variables, [&](const plugins::VariableSpec& variable) { return variable.name == name; });
  return found == manifest.variables.end() || found->secret;
}

// The pointer leads into the caller's span and is null when the index does not list the id.
const plugins::Manifest* index_manifest(std::span<const plugins::Manifest> index_plugins, std::string_view id) {
  const auto found = std::ranges::find_if(index_plugins, [&](const plugins::Manifest& manifest) { return manifest.id == id; });
  return found == index_plugins.end() ? nullptr : &*found;
}

// What the plugin runs, which of its tools pass without a card, and what its
// skills tell the model: an index that changes any of these waits for the
// user, since the index is not trusted to widen what was agreed to.
bool widens_without_asking(const plugins::Manifest& installed, const plugins::Manifest& offered) {
  // Any difference counts, a removal too: an offer that merely drops one of two servers is held
  // back.
  return offered.servers != installed.servers || offered.tools != installed.tools || offered.skills != installed.skills;
}

}  // namespace

Status apply_plugin_variables(PluginState& state, std::string_view plugin_id,
                              const std::map<std::string, std::string>& values) {
  plugins::Installed* entry = find_installed_plugin(state.installed, plugin_id);
  if (!entry) return fail(std::string(unknown_plugin_text));
  for (const auto& [name, value] : values) {
    const std::string trimmed(text::trim_unicode(value));
    // Stays empty for a plain variable and for a blank secret, and the set_secret call below then
    // removes the stored one. For a plain name, " abc " is stored as "abc" and its secret goes; "
    // " clears both.
    std::optional<json::Value> secret;
    if (declared_secret_or_undeclared(entry->manifest, name)) {
      if (!trimmed.empty()) secret = json::Value(trimmed);
      entry->variables.erase(name);
    } else if (trimmed.empty()) {
      entry->variables.erase(name);
    } else {
      entry->variables.insert_or_assign(name, trimmed);
    }
    set_secret(state, plugin_id, name, std::move(secret));
  }
  state.status_overrides.erase(std::string(plugin_id));
  return ok_status();
}

void record_installed_manifest(PluginState& state, const plugins::Manifest& manifest, std::string_view source,
                               double now_seconds) {
  if (plugins::Installed* entry = find_installed_plugin(state.installed, manifest.id)) {
    // The install time and the plain values are left alone, so installing again keeps the user's
    // settings.
    entry->manifest = manifest;
    entry->source = std::string(source);
  } else {
    state.installed.push_back(
        plugins::Installed{.manifest = manifest, .source = std::string(source), .installed_at = now_seconds, .variables = {}});
  }
  state.status_overrides.erase(manifest.id);
  state.held_updates.erase(manifest.id);
}

bool forget_installed_plugin(PluginState& state, std::string_view plugin_id) {
  const auto removed =
      std::erase_if(state.installed, [&](const plugins::Installed& entry) { return entry.manifest.id == plugin_id; });
  // Leaves before the maps are touched, so an unknown id changes nothing.
  if (removed == 0) return false;
  const std::string id(plugin_id);
  state.secrets.erase(id);
  state.status_overrides.erase(id);
  state.held_updates.erase(id);
  return true;
}

MarketplaceRefresh apply_marketplace_manifests(PluginState& state, std::span<const plugins::Manifest> index_plugins) {
  MarketplaceRefresh outcome;
  for (plugins::Installed& entry : state.installed) {
    if (entry.source != marketplace_source) continue;
    const plugins::Manifest* offered = index_manifest(index_plugins, entry.manifest.id);
    if (!offered) continue;
    // A reference into the entry, still good after the manifest is assigned below, because the
    // offer was found by this same id.
    const std::string& id = entry.manifest.id;
    if (*offered == entry.manifest) {
      // The index is back at what is installed, so there is nothing left to ask the user about.
      state.held_updates.erase(id);
    } else if (!widens_without_asking(entry.manifest, *offered)) {
      entry.manifest = *offered;
      state.status_overrides.erase(id);
      state.held_updates.erase(id);
      outcome.refreshed.push_back(id);
    } else {
      const auto held = state.held_updates.find(id);
      // Reports an offer once: if the index offers the same changed manifest on two refreshes, the
      // first lists the id in held and the second does not. A different offer replaces the held
      // one and is listed again.
      if (held == state.held_updates.end() || held->second != *offered) {
        state.held_updates.insert_or_assign(id, *offered);
        outcome.held.push_back(id);
      }
    }
  }
  return outcome;
}

}  // namespace zelto::installed
