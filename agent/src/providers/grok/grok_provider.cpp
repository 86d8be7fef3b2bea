/*
 * Sets up the Grok provider and makes changed copies of it for another address or sign-in server.
 * Streaming is passed on to the request code together with the provider itself.
 */
#include "agent/src/providers/grok/grok_provider.hpp"

#include "agent/src/providers/api_roots.hpp"
#include "agent/src/providers/base_url.hpp"
#include "agent/src/providers/grok/grok_request.hpp"
#include "agent/src/providers/signin/signin_body.hpp"
#include "models/src/active_catalog.hpp"

namespace zelto::agent {

// The catalog search uses model_id_, which is declared and so initialized before catalog_model_;
// an absent or empty id therefore looks up the default model.
GrokProvider::GrokProvider(std::shared_ptr<GrokTokenSource> token_source, std::optional<std::string_view> model_id,
                           const SignInSettings& settings)
    : model_id_(model_id && !model_id->empty() ? *model_id : kGrokDefaultModel),
      base_url_(std::string(kGrokApiRoot) + "/v1"),
      issuer_(without_trailing_slashes(settings.default_grok_issuer)),
      client_id_(settings.grok_client_id),
      token_source_(std::move(token_source)),
      client_(http::HttpClient::create()),
      catalog_model_(models::find_catalog_model("grok", model_id_)) {}

Task<AssistantEventStream> GrokProvider::stream(StreamRequest request, CancellationToken token) const {
  return grok_request(*this, std::move(request), std::move(token));
}

// The copy is a temporary, so this call picks the && overload and does not call itself again. The
// copy shares the token source and HTTP client with the original, which stays unchanged.
GrokProvider GrokProvider::with_base_url(std::string_view url) const& { return GrokProvider(*this).with_base_url(url); }

GrokProvider GrokProvider::with_base_url(std::string_view url) && {
  base_url_ = without_trailing_slashes(url);
  // Inside the method *this is an lvalue, so without the move the return would copy every member.
  return std::move(*this);
}

GrokProvider GrokProvider::with_issuer(std::string_view issuer) const& { return GrokProvider(*this).with_issuer(issuer); }

GrokProvider GrokProvider::with_issuer(std::string_view issuer) && {
  issuer_ = without_trailing_slashes(issuer);
  return std::move(*this);
}

GrokProvider new_grok_provider(std::shared_ptr<GrokTokenSource> token_source, std::optional<std::string_view> model_id,
                               const SignInSettings& settings) {
  return GrokProvider(std::move(token_source), model_id, settings);
}

// The second argument is the name sent for the highest level: Grok gets "xhigh" where ChatGPT gets
// "max".
std::optional<std::string_view> grok_effort(std::optional<models::ThinkingLevel> level) {
  return signed_in_effort(level, "xhigh");
}

}  // namespace zelto::agent
