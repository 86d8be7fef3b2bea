// The Grok provider: Grok models through the Responses protocol for a user
// who signed in to Grok with their own account. Every request carries Grok's
// web and X search tools and a bearer token from the saved sign-in, which it
// refreshes shortly before it expires.
//
// A plain value while it is being built: the builders adjust it through the
// setters, then share it as a Provider, after which it never changes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/http/http_client.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/providers/grok/grok_tokens.hpp"
#include "agent/src/providers/signin/signin_settings.hpp"
#include "agent/src/providers/signin/token_endpoint.hpp"
#include "models/src/raw_model.hpp"
#include "models/src/thinking_level.hpp"

namespace zelto::agent {

inline constexpr std::string_view kGrokDefaultModel = "grok-4.7";
inline constexpr std::string_view kGrokSignInPrefix = "Grok sign-in: ";

class GrokProvider final : public Provider {
 public:
  // Model `model_id` ("grok-4.7" when absent or empty) at {Grok API root}/v1,
  // the settings' default issuer, the catalog model of ("grok", model), a
  // new HTTP client, images of tool results in a separate item, no thinking
  // level.
  GrokProvider(std::shared_ptr<GrokTokenSource> token_source, std::optional<std::string_view> model_id,
               const SignInSettings& settings);

  std::string_view provider_id() const override { return "grok"; }
  std::string_view model_id() const override { return model_id_; }
  // Grok takes images in every request.
  bool supports_images() const override { return true; }
  std::shared_ptr<const models::RawModel> model_info() const override { return catalog_model_; }
  // POST {base}/responses with a bearer token from the sign-in; see
  // grok_request.hpp.
  Task<AssistantEventStream> stream(StreamRequest request, CancellationToken token) const override;

  const std::string& base_url() const { return base_url_; }
  const std::string& issuer() const { return issuer_; }
  const std::string& client_id() const { return client_id_; }
  const std::shared_ptr<GrokTokenSource>& token_source() const { return token_source_; }
  bool images_in_separate_item() const { return true; }
  std::optional<models::ThinkingLevel> thinking_level() const { return thinking_level_; }
  std::chrono::milliseconds refresh_limit() const { return refresh_limit_; }
  const std::shared_ptr<http::HttpClient>& http_client() const { return client_; }

  // The same provider at another address or sign-in server (every trailing
  // "/" removed); nothing else changes.
  GrokProvider with_base_url(std::string_view url) const&;
  GrokProvider with_base_url(std::string_view url) &&;
  GrokProvider with_issuer(std::string_view issuer) const&;
  GrokProvider with_issuer(std::string_view issuer) &&;

  void set_catalog_model(std::shared_ptr<const models::RawModel> model) { catalog_model_ = std::move(model); }
  void set_thinking_level(std::optional<models::ThinkingLevel> level) { thinking_level_ = level; }
  // The whole token refresh, connecting to the last byte of the answer.
  void set_refresh_limit(std::chrono::milliseconds limit) { refresh_limit_ = limit; }
  void set_http_client(std::shared_ptr<http::HttpClient> client) { client_ = std::move(client); }

 private:
  std::string model_id_;
  std::string base_url_;
  std::string issuer_;
  std::string client_id_;
  std::shared_ptr<GrokTokenSource> token_source_;
  std::shared_ptr<http::HttpClient> client_;
  std::shared_ptr<const models::RawModel> catalog_model_;
  std::optional<models::ThinkingLevel> thinking_level_;
  std::chrono::milliseconds refresh_limit_ = kTokenRefreshLimit;
};

GrokProvider new_grok_provider(std::shared_ptr<GrokTokenSource> token_source, std::optional<std::string_view> model_id,
                               const SignInSettings& settings);

// The effort Grok is asked for: minimal and low "low", medium, high, xhigh
// and max "xhigh"; none for off or no level.
std::optional<std::string_view> grok_effort(std::optional<models::ThinkingLevel> level);

}  // namespace zelto::agent
