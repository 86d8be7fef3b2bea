// One Responses request: the request task that every provider of the
// Responses protocol runs, and the stream operation of ResponsesProvider.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/http/http_client.hpp"
#include "base/src/http/http_request.hpp"
#include "agent/src/providers/responses/responses_provider.hpp"
#include "agent/src/request/provider_stream.hpp"
#include "agent/src/retry/retry_delay.hpp"

namespace zelto::agent {

// The Responses provider's own header lines, in order: "Authorization:
// Bearer {key}" (left out for an empty key), "Accept: text/event-stream",
// User-Agent. The request loop adds the options' lines and the content type
// after them.
std::vector<http::HeaderLine> responses_headers(std::string_view api_key, std::string_view user_agent);

// What the request task needs besides the request itself (URL, body, key or
// token, options, abort token and event sender, all in ProviderRequest).
struct ResponsesRequestSettings {
  std::shared_ptr<http::HttpClient> client;
  RequestRetrySettings retry;
  // The attempt's own header lines for the request's key or token, before
  // the options' lines and the content type.
  std::function<std::vector<http::HeaderLine>(std::string_view key)> headers;
  // Names the provider in the parser's log event.
  std::string provider_id;
  // Prices the usage; null leaves the cost zero.
  std::shared_ptr<const models::RawModel> model;
};

// The request loop (run_provider_request) with these headers and the
// Responses event parser.
Task<void> send_responses_request(ResponsesRequestSettings settings, ProviderRequest request);

// The shared stream steps with the Responses body, the key the hooks give
// (else the provider's), {base}/responses and send_responses_request with
// responses_headers. The task holds copies of the provider's settings,
// never the provider.
Task<AssistantEventStream> responses_request(const ResponsesProvider& provider, StreamRequest request,
                                             CancellationToken token);

}  // namespace zelto::agent
