/*
 * Assembles one Grok request as a set of steps for the shared signed-in stream and starts it. Two
 * of the steps are callbacks: one builds the JSON body from the request, the other gets a usable
 * access token, refreshing it when due, and turns it into header lines. Both callbacks share one
 * copy of the provider.
 */
#include "agent/src/providers/grok/grok_request.hpp"

#include <memory>

#include "agent/src/providers/signin/signin_body.hpp"
#include "agent/src/providers/signin/signin_stream.hpp"
#include "agent/src/providers/signin/token_handling.hpp"

namespace zelto::agent {
namespace {

using SharedGrok = std::shared_ptr<const GrokProvider>;

// Takes the shared pointer by value so that the coroutine frame keeps the provider alive across
// the co_await below.
Task<Result<std::vector<http::HeaderLine>>> grok_signin_headers(SharedGrok provider, CancellationToken abort) {
  if (!provider->token_source()) co_return fail("Grok is not connected");
  GrokRefresh refresh{provider->issuer(), provider->client_id(), provider->refresh_limit()};
  TokenHandling<GrokTokenSource, GrokTokens> handling{
      *provider->token_source(), &grok_tokens_due,
      [client = provider->http_client(), refresh](const GrokTokens& loaded, CancellationToken token) {
        // The refresh takes its client, settings and loaded tokens by reference, so this closure,
        // which owns the first two, must outlive the task it returns.
        return refresh_grok_tokens(*client, refresh, loaded, std::move(token));
      }};
  auto tokens = co_await usable_tokens(std::move(handling), std::move(abort));
  if (!tokens.ok()) co_return std::move(tokens).error();
  co_return grok_headers(tokens->access_token);
}

}  // namespace

std::vector<http::HeaderLine> grok_headers(std::string_view access_token) {
  return {{"Authorization", "Bearer " + std::string(access_token)}, {"Accept", "text/event-stream"}};
}

json::Value build_grok_body(const GrokProvider& provider, const StreamRequest& request) {
  SignedInBody settings;
  settings.provider_id = provider.provider_id();
  settings.model_id = provider.model_id();
  settings.images_in_separate_item = provider.images_in_separate_item();
  settings.server_tools = {typed_object("web_search"), typed_object("x_search")};
  // With no effort for the thinking level, `reasoning` stays unset instead of becoming an empty
  // object.
  if (auto effort = grok_effort(provider.thinking_level())) {
    json::Object reasoning;
    reasoning.set("effort", json::Value(*effort));
    settings.reasoning = json::Value(std::move(reasoning));
  }
  return build_signed_in_body(settings, request);
}

Task<AssistantEventStream> grok_request(const GrokProvider& provider, StreamRequest request, CancellationToken token) {
  // The stream may be awaited after the provider is gone: every step works
  // on this copy.
  auto settings = std::make_shared<const GrokProvider>(provider);
  SignInStream steps;
  steps.provider_id = "grok";
  steps.client = settings->http_client();
  steps.model = settings->model_info();
  steps.failure_prefix = kGrokSignInPrefix;
  steps.url = settings->base_url() + "/responses";
  // Copies the finished URL, so it must come after the line that sets it.
  steps.token_addresses = {steps.url};
  steps.build_body = [settings](const StreamRequest& r) { return build_grok_body(*settings, r); };
  steps.headers = [settings](CancellationToken abort) { return grok_signin_headers(settings, std::move(abort)); };
  return start_signed_in_stream(std::move(steps), std::move(request), std::move(token));
}

}  // namespace zelto::agent
