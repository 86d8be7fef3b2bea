/*
 * Answers questions about a provider's models from the credentials, catalog and environment passed
 * in, and keeps no state of its own. A custom provider is answered from its stored models first, a
 * built-in one from the catalog. Where a model is optional, a missing or blank one stands for the
 * provider's first model. When the catalog does not settle image support for a built-in provider,
 * or the wire of an OpenCode model, rules on the lower-cased model id decide.
 */
#include "runner/src/state/credentials/provider_models.hpp"

#include <array>
#include <initializer_list>

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/credentials/custom_providers.hpp"
#include "runner/src/state/records/roster/provider_rows.hpp"

namespace zelto::credentials {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (const std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

// The given model, trimmed, when not empty.
std::optional<std::string_view> given_model(std::optional<std::string_view> model) {
  if (!model) return std::nullopt;
  // The result is a view into the caller's text, so the callers copy it into a string of their
  // own.
  const std::string_view trimmed = text::trim_unicode(*model);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The pointer leads into the credentials' own map, so it is good only while that entry stays in
// place.
const CustomProvider* find_custom(const Credentials& credentials, std::string_view provider) {
  const auto found = credentials.custom.find(std::string(provider));
  return found == credentials.custom.end() ? nullptr : &found->second;
}

bool is_builtin(std::string_view provider) {
  for (const std::string_view id : roster::builtin_provider_ids) {
    if (id == provider) return true;
  }
  return false;
}

}  // namespace

std::vector<ProviderModelChoice> list_provider_models(const Credentials& credentials, const models::Catalog& catalog,
                                                      std::string_view provider) {
  std::vector<ProviderModelChoice> out;
  // A custom provider without models returns an empty list here and does not fall through to the
  // catalog.
  if (const CustomProvider* custom = find_custom(credentials, provider)) {
    for (const roster::CustomModel& model : custom->models) {
      // The image answer comes from model_accepts_images and not from the stored flag, so a model
      // without a flag still gets the catalog's.
      out.push_back(ProviderModelChoice{model.id, model.name.value_or(model.id),
                                        roster::catalog_levels_for_model(catalog, model.id),
                                        model_accepts_images(credentials, catalog, provider, model.id)});
    }
    return out;
  }
  for (const models::RawModel* model : catalog.models_of_provider(provider)) {
    out.push_back(ProviderModelChoice{model->id, model->name, model->levels, model->images});
  }
  return out;
}

std::optional<std::string> env_base_url(const agent::EnvironmentReader& environment, std::string_view name) {
  std::optional<std::string> value = environment(name);
  // The trimmed text only serves the blank test; the slashes are taken off the value as it was
  // read.
  if (!value || !json::is_valid_utf8(*value) || text::trim_unicode(*value).empty()) return std::nullopt;
  return std::string(without_trailing_slashes(*value));
}

std::string deepseek_anthropic_url(std::string_view url) {
  const std::string_view rest = without_trailing_slashes(url);
  if (rest.ends_with("/anthropic")) return std::string(rest);
  return std::string(rest) + "/anthropic";
}

std::string_view model_variable_of(std::string_view provider) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> variables = {{
      {"deepseek", "ZELTO_DEEPSEEK_MODEL"},
      {"anthropic", "ZELTO_ANTHROPIC_MODEL"},
      {"opencode", "ZELTO_OPENCODE_MODEL"},
      {"opencode-go", "ZELTO_OPENCODE_GO_MODEL"},
      {"chatgpt", "ZELTO_CHATGPT_MODEL"},
      {"grok", "ZELTO_GROK_MODEL"},
  }};
  for (const auto& [id, variable] : variables) {
    if (id == provider) return variable;
  }
  return {};
}

std::optional<std::string> default_model_for_provider(const Credentials& credentials, const models::Catalog& catalog,
                                                      const agent::EnvironmentReader& environment,
                                                      std::string_view provider) {
  std::optional<std::string> model;
  if (const CustomProvider* custom = find_custom(credentials, provider)) {
    // A custom provider without models has no default; neither the environment nor the catalog is
    // asked.
    if (!custom->models.empty()) model = custom->models.front().id;
  } else if (is_builtin(provider)) {
    // The variable is taken as it stands, not trimmed.
    model = environment(model_variable_of(provider));
    // Invalid text counts as unset, so the catalog's first model is used.
    if (model && !json::is_valid_utf8(*model)) model.reset();
    if (!model) model = catalog.first_model_of_provider(provider);
  }
  // A variable set to "" has already kept the catalog from being asked, so the result is none, not
  // the first catalog model.
  if (model && model->empty()) model.reset();
  return model;
}

bool builtin_model_accepts_images(const models::Catalog& catalog, std::string_view provider,
                                  std::optional<std::string_view> model) {
  std::string id;
  if (const auto given = given_model(model)) {
    id = std::string(*given);
  } else {
    id = catalog.first_model_of_provider(provider).value_or("");
  }
  // A catalog entry settles the question even when its flag is false; the guesses below serve only
  // ids the catalog lacks.
  if (const models::RawModel* found = catalog.find_model(provider, id)) return found->images;
  const std::string lower = text::ascii_lowered(id);
  if (provider == "grok" || provider == "chatgpt" || provider == "anthropic") return true;
  if (provider == "deepseek") return contains_any(lower, {"vl", "vision"});
  if (provider == "opencode" || provider == "opencode-go") {
    // Matches anywhere in the id: "Qwen3-Coder" is lowered to "qwen3-coder", contains "qwen" and
    // gives true.
    return contains_any(lower, {"claude", "gpt", "gemini", "grok", "kimi", "vision", "qwen", "glm"});
  }
  return false;
}

bool model_accepts_images(const Credentials& credentials, const models::Catalog& catalog, std::string_view provider,
                          std::optional<std::string_view> model) {
  // The form of the id decides, not its presence in the credentials. A custom id that is no longer
  // stored therefore gives false below and never reaches the built-in guesses.
  if (!is_custom_provider_id(provider)) return builtin_model_accepts_images(catalog, provider, model);
  const CustomProvider* custom = find_custom(credentials, provider);
  if (custom == nullptr) return false;
  std::string id;
  if (const auto given = given_model(model)) {
    id = std::string(*given);
  } else if (!custom->models.empty()) {
    id = custom->models.front().id;
  } else {
    return false;
  }
  for (const roster::CustomModel& stored : custom->models) {
    // A stored model without a flag does not end the search, so the catalog gets its say after the
    // loop.
    if (stored.id == id && stored.images) return *stored.images;
  }
  // The lookup takes no provider, so a custom model borrows the flag of a catalog model with the
  // same id.
  const models::RawModel* known = catalog.find_model_by_id(id);
  return known != nullptr && known->images;
}

ReviewModel review_model_for_provider(const Credentials& credentials, const models::Catalog& catalog,
                                      std::string_view provider) {
  if (is_custom_provider_id(provider)) {
    const CustomProvider* custom = find_custom(credentials, provider);
    if (custom == nullptr || custom->models.empty()) return {};
    // The level starts as none here but as off for a built-in provider, so an unknown custom model
    // leaves the level open.
    ReviewModel review{custom->models.front().id, std::nullopt};
    const models::RawModel* known = catalog.find_model_by_id(review.model);
    if (known != nullptr && !known->levels.empty()) review.level = known->levels.front();
    return review;
  }
  ReviewModel review{catalog.review_model_for_provider(provider).value_or(""), models::ThinkingLevel::off};
  const models::RawModel* known = catalog.find_model(provider, review.model);
  if (known != nullptr && !known->levels.empty()) review.level = known->levels.front();
  return review;
}

std::optional<models::ThinkingLevel> parse_bot_thinking_level(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto level = models::parse_thinking_level(text::trim_unicode(*text));
  // A parse error is dropped, so unknown text and missing text look the same to the caller.
  if (!level.ok()) return std::nullopt;
  return *level;
}

std::string opencode_base(std::string_view url) {
  std::string_view rest = without_trailing_slashes(url);
  if (rest.size() > 2 && rest.ends_with("/v1")) rest.remove_suffix(3);
  return std::string(rest);
}

Result<OpenCodeWire> opencode_wire(const models::Catalog& catalog, std::string_view provider, std::string_view model) {
  // An entry that names no wire is treated like an unknown model and goes on to the id rules.
  if (const models::RawModel* known = catalog.find_model(provider, model); known != nullptr && known->wire) {
    switch (*known->wire) {
      case models::WireProtocol::chat_completions:
        return OpenCodeWire::chat_completions;
      case models::WireProtocol::messages:
        return OpenCodeWire::messages;
      case models::WireProtocol::responses:
        return OpenCodeWire::responses;
    }
  }
  const std::string lower = text::ascii_lowered(model);
  const bool zen = provider == "opencode";
  // "gemini-" is refused only for "opencode"; under "opencode-go" such an id passes the later
  // rules and ends as chat completions. "jev-" is refused for both.
  if ((zen && lower.starts_with("gemini-")) || lower.starts_with("jev-")) {
    return fail(std::string(model) + " uses an OpenCode endpoint Zelto does not support");
  }
  // These are prefixes, so an id such as "openai/gpt-5" does not match and ends as chat
  // completions.
  if (starts_with_any(lower, {"gpt-", "grok-", "muse-spark-"})) return OpenCodeWire::responses;
  if (lower.starts_with("qwen")) {
    // The exception needs both the exact id and "opencode"; the same id under "opencode-go" uses
    // messages.
    return zen && lower == "qwen3.8-max" ? OpenCodeWire::chat_completions : OpenCodeWire::messages;
  }
  if (provider == "opencode-go" && lower.starts_with("minimax-")) return OpenCodeWire::messages;
  if (lower.starts_with("claude-")) return OpenCodeWire::messages;
  return OpenCodeWire::chat_completions;
}

}  // namespace zelto::credentials
