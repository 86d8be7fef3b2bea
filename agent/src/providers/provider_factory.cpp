/*
 * Builds a ready provider from a provider and model name, using the environment for keys and base
 * addresses. The factory holds what this needs: sign-in settings, an environment reader, token
 * sources and a registry of extra constructors. Its with and without methods change a copy, so a
 * factory already shared stays as it was. A lookup asks the registry before the built-in names,
 * and a missing key, token source or model comes back as a failed result with a readable text.
 */
#include "agent/src/providers/provider_factory.hpp"

#include <cstdlib>

#include "base/src/json/scalar_text.hpp"
#include "agent/src/providers/anthropic/anthropic_provider.hpp"
#include "agent/src/providers/api_roots.hpp"
#include "agent/src/providers/base_url.hpp"
#include "agent/src/providers/chatgpt/chatgpt_provider.hpp"
#include "agent/src/providers/grok/grok_provider.hpp"
#include "agent/src/providers/openai/openai_compat_provider.hpp"
#include "agent/src/providers/provider_key_variables.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::agent {
namespace {

using Built = Result<std::shared_ptr<Provider>>;

std::string not_set(std::string_view name) { return std::string(name) + " is not set"; }

// The thinking level has to be set while the provider is still a plain value of its own type;
// afterwards it is shared through the base interface, which has no setters.
template <class P>
Built shared_with_thinking(P provider, std::optional<models::ThinkingLevel> thinking) {
  provider.set_thinking_level(thinking);
  return std::shared_ptr<Provider>(std::make_shared<P>(std::move(provider)));
}

// DEEPSEEK_BASE_URL with "/anthropic" ensured at its end.
std::string deepseek_base_url(std::string_view url) {
  // Slashes are removed first so that the suffix test works: a base ending in "/anthropic/" does
  // not gain a second suffix, and one ending in "/" does not get a double slash.
  std::string base = without_trailing_slashes(url);
  if (!base.ends_with("/anthropic")) base += "/anthropic";
  return base;
}

}  // namespace

// The name is copied into a string because getenv needs a terminating null, which a view does not
// promise. The value is copied out at once, since a later change of the environment may invalidate
// the pointer.
EnvironmentReader process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

ProviderFactory::ProviderFactory(SignInSettings signin, EnvironmentReader environment)
    : signin_(std::move(signin)), environment_(std::move(environment)) {}

// The copy shares the token source with whoever else holds it; passing null leaves a factory that
// refuses "chatgpt".
ProviderFactory ProviderFactory::with_chatgpt(std::shared_ptr<ChatGptTokenSource> source) const {
  ProviderFactory copy = *this;
  copy.chatgpt_ = std::move(source);
  return copy;
}

ProviderFactory ProviderFactory::with_grok(std::shared_ptr<GrokTokenSource> source) const {
  ProviderFactory copy = *this;
  copy.grok_ = std::move(source);
  return copy;
}

// Registering an id again replaces its earlier constructor.
ProviderFactory ProviderFactory::with_provider(std::string provider_id, ProviderConstructor constructor) const {
  ProviderFactory copy = *this;
  copy.registry_.insert_or_assign(std::move(provider_id), std::move(constructor));
  return copy;
}

// Removes only a registered constructor. A built-in provider of the same name becomes reachable
// again, and an unknown id changes nothing.
ProviderFactory ProviderFactory::without_provider(std::string_view provider_id) const {
  ProviderFactory copy = *this;
  if (auto it = copy.registry_.find(provider_id); it != copy.registry_.end()) copy.registry_.erase(it);
  return copy;
}

// A variable that is blank, not valid UTF-8 or absent counts as not set, as does every variable
// when the factory has no reader. Callers therefore never see an empty key or base.
std::optional<std::string> ProviderFactory::variable(std::string_view name) const {
  if (!environment_) return std::nullopt;
  const auto raw = environment_(name);
  if (!raw || !json::is_valid_utf8(*raw)) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode(*raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::shared_ptr<Provider>> providers_from_env(const std::shared_ptr<const ProviderFactory>& factory,
                                                     const ModelIdentity& identity,
                                                     std::optional<models::ThinkingLevel> thinking) {
  std::optional<std::string_view> model;
  // An empty model name becomes "no model", which leaves the choice to the provider's constructor.
  // The view points into the identity, so it holds only during this call.
  if (!identity.model.empty()) model = identity.model;
  const std::string& id = identity.provider;
  // Coming first, a registered constructor overrides a built-in provider of the same id. It
  // receives the thinking level itself, and its result, failure included, is returned as it is.
  if (auto it = factory->registry().find(id); it != factory->registry().end()) return it->second(model, thinking);

  if (id == "grok") {
    if (!factory->grok()) return fail("Grok needs a token source; give the factory one with with_grok");
    GrokProvider provider = new_grok_provider(factory->grok(), model, factory->signin_settings());
    if (auto base = factory->variable("GROK_BASE_URL")) provider = std::move(provider).with_base_url(*base);
    return shared_with_thinking(std::move(provider), thinking);
  }
  if (id == "openai") {
    // The key is checked before the model, so when both are missing the text names the key. Unlike
    // the other built-in providers, this one fails here without a model id.
    auto key = factory->variable(openai_key_variable);
    if (!key) return fail(not_set(openai_key_variable));
    const std::string base = factory->variable("OPENAI_BASE_URL").value_or(default_openai_base_url());
    if (!model) return fail("an OpenAI model id is required");
    return shared_with_thinking(new_openai_compat_provider("openai", base, *key, *model), thinking);
  }
  if (id == "chatgpt") {
    if (!factory->chatgpt()) return fail("ChatGPT needs a token source; give the factory one with with_chatgpt");
    return shared_with_thinking(new_chatgpt_provider(model, factory->chatgpt(), factory->signin_settings()), thinking);
  }
  if (id == "deepseek") {
    auto key = factory->variable(deepseek_key_variable);
    if (!key) return fail(not_set(deepseek_key_variable));
    // DeepSeek is served through the Anthropic provider type, which is why its base must end in
    // "/anthropic"; the override for Anthropic itself is passed on without such a suffix.
    AnthropicProvider provider = new_deepseek_provider(*key, model);
    if (auto base = factory->variable("DEEPSEEK_BASE_URL"))
      provider = std::move(provider).with_base_url(deepseek_base_url(*base));
    return shared_with_thinking(std::move(provider), thinking);
  }
  if (id == "anthropic") {
    auto key = factory->variable(anthropic_key_variable);
    if (!key) return fail(not_set(anthropic_key_variable));
    AnthropicProvider provider = new_anthropic_provider(*key, model);
    if (auto base = factory->variable("ANTHROPIC_BASE_URL")) provider = std::move(provider).with_base_url(*base);
    return shared_with_thinking(std::move(provider), thinking);
  }
  return fail("Unknown provider " + id);
}

}  // namespace zelto::agent
