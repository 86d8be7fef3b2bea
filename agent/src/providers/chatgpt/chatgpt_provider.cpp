/*
 * Sets up the ChatGPT provider from a model id, a token source and the sign-in settings, and
 * passes each stream call on to the request code together with the provider itself.
 */
#include "agent/src/providers/chatgpt/chatgpt_provider.hpp"

#include "agent/src/providers/base_url.hpp"
#include "agent/src/providers/chatgpt/chatgpt_request.hpp"
#include "agent/src/providers/signin/signin_body.hpp"
#include "models/src/active_catalog.hpp"

namespace zelto::agent {

// The members are initialized in the order the class declares them, so model_id_ already holds the
// default when the catalog is searched with it.
ChatGptProvider::ChatGptProvider(std::optional<std::string_view> model_id,
                                 std::shared_ptr<ChatGptTokenSource> token_source, const SignInSettings& settings)
    : model_id_(model_id && !model_id->empty() ? *model_id : kChatGptDefaultModel),
      token_source_(std::move(token_source)),
      settings_(settings),
      client_(http::HttpClient::create()),
      catalog_model_(models::find_catalog_model("chatgpt", model_id_)) {
  // The paths appended later, such as "/oauth/token", begin with a slash, so one left at the end
  // here would be doubled.
  settings_.chatgpt_signin_server = without_trailing_slashes(settings_.chatgpt_signin_server);
  settings_.chatgpt_backend_root = without_trailing_slashes(settings_.chatgpt_backend_root);
}

Task<AssistantEventStream> ChatGptProvider::stream(StreamRequest request, CancellationToken token) const {
  return chatgpt_request(*this, std::move(request), std::move(token));
}

ChatGptProvider new_chatgpt_provider(std::optional<std::string_view> model_id,
                                     std::shared_ptr<ChatGptTokenSource> token_source, const SignInSettings& settings) {
  return ChatGptProvider(model_id, std::move(token_source), settings);
}

std::optional<std::string_view> chatgpt_effort(std::optional<models::ThinkingLevel> level) {
  return signed_in_effort(level, "max");
}

}  // namespace zelto::agent
