/*
 * Gives provider tests the two ends of an exchange: a client and a request to send, and collectors
 * that await the stream and drain it into a vector. An event list is complete once the stream
 * yields nothing more.
 */
#include "agent/tests/support/provider_harness.hpp"

namespace zelto::testing {

std::shared_ptr<http::HttpClient> real_time_http_client(http::HttpClientOptions options) {
  // Replaces whatever clock the caller put in the options; the other options pass through
  // unchanged.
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

Task<std::vector<agent::AssistantEvent>> collect_events_without_provider(std::unique_ptr<agent::Provider> provider,
                                                                         agent::StreamRequest request) {
  auto pending = provider->stream(std::move(request), CancellationToken());
  // The pending task is awaited after this line, so any step of it that still reached into the
  // provider would touch a destroyed object.
  provider.reset();
  auto stream = co_await std::move(pending);
  std::vector<agent::AssistantEvent> events;
  while (auto event = co_await stream.next()) events.push_back(std::move(*event));
  co_return events;
}

std::vector<std::string> pieces_of(std::string_view body, std::size_t size) {
  std::vector<std::string> pieces;
  // Ten bytes with size 4 give pieces of 4, 4 and 2; an empty body gives none. The size must be
  // above zero, or the position would not advance.
  for (std::size_t at = 0; at < body.size(); at += size) pieces.emplace_back(body.substr(at, size));
  return pieces;
}

}  // namespace zelto::testing
