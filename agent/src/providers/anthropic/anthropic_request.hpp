// One Messages-API request: the stream operation of AnthropicProvider.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/src/http/http_request.hpp"
#include "agent/src/providers/anthropic/anthropic_provider.hpp"

namespace zelto::agent {

inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

// The provider's own header lines, in order: x-api-key (left out for an
// empty key), anthropic-version, Accept: text/event-stream, User-Agent.
// The request loop adds the options' lines and the content type after them.
std::vector<http::HeaderLine> anthropic_headers(std::string_view api_key, std::string_view user_agent);

// The shared stream steps with the Messages body, the key the hooks give
// (else the provider's), {base}/v1/messages and the request task over
// run_provider_request. The task holds copies of the provider's settings,
// never the provider itself.
Task<AssistantEventStream> anthropic_request(const AnthropicProvider& provider, StreamRequest request,
                                             CancellationToken token);

}  // namespace zelto::agent
