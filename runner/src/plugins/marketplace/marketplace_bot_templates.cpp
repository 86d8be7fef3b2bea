/*
 * Looks up one bot template and pairs it with a short entry for each plugin of the same index, so
 * both come from one snapshot.
 */
#include "runner/src/plugins/marketplace/marketplace_bot_templates.hpp"

#include "runner/src/plugins/marketplace/marketplace_search.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"

namespace zelto::marketplace {

std::optional<TemplateChoice> template_choice(const MarketplaceIndex& index, std::string_view template_id) {
  const BotTemplate* found = find_bot_template(index, template_id);
  if (found == nullptr) return std::nullopt;
  TemplateChoice choice;
  // Copied, since the found pointer reaches into the index, which the choice may outlive.
  choice.bot_template = *found;
  choice.index_plugins.reserve(index.plugins.size());
  for (const plugins::Manifest& plugin : index.plugins) {
    choice.index_plugins.push_back({plugin.id, plugin.name, plugin.description});
  }
  return choice;
}

Task<std::optional<TemplateChoice>> MarketplaceBotTemplates::find_bot_template(app::App& app,
                                                                                std::string template_id) {
  // Holding the shared pointer keeps this index alive through the lookup, even if a newer one
  // replaces it.
  const SharedIndex index = co_await fresh_marketplace_index(app);
  co_return template_choice(*index, template_id);
}

}  // namespace zelto::marketplace
