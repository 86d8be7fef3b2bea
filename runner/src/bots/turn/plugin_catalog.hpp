// The installed plugin catalog of the system prompt: the plugins of this
// Runner and their skills as one compact JSON text, kept under a budget.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace zelto::app {
class App;
}

namespace zelto::turn {

struct CatalogSkill {
  std::string name;
  std::string description;
  std::string path;  // the skill's file on this Runner
  friend bool operator==(const CatalogSkill&, const CatalogSkill&) = default;
};

// One installed plugin as a turn shows it.
struct PluginCatalogEntry {
  std::string id;
  std::string name;
  std::string state = "ready";  // "ready" when the Runner holds no status for it
  std::string detail;           // the status's explanation; may be empty
  std::vector<CatalogSkill> skills;
  friend bool operator==(const PluginCatalogEntry&, const PluginCatalogEntry&) = default;
};

// The plugins installed on this Runner, in its installed order, with the
// state of their status ("ready" without one) and their skills, each with
// the path of its file in the data folder.
std::vector<PluginCatalogEntry> plugin_catalog_entries(app::App& app);

// Bytes the {plugins, skills} object may take while entries are added.
inline constexpr std::size_t kCatalogBudget = 3840;

// {"omitted_plugins":n,"omitted_skills":n,"plugins":[…],"skills":[…]},
// keys in byte order at both levels. Entries are added in order until one
// would take the plugins-and-skills object past the budget; that one and
// everything after it are counted as omitted.
std::string installed_plugin_catalog(std::span<const PluginCatalogEntry> plugins);

}  // namespace zelto::turn
