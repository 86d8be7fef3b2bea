// What the Runner asks about model providers, answered from the credentials
// and the model catalog: which providers exist, what they are called and
// show, their models, and a provider for a turn.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "agent/src/providers/provider.hpp"
#include "runner/src/state/credentials/credentials.hpp"
#include "runner/src/state/credentials/provider_models.hpp"
#include "runner/src/state/records/roster/provider_status.hpp"
#include "models/src/thinking_level.hpp"

namespace zelto::app {
class App;
}

namespace zelto::credentials {

// One model a provider offers.
using ProviderModel = credentials::ProviderModelChoice;

// The methods that take the credentials are called with the App's
// credentials lock held (inside the state lock for the roster event): they
// must not take a lock of the App's.
class CredentialsService {
 public:
  virtual ~CredentialsService() = default;

  // The six built-ins in order, then custom providers by (created_at, id).
  virtual std::vector<std::string> list_provider_ids(const credentials::Credentials& credentials) const = 0;
  virtual std::string provider_display_name(const credentials::Credentials& credentials,
                                            std::string_view provider) const = 0;
  // One status per provider, in list_provider_ids order.
  virtual std::vector<roster::ProviderStatus> list_provider_statuses(
      const credentials::Credentials& credentials) const = 0;
  virtual std::vector<ProviderModel> list_provider_models(const credentials::Credentials& credentials,
                                                          std::string_view provider) const = 0;
  // The model the provider uses by default; none when it has none.
  virtual std::optional<std::string> default_model_for_provider(const credentials::Credentials& credentials,
                                                                std::string_view provider) const = 0;
  virtual bool model_accepts_images(const credentials::Credentials& credentials, std::string_view provider,
                                    std::string_view model) const = 0;

  // The agent's provider for a turn, or an error shown to the user ("Grok
  // is not connected"). Reads the credentials itself and may store
  // refreshed tokens through the App. `thinking` is the bot's level; none
  // leaves the model's own default.
  virtual Result<std::shared_ptr<agent::Provider>> build_model_provider(
      app::App& app, std::string_view provider, std::string_view model,
      std::optional<models::ThinkingLevel> thinking) = 0;
};

// The App's credentials service.
CredentialsService& credentials_service(const app::App& app);

}  // namespace zelto::credentials
