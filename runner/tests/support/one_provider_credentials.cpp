/*
 * Stands in for the credentials service and records what turns ask it to build.
 * open_with_one_provider hands the service over to the App and keeps a reference, through which
 * the test sets `provider` and reads `builds` and `levels`. The listing methods give fixed answers
 * that ignore the credentials passed in.
 */
#include "runner/tests/support/one_provider_credentials.hpp"

#include <utility>

namespace zelto::testing {

OneProviderCredentials& open_with_one_provider(AppFixture& fixture) {
  // std::function needs a copyable callable, and a lambda holding a unique_ptr is not, so the
  // unique_ptr sits in a shared_ptr. Moving it on leaves the service at the same address, which
  // keeps `credentials` valid while the new owner lives. A second run of the callback finds it
  // null and changes nothing.
  auto service = std::make_shared<std::unique_ptr<OneProviderCredentials>>(std::make_unique<OneProviderCredentials>());
  OneProviderCredentials& credentials = **service;
  fixture.customize_services([service](app::AppServices& services) {
    if (*service) services.credentials_service = std::move(*service);
  });
  fixture.open();
  return credentials;
}

std::vector<std::string> OneProviderCredentials::list_provider_ids(const credentials::Credentials&) const {
  return {"anthropic"};
}

std::string OneProviderCredentials::provider_display_name(const credentials::Credentials&,
                                                          std::string_view provider) const {
  return provider == "anthropic" ? "Anthropic" : std::string(provider);
}

std::vector<roster::ProviderStatus> OneProviderCredentials::list_provider_statuses(
    const credentials::Credentials&) const {
  return {};
}

std::vector<credentials::ProviderModel> OneProviderCredentials::list_provider_models(const credentials::Credentials&,
                                                                             std::string_view) const {
  return {};
}

std::optional<std::string> OneProviderCredentials::default_model_for_provider(const credentials::Credentials&,
                                                                              std::string_view) const {
  return std::nullopt;
}

bool OneProviderCredentials::model_accepts_images(const credentials::Credentials&, std::string_view,
                                                  std::string_view) const {
  return false;
}

Result<std::shared_ptr<agent::Provider>> OneProviderCredentials::build_model_provider(
    app::App&, std::string_view provider, std::string_view model, std::optional<models::ThinkingLevel> thinking) {
  // Recorded before the connection check, so refused builds are listed too.
  builds.push_back(std::string(provider) + "/" + std::string(model));
  levels.push_back(thinking);
  if (!this->provider) return fail(provider_display_name({}, provider) + " is not connected");
  return this->provider();
}

}  // namespace zelto::testing
