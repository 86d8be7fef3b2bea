/*
 * Sets up one streaming request by packing everything it needs into closures and passing them to
 * start_provider_stream. The body builder shares ownership of a provider copy, while the request
 * loop gets its own client, retry rules, header builder and parser factory. Nothing is sent by the
 * setup code itself; run_provider_request is called when the task closure is.
 */
#include "agent/src/providers/anthropic/anthropic_request.hpp"

#include <memory>

#include "agent/src/providers/anthropic/anthropic_body.hpp"
#include "agent/src/providers/anthropic/anthropic_stream.hpp"
#include "agent/src/providers/provider_request.hpp"

namespace zelto::agent {

std::vector<http::HeaderLine> anthropic_headers(std::string_view api_key, std::string_view user_agent) {
  std::vector<http::HeaderLine> lines;
  if (!api_key.empty()) lines.push_back({"x-api-key", std::string(api_key)});
  lines.push_back({"anthropic-version", std::string(kAnthropicVersion)});
  lines.push_back({"Accept", "text/event-stream"});
  lines.push_back({"User-Agent", std::string(user_agent)});
  return lines;
}

Task<AssistantEventStream> anthropic_request(const AnthropicProvider& provider, StreamRequest request,
                                             CancellationToken token) {
  // The stream may be awaited after the provider is gone: every step works
  // on this copy.
  auto settings = std::make_shared<const AnthropicProvider>(provider);
  BuildBody build_body = [settings](const StreamRequest& r) { return build_anthropic_body(*settings, r); };
  ProviderRequestSettings loop;
  loop.client = settings->http_client();
  loop.retry = settings->retry();
  // The key is a parameter, not a capture, because the one in use may differ from the provider's
  // own.
  loop.headers = [user_agent = settings->user_agent()](std::string_view key) { return anthropic_headers(key, user_agent); };
  // A factory instead of a parser: a parser gathers the state of one reply and is not reset, so
  // another reply needs a new one.
  loop.new_parser = [model = settings->model_info()] { return new_anthropic_parser(model); };
  RequestTask task = [loop = std::move(loop)](ProviderRequest r) { return run_provider_request(loop, std::move(r)); };
  return start_provider_stream(std::move(request), std::move(token), settings->api_key(), std::move(build_body),
                               settings->base_url() + "/v1/messages", std::move(task));
}

}  // namespace zelto::agent
