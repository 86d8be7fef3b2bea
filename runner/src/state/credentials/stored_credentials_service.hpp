// The Runner's answers about model providers, from the stored credentials,
// the active catalog and the App's environment, and the live provider a
// turn streams from.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/providers/provider_factory.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"

namespace zelto::credentials {

// Where the built-in providers are reached unless a credential or a
// variable names another address; tests point them at a local server.
struct ProviderEndpoints {
  std::string deepseek;
  std::string anthropic;
  std::string opencode;
  std::string opencode_go;
};

ProviderEndpoints default_provider_endpoints();

class StoredCredentialsService final : public CredentialsService {
 public:
  StoredCredentialsService(const plugin_host::CatalogSource& catalog, agent::EnvironmentReader environment,
                           ProviderEndpoints endpoints = default_provider_endpoints(),
                           agent::SignInSettings signin = {});

  std::vector<std::string> list_provider_ids(const credentials::Credentials& credentials) const override;
  std::string provider_display_name(const credentials::Credentials& credentials,
                                    std::string_view provider) const override;
  std::vector<roster::ProviderStatus> list_provider_statuses(
      const credentials::Credentials& credentials) const override;
  std::vector<ProviderModel> list_provider_models(const credentials::Credentials& credentials,
                                                  std::string_view provider) const override;
  std::optional<std::string> default_model_for_provider(const credentials::Credentials& credentials,
                                                        std::string_view provider) const override;
  bool model_accepts_images(const credentials::Credentials& credentials, std::string_view provider,
                            std::string_view model) const override;
  Result<std::shared_ptr<agent::Provider>> build_model_provider(
      app::App& app, std::string_view provider, std::string_view model,
      std::optional<models::ThinkingLevel> thinking) override;

  const ProviderEndpoints& endpoints() const { return endpoints_; }

 private:
  const plugin_host::CatalogSource& catalog_;
  agent::EnvironmentReader environment_;
  ProviderEndpoints endpoints_;
  agent::SignInSettings signin_;
};

}  // namespace zelto::credentials
