// One chat-completions request: the stream operation of OpenAiCompatProvider
// and its request task.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/http/http_request.hpp"
#include "agent/src/providers/openai/openai_compat_provider.hpp"
#include "agent/src/request/provider_stream.hpp"
#include "agent/src/retry/retry_delay.hpp"

namespace zelto::agent {

// The provider's own header lines, in order: "Authorization: Bearer {key}"
// (left out for an empty key), User-Agent. No Accept and no version line;
// the request loop adds the options' lines and the content type after them.
std::vector<http::HeaderLine> openai_compat_headers(std::string_view api_key, std::string_view user_agent);

// What the request task keeps of its provider.
struct OpenAiCompatRequestSettings {
  std::shared_ptr<http::HttpClient> client;
  RequestRetrySettings retry;
  std::string user_agent;
  // Prices the usage; null leaves the cost zero.
  std::shared_ptr<const models::RawModel> model;
};

// The request loop with the chat-completions headers and event parser.
Task<void> send_openai_compat_request(OpenAiCompatRequestSettings settings, ProviderRequest request);

// The shared stream steps with the chat-completions body, the key the hooks
// give (else the provider's), {base}/chat/completions and the request task.
// The task holds copies of the provider's settings, never the provider.
Task<AssistantEventStream> openai_compat_request(const OpenAiCompatProvider& provider, StreamRequest request,
                                                 CancellationToken token);

}  // namespace zelto::agent
