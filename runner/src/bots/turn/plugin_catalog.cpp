/*
 * Builds a compact JSON list of the plugins and their skills that is kept to a size budget.
 * plugin_catalog_entries gathers the data from the plugin service and the installed state, and
 * installed_plugin_catalog turns such entries into text, adding items in order until one does not
 * fit and counting the rest as omitted.
 */
#include "runner/src/bots/turn/plugin_catalog.hpp"

#include "base/src/json/value.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/bots/turn/turn_texts.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/skill_entries.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"

namespace zelto::turn {
namespace {

constexpr std::size_t kDetailChars = 160;
constexpr std::size_t kSkillDescriptionChars = 200;

json::Value plugin_object(const PluginCatalogEntry& plugin) {
  json::Object object{{"id", plugin.id}, {"name", plugin.name}, {"state", plugin.state}};
  // A detail is shown for a state other than ready; a ready plugin's detail is left out even when
  // there is one.
  if (plugin.state != "ready" && !plugin.detail.empty()) {
    object.set("detail", compact_snippet(plugin.detail, kDetailChars));
  }
  return object;
}

json::Value skill_object(const PluginCatalogEntry& plugin, const CatalogSkill& skill) {
  return json::Object{{"description", compact_snippet(skill.description, kSkillDescriptionChars)},
                      {"name", skill.name},
                      {"path", skill.path},
                      {"plugin", plugin.id}};
}

}  // namespace

std::vector<PluginCatalogEntry> plugin_catalog_entries(app::App& app) {
  std::vector<PluginCatalogEntry> out;
  for (const roster::PluginStatus& status : plugin_host::plugins_service(app).plugin_statuses()) {
    out.push_back({status.id, status.name, status.state.empty() ? "ready" : status.state, status.detail, {}});
  }
  // The skills of each installed plugin, as its files lie in this data folder.
  installed::with_plugin_lock(app, [&](const installed::PluginState& state) {
    // An entry without an installed record keeps an empty skill list and stays in the result. The
    // names and descriptions are moved out of a list made for this loop, so the installed state is
    // not changed.
    for (PluginCatalogEntry& entry : out) {
      const plugins::Installed* installed = installed::find_installed_plugin(state.installed, entry.id);
      if (installed == nullptr) continue;
      for (installed::SkillEntry& skill : installed::plugin_skill_entries(app.home, entry.id, installed->manifest.skills)) {
        entry.skills.push_back({std::move(skill.name), std::move(skill.description), skill.path.string()});
      }
    }
  });
  return out;
}

std::string installed_plugin_catalog(std::span<const PluginCatalogEntry> plugins) {
  json::Object shown{{"plugins", json::Array{}}, {"skills", json::Array{}}};
  // Both references reach into shown, so fits measures what was just pushed. No key is added to
  // shown until after their last use.
  json::Array& plugin_list = shown["plugins"].as_array();
  json::Array& skill_list = shown["skills"].as_array();
  const auto fits = [&shown] { return json::write_compact(json::Value(shown)).size() <= kCatalogBudget; };

  std::size_t skills_left = 0;
  for (const PluginCatalogEntry& plugin : plugins) skills_left += plugin.skills.size();
  std::size_t omitted_plugins = 0;
  std::size_t omitted_skills = 0;

  // Take three plugins with 2, 3 and 1 skills, so skills_left starts at 6. If the second skill of
  // the second plugin does not fit, three were counted off, and 1 plugin and 3 skills are omitted.
  // If the second plugin itself does not fit, it is 2 plugins and 4 skills.
  for (std::size_t p = 0; p < plugins.size() && omitted_plugins == 0 && omitted_skills == 0; ++p) {
    const PluginCatalogEntry& plugin = plugins[p];
    plugin_list.push_back(plugin_object(plugin));
    if (!fits()) {
      plugin_list.pop_back();
      omitted_plugins = plugins.size() - p;
      omitted_skills = skills_left;
      break;
    }
    for (const CatalogSkill& skill : plugin.skills) {
      skill_list.push_back(skill_object(plugin, skill));
      // The break leaves just the skill loop. The skill that failed is still counted in
      // skills_left, so omitted_skills is at least 1 and the outer condition ends the plugin loop
      // as well.
      if (!fits()) {
        skill_list.pop_back();
        omitted_plugins = plugins.size() - p - 1;
        omitted_skills = skills_left;
        break;
      }
      --skills_left;
    }
  }

  shown.set("omitted_plugins", omitted_plugins);
  shown.set("omitted_skills", omitted_skills);
  return json::write_compact(json::Value(std::move(shown)));
}

}  // namespace zelto::turn
