// The bot templates that `bots.create` starts a bot from: those of the
// marketplace index in force after an unforced refresh.
#pragma once

#include "runner/src/plugins/marketplace/marketplace_index.hpp"
#include "runner/src/state/bot_api/bot_method_services.hpp"

namespace zelto::marketplace {

// The template of the index with that exact id, with the index's plugins as
// setup plugins; none when the index has no such template.
std::optional<bot_api::TemplateChoice> template_choice(const MarketplaceIndex& index, std::string_view template_id);

class MarketplaceBotTemplates final : public bot_api::BotTemplateSource {
 public:
  Task<std::optional<bot_api::TemplateChoice>> find_bot_template(app::App& app, std::string template_id) override;
};

}  // namespace zelto::marketplace
