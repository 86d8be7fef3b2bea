// What the Runner asks of a provider's models, answered from the stored
// credentials, the model catalog and the environment: the models a provider
// offers, its default, whether a model takes images, the model reviews use,
// and the address and wire an OpenCode model is reached on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "agent/src/providers/provider_factory.hpp"
#include "runner/src/state/credentials/credentials.hpp"
#include "models/src/catalog.hpp"
#include "models/src/thinking_level.hpp"

namespace zelto::credentials {

// One model a provider offers for choosing.
struct ProviderModelChoice {
  std::string id;
  // The custom model's name, else its id; a catalog model's name.
  std::string name;
  std::vector<models::ThinkingLevel> levels;
  bool accepts_images = false;

  friend bool operator==(const ProviderModelChoice&, const ProviderModelChoice&) = default;
};

// A custom provider's models in stored order; else the catalog's models of
// the id; else none.
std::vector<ProviderModelChoice> list_provider_models(const Credentials& credentials, const models::Catalog& catalog,
                                                      std::string_view provider);

// The variable's value with its trailing "/" characters removed; none when
// it is unset, not valid text or only white space.
std::optional<std::string> env_base_url(const agent::EnvironmentReader& environment, std::string_view name);

// The URL without trailing "/" characters, ending in "/anthropic".
std::string deepseek_anthropic_url(std::string_view url);

// The name of a built-in provider's model variable ("ZELTO_DEEPSEEK_MODEL",
// …); empty for any other id.
std::string_view model_variable_of(std::string_view provider);

// The model a build uses when the caller gives none: a custom provider's
// first model; a built-in's model variable, else its first catalog model.
// None when that is empty or the provider is unknown.
std::optional<std::string> default_model_for_provider(const Credentials& credentials, const models::Catalog& catalog,
                                                      const agent::EnvironmentReader& environment,
                                                      std::string_view provider);

// The catalog's flag for the model (the provider's first catalog model when
// none is given), else a guess from the lower-cased id by provider.
bool builtin_model_accepts_images(const models::Catalog& catalog, std::string_view provider,
                                  std::optional<std::string_view> model);

// A custom model: its own images flag, else the catalog's for that id, else
// false; a custom id not stored, or without models: false. Any other id:
// builtin_model_accepts_images.
bool model_accepts_images(const Credentials& credentials, const models::Catalog& catalog, std::string_view provider,
                          std::optional<std::string_view> model);

struct ReviewModel {
  std::string model;
  std::optional<models::ThinkingLevel> level;

  friend bool operator==(const ReviewModel&, const ReviewModel&) = default;
};

// The model and level auto-review and quick questions use for a provider:
// the catalog's review model with its first level (off when it lists none);
// a custom provider's first model with the first level of the catalog model
// of that id (none when the catalog lacks it).
ReviewModel review_model_for_provider(const Credentials& credentials, const models::Catalog& catalog,
                                      std::string_view provider);

// A bot's stored thinking text, trimmed and in any case; none when it names
// no level.
std::optional<models::ThinkingLevel> parse_bot_thinking_level(std::optional<std::string_view> text);

// How an OpenCode model is reached.
enum class OpenCodeWire { chat_completions, messages, responses };

// The OpenCode base without trailing "/" characters and one final "/v1".
std::string opencode_base(std::string_view url);

// The catalog's wire of (provider, model), else the rule of the model id's
// family; an unsupported family fails with "{model} uses an OpenCode
// endpoint Zelto does not support".
Result<OpenCodeWire> opencode_wire(const models::Catalog& catalog, std::string_view provider, std::string_view model);

}  // namespace zelto::credentials
