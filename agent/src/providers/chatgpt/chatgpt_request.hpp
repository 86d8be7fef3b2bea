// One ChatGPT request: the stream operation of ChatGptProvider.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/src/http/http_request.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/providers/chatgpt/chatgpt_provider.hpp"

namespace zelto::agent {

// The provider's own header lines, in order: Authorization (bearer),
// chatgpt-account-id, OpenAI-Beta, originator (the build's setting), Accept, and session-id when
// there is a session; no user agent. The request loop adds the options'
// lines (x-session-affinity first) and the content type after them.
std::vector<http::HeaderLine> chatgpt_headers(std::string_view access_token, std::string_view account_id,
                                              std::string_view originator,
                                              const std::optional<std::string>& session_id);

// The Responses body with web search first and ChatGPT's effort names, the
// summary asked for; no catalog fitting.
json::Value build_chatgpt_body(const ChatGptProvider& provider, const StreamRequest& request);

// The body, the hooks' on_payload (the api_key hook is never asked), usable
// tokens from the token source, then the Responses request task at
// {back end}{kChatGptResponsesPath}. A failure of the sign-in gives one
// Error "ChatGPT sign-in: {text}".
Task<AssistantEventStream> chatgpt_request(const ChatGptProvider& provider, StreamRequest request,
                                           CancellationToken token);

}  // namespace zelto::agent
