// Driving a provider in tests: a client whose limits run in real time (a
// test loop's manual clock jumps whenever the loop waits for the fake
// server's thread), a small request, and the whole event stream of a reply.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/http/http_client.hpp"
#include "agent/src/providers/provider.hpp"

namespace zelto::testing {

std::shared_ptr<http::HttpClient> real_time_http_client(http::HttpClientOptions options = {});

// One user message with `text`, timestamp 0.
agent::StreamRequest user_request(std::string_view text);

// Every event of one reply, until the stream ends.
Task<std::vector<agent::AssistantEvent>> collect_events(const agent::Provider& provider, agent::StreamRequest request,
                                                        CancellationToken token = {});

// The same, with the provider destroyed as soon as its stream operation has
// started and before the stream is awaited: the stream must not need it.
Task<std::vector<agent::AssistantEvent>> collect_events_without_provider(std::unique_ptr<agent::Provider> provider,
                                                                         agent::StreamRequest request);

// `body` cut into pieces of `size` bytes (the last may be shorter).
std::vector<std::string> pieces_of(std::string_view body, std::size_t size);

}  // namespace zelto::testing
