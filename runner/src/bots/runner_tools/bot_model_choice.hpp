// The provider, model and thinking level a bot runs with, as create_bot and
// edit_bot test and store them, and the one-line account of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"

namespace zelto::app {
class App;
}

namespace zelto::runner_tools {

// The most models a model-not-found text lists.
inline constexpr std::size_t listed_models_limit = 40;

struct BotModel {
  std::string provider;
  std::optional<std::string> model;     // absent: the provider's default
  std::optional<std::string> thinking;  // a lower-case level; absent: the model's default
  friend bool operator==(const BotModel&, const BotModel&) = default;
};

// The provider id exactly as listed, or "Unknown provider {p}. Use one of:
// {ids}.".
Status check_provider_id(app::App& app, std::string_view provider);

// Applies what was passed to `current`: nothing passed changes and checks
// nothing; another provider clears model and thinking; a model is matched
// and stored as the list spells its id; a kept level must suit the model.
Result<BotModel> resolve_bot_model(const BotModel& current, app::App& app, std::optional<std::string_view> provider,
                                   std::optional<std::string_view> model, std::optional<std::string_view> thinking);

// "{model} on {provider name}{, thinking …}".
std::string describe_bot_model(const BotModel& bot_model, app::App& app);

// The entry's display name for `model` (the first entry when absent); the
// model itself when no entry has it; "the default model" for no entries.
std::string model_display_name(const std::vector<credentials::ProviderModel>& entries,
                               const std::optional<std::string>& model);

// The index of the entry the text names: an exact id first, then ignoring
// ASCII case the id, the display name or the id's part after the last "/".
std::optional<std::size_t> match_model_entry(const std::vector<credentials::ProviderModel>& entries, std::string_view text);

}  // namespace zelto::runner_tools
