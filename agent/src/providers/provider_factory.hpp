// Building a provider from a ModelIdentity and a few environment variables,
// for programs that embed the agent library without the runner's stored
// credentials. Keys and base URLs come from OPENAI_*, ANTHROPIC_*,
// DEEPSEEK_* and GROK_BASE_URL; the sign-in providers need a token source
// given to the factory; extra providers join through a registry that wins
// over the built-in ids.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/providers/chatgpt/chatgpt_tokens.hpp"
#include "agent/src/providers/grok/grok_tokens.hpp"
#include "agent/src/providers/model_identity.hpp"
#include "agent/src/providers/signin/signin_settings.hpp"
#include "models/src/thinking_level.hpp"

namespace zelto::agent {

// Builds a provider for a model (none when the identity names none) and a
// thinking level, or fails with a text that is returned unchanged.
using ProviderConstructor = std::function<Result<std::shared_ptr<Provider>>(
    std::optional<std::string_view> model_id, std::optional<models::ThinkingLevel> thinking)>;

// The raw bytes of an environment variable, or none when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
EnvironmentReader process_environment();

class ProviderFactory {
 public:
  // Reads the process's environment; the sign-in settings are those the
  // sign-in providers are built with.
  explicit ProviderFactory(SignInSettings signin = {}, EnvironmentReader environment = process_environment());

  ProviderFactory with_chatgpt(std::shared_ptr<ChatGptTokenSource> source) const;
  ProviderFactory with_grok(std::shared_ptr<GrokTokenSource> source) const;
  // Adds or replaces the constructor of `provider_id`.
  ProviderFactory with_provider(std::string provider_id, ProviderConstructor constructor) const;
  ProviderFactory without_provider(std::string_view provider_id) const;

  const std::map<std::string, ProviderConstructor, std::less<>>& registry() const { return registry_; }
  const std::shared_ptr<ChatGptTokenSource>& chatgpt() const { return chatgpt_; }
  const std::shared_ptr<GrokTokenSource>& grok() const { return grok_; }
  const SignInSettings& signin_settings() const { return signin_; }

  // The variable's value without surrounding Unicode white space; none when
  // it is unset, not valid UTF-8, or empty after trimming. Read anew on
  // every call.
  std::optional<std::string> variable(std::string_view name) const;

 private:
  std::map<std::string, ProviderConstructor, std::less<>> registry_;
  std::shared_ptr<ChatGptTokenSource> chatgpt_;
  std::shared_ptr<GrokTokenSource> grok_;
  SignInSettings signin_;
  EnvironmentReader environment_;
};

// The provider for `identity` (provider compared exactly, an empty model
// meaning none) with `thinking` stored in it: a registered constructor
// first, else "grok", "openai", "chatgpt", "deepseek" or "anthropic";
// "Unknown provider {id}" otherwise. Nothing is logged.
Result<std::shared_ptr<Provider>> providers_from_env(const std::shared_ptr<const ProviderFactory>& factory,
                                                     const ModelIdentity& identity,
                                                     std::optional<models::ThinkingLevel> thinking);

}  // namespace zelto::agent
