// One Grok request: the stream operation of GrokProvider.
#pragma once

#include <string_view>
#include <vector>

#include "base/src/http/http_request.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/providers/grok/grok_provider.hpp"

namespace zelto::agent {

// The provider's own header lines: "Authorization: Bearer {token}" and
// "Accept: text/event-stream"; no user agent. The request loop adds the
// options' lines and the content type after them.
std::vector<http::HeaderLine> grok_headers(std::string_view access_token);

// The Responses body with Grok's two search tools first and its effort
// names; no catalog fitting.
json::Value build_grok_body(const GrokProvider& provider, const StreamRequest& request);

// The body, the hooks' on_payload (the api_key hook is never asked), usable
// tokens from the token source, then the Responses request task at
// {base}/responses. A failure of the sign-in gives one Error
// "Grok sign-in: {text}".
Task<AssistantEventStream> grok_request(const GrokProvider& provider, StreamRequest request, CancellationToken token);

}  // namespace zelto::agent
