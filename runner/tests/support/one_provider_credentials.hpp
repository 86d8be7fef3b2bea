// A CredentialsService for turn tests: one provider, "anthropic", that the
// test builds itself; without one every build fails as a provider that is
// not connected ("Anthropic is not connected").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::testing {

class OneProviderCredentials final : public credentials::CredentialsService {
 public:
  // What a build answers with; empty: the provider is not connected.
  std::function<std::shared_ptr<agent::Provider>()> provider;
  // "{provider}/{model}" of every build asked for.
  std::vector<std::string> builds;
  // The thinking level of every build, in the same order.
  std::vector<std::optional<models::ThinkingLevel>> levels;

  std::vector<std::string> list_provider_ids(const credentials::Credentials&) const override;
  std::string provider_display_name(const credentials::Credentials&, std::string_view provider) const override;
  std::vector<roster::ProviderStatus> list_provider_statuses(const credentials::Credentials&) const override;
  std::vector<credentials::ProviderModel> list_provider_models(const credentials::Credentials&,
                                                       std::string_view provider) const override;
  std::optional<std::string> default_model_for_provider(const credentials::Credentials&,
                                                        std::string_view provider) const override;
  bool model_accepts_images(const credentials::Credentials&, std::string_view provider,
                            std::string_view model) const override;
  Result<std::shared_ptr<agent::Provider>> build_model_provider(
      app::App& app, std::string_view provider, std::string_view model,
      std::optional<models::ThinkingLevel> thinking) override;
};

// Opens a fixture made unopened with a OneProviderCredentials as its App's
// credentials service, and gives that service.
OneProviderCredentials& open_with_one_provider(AppFixture& fixture);

}  // namespace zelto::testing
