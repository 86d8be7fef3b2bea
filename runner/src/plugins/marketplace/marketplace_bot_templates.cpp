#include "runner/src/plugins/marketplace/marketplace_bot_templates.hpp"

#include "runner/src/plugins/marketplace/marketplace_search.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"

namespace zelto::marketplace {

std::optional<bot_api::TemplateChoice> template_choice(const MarketplaceIndex& index, std::string_view template_id) {
  const BotTemplate* found = find_bot_template(index, template_id);
  if (found == nullptr) return std::nullopt;
  bot_api::TemplateChoice choice;
  bot_api::BotTemplate& chosen = choice.bot_template;
  chosen.id = found->id;
  chosen.name = found->name;
  chosen.description = found->description;
  chosen.symbol_name = found->symbol_name;
  chosen.accent = found->accent;
  chosen.plugins = found->plugins;
  for (const RoutineTemplate& routine : found->routines) {
    chosen.routines.push_back({routine.name, routine.schedule, routine.prompt});
  }
  chosen.memory = found->memory;
  choice.index_plugins.reserve(index.plugins.size());
  for (const plugins::Manifest& plugin : index.plugins) {
    choice.index_plugins.push_back({plugin.id, plugin.name, plugin.description});
  }
  return choice;
}

Task<std::optional<bot_api::TemplateChoice>> MarketplaceBotTemplates::find_bot_template(app::App& app,
                                                                                         std::string template_id) {
  const SharedIndex index = co_await fresh_marketplace_index(app);
  co_return template_choice(*index, template_id);
}

}  // namespace zelto::marketplace
