#include "agent/tests/support/provider_harness.hpp"

namespace zelto::testing {

std::shared_ptr<http::HttpClient> real_time_http_client(http::HttpClientOptions options) {
  options.clock = &system_clock();
  return http::HttpClient::create(options);
}

agent::StreamRequest user_request(std::string_view text) {
  agent::StreamRequest request;
  request.messages.push_back(agent::UserMessage{{agent::TextPart{agent::SharedText(text)}}, 0});
  return request;
}

Task<std::vector<agent::AssistantEvent>> collect_events(const agent::Provider& provider, agent::StreamRequest request,
                                                        CancellationToken token) {
  auto stream = co_await provider.stream(std::move(request), std::move(token));
  std::vector<agent::AssistantEvent> events;
  while (auto event = co_await stream.next()) events.push_back(std::move(*event));
  co_return events;
}

}  // namespace zelto::testing
