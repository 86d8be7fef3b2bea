// The bot templates that `bots.create` starts a bot from: those of the
// marketplace index in force after an unforced refresh. The index comes
// from the marketplace's server, so the lookup is an interface a test
// stands in for with templates of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "runner/src/plugins/marketplace/marketplace_index.hpp"
#include "runner/src/state/records/marketplace/bot_template.hpp"
#include "runner/src/state/records/roster/job.hpp"

namespace zelto::app {
class App;
}

namespace zelto::marketplace {

// A template found in the index, with the index's plugins (id, name and
// description of each, in index order).
struct TemplateChoice {
  BotTemplate bot_template;
  std::vector<roster::SetupPlugin> index_plugins;
};

// The template of the index with that exact id, with the index's plugins as
// setup plugins; none when the index has no such template.
std::optional<TemplateChoice> template_choice(const MarketplaceIndex& index, std::string_view template_id);

class BotTemplateSource {
 public:
  virtual ~BotTemplateSource() = default;
  // Checks for a fresher index first (a failed check is only logged), then
  // looks the template up by id; none when the index has no such template.
  virtual Task<std::optional<TemplateChoice>> find_bot_template(app::App& app, std::string template_id) = 0;
};

// This build's: the App's marketplace index.
class MarketplaceBotTemplates final : public BotTemplateSource {
 public:
  Task<std::optional<TemplateChoice>> find_bot_template(app::App& app, std::string template_id) override;
};

}  // namespace zelto::marketplace
