/*
 * Turns one stream request into a signed-in Responses request to the ChatGPT back end. The entry
 * point copies the provider, fills a set of steps with the address, a body builder and a header
 * maker, and hands them to the stream code shared by the sign-in providers. The header maker is
 * asynchronous because it must first obtain usable tokens: both the bearer token and the account
 * id in the header lines come from them.
 */
#include "agent/src/providers/chatgpt/chatgpt_request.hpp"

#include <memory>

#include "agent/src/providers/signin/signin_body.hpp"
#include "agent/src/providers/signin/signin_stream.hpp"
#include "agent/src/providers/signin/token_handling.hpp"

namespace zelto::agent {
namespace {

using SharedChatGpt = std::shared_ptr<const ChatGptProvider>;

// The provider comes by value as a shared pointer, so the coroutine frame keeps it alive across
// the wait; the settings reference below points into it.
Task<Result<std::vector<http::HeaderLine>>> chatgpt_signin_headers(SharedChatGpt provider, std::optional<std::string> session_id,
                                                                   CancellationToken abort) {
  // The text carries no prefix here, since chatgpt_request gives kChatGptSignInPrefix to the
  // stream separately as failure_prefix.
  if (!provider->token_source()) co_return fail("ChatGPT is not connected");
  const SignInSettings& settings = provider->settings();
  ChatGptRefresh refresh{settings.chatgpt_signin_server, settings.chatgpt_client_id,
                         settings.chatgpt_auth_claim_namespace, provider->refresh_limit()};
  // Joins the three parts of token handling: where tokens are stored, the test for when they are
  // due, and the call that renews them.
  TokenHandling<ChatGptTokenSource, ChatGptTokens> handling{
      *provider->token_source(), &chatgpt_tokens_due,
      [client = provider->http_client(), refresh](const ChatGptTokens& loaded, CancellationToken token) {
        // The refresh takes the client and its settings by reference, and these are the lambda's
        // own captures, so the lambda must outlive the task it returns.
        return refresh_chatgpt_tokens(*client, refresh, loaded, std::move(token));
      }};
  auto tokens = co_await usable_tokens(std::move(handling), std::move(abort));
  if (!tokens.ok()) co_return std::move(tokens).error();
  co_return chatgpt_headers(tokens->access_token, tokens->account_id, settings.chatgpt_originator, session_id);
}

}  // namespace

std::vector<http::HeaderLine> chatgpt_headers(std::string_view access_token, std::string_view account_id,
                                              std::string_view originator,
                                              const std::optional<std::string>& session_id) {
  std::vector<http::HeaderLine> lines = {{"Authorization", "Bearer " + std::string(access_token)},
                                         {"chatgpt-account-id", std::string(account_id)},
                                         {"OpenAI-Beta", "responses=experimental"},
                                         {"originator", std::string(originator)},
                                         {"Accept", "text/event-stream"}};
  // An absent session adds no line at all, but a session id that is present and empty still adds
  // one with an empty value.
  if (session_id) lines.push_back({"session-id", *session_id});
  return lines;
}

json::Value build_chatgpt_body(const ChatGptProvider& provider, const StreamRequest& request) {
  SignedInBody settings;
  settings.provider_id = provider.provider_id();
  settings.model_id = provider.model_id();
  settings.images_in_separate_item = provider.images_in_separate_item();
  settings.server_tools = {typed_object("web_search")};
  // Without an effort the reasoning settings stay unset, so the request for a summary is left out
  // together with the effort.
  if (auto effort = chatgpt_effort(provider.thinking_level())) {
    json::Object reasoning;
    reasoning.set("effort", json::Value(*effort));
    reasoning.set("summary", json::Value("auto"));
    settings.reasoning = json::Value(std::move(reasoning));
  }
  return build_signed_in_body(settings, request);
}

Task<AssistantEventStream> chatgpt_request(const ChatGptProvider& provider, StreamRequest request,
                                           CancellationToken token) {
  // The stream may be awaited after the provider is gone: every step works
  // on this copy.
  auto settings = std::make_shared<const ChatGptProvider>(provider);
  SignInStream steps;
  steps.provider_id = "chatgpt";
  steps.client = settings->http_client();
  steps.model = settings->model_info();
  steps.failure_prefix = kChatGptSignInPrefix;
  steps.url = settings->settings().chatgpt_backend_root + std::string(kChatGptResponsesPath);
  // Copies the address just built, so it has to come after steps.url is set.
  steps.token_addresses = {steps.url};
  steps.build_body = [settings](const StreamRequest& r) { return build_chatgpt_body(*settings, r); };
  // The session id is copied into the lambda now because the request itself is moved away in the
  // return below.
  steps.headers = [settings, session_id = request.options.session_id](CancellationToken abort) {
    return chatgpt_signin_headers(settings, session_id, std::move(abort));
  };
  return start_signed_in_stream(std::move(steps), std::move(request), std::move(token));
}

}  // namespace zelto::agent
