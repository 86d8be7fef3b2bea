// The local API's provider key methods, as plain handlers over the App: each
// takes the request's params object and gives the reply's result or the
// failure text the dispatcher answers with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/state/credentials/stored_credentials_service.hpp"

namespace zelto::app {
class App;
}

namespace zelto::provider_api {

inline constexpr std::string_view unknown_provider_text = "Unknown provider";
inline constexpr std::string_view not_an_api_key_provider_text = "Not an API-key provider";

// {providers}: every provider's status, read after a change.
json::Value provider_list_reply(app::App& app);

// The reply of providers.api_key: both null for a key provider never
// connected.
struct ApiKeyReply {
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;

  friend bool operator==(const ApiKeyReply&, const ApiKeyReply&) = default;
};

// providers.api_key: the stored key and base URL of a key provider or a
// custom provider.
Result<ApiKeyReply> providers_api_key(app::App& app, const json::Value& params);

// providers.connect_deepseek, _anthropic, _opencode and _opencode_go: the
// key (required, trimmed; "Paste a DeepSeek API key", "Paste an Anthropic
// API key", "Paste an OpenCode Zen API key" or "Paste an OpenCode Go API
// key" when blank) and an optional base URL are checked with the provider
// before anything is stored; the reply holds the provider statuses read
// after the store. The probe goes to the given base URL, else the variable,
// else the endpoint of `endpoints`. OpenCode's default endpoint (also
// given with "/v1") is asked for the account's usage, where a 403 means no
// Go plan: accepted for Zen, "OpenCode Go needs an active subscription"
// for Go; any other OpenCode server is asked for its models.
Task<Result<json::Value>> providers_connect_deepseek(app::App& app, json::Value params,
                                                     credentials::ProviderEndpoints endpoints);
Task<Result<json::Value>> providers_connect_anthropic(app::App& app, json::Value params,
                                                      credentials::ProviderEndpoints endpoints);
Task<Result<json::Value>> providers_connect_opencode(app::App& app, json::Value params,
                                                     credentials::ProviderEndpoints endpoints);
Task<Result<json::Value>> providers_connect_opencode_go(app::App& app, json::Value params,
                                                        credentials::ProviderEndpoints endpoints);

// providers.api_key, providers.connect_deepseek, _anthropic, _opencode and
// _opencode_go, probing `endpoints`.
std::vector<local_api::MethodEntry> provider_key_methods(
    credentials::ProviderEndpoints endpoints = credentials::default_provider_endpoints());

}  // namespace zelto::provider_api

namespace zelto::json {
template <>
inline constexpr auto fields<provider_api::ApiKeyReply> = record("ApiKeyReply",
    field("api_key", &provider_api::ApiKeyReply::api_key, null_when_absent),
    field("base_url", &provider_api::ApiKeyReply::base_url, null_when_absent));
}  // namespace zelto::json
