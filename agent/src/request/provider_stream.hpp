// The steps every provider's stream operation shares: the event channel, the
// body with the payload hook, the API key, and the detached request task.
#pragma once

#include <functional>
#include <string>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/request/event_stream.hpp"
#include "agent/src/request/stream_request.hpp"

namespace zelto::agent {

// What a request task receives. It holds the only sender: when the task
// ends, the stream ends.
struct ProviderRequest {
  std::string url;
  json::Value body;
  std::string api_key;
  RequestOptions options;
  CancellationToken token;
  Sender<AssistantEvent> events;
};

// Turns a request into the provider's JSON body; cannot fail.
using BuildBody = std::function<json::Value(const StreamRequest&)>;
// The provider's request task; it captures the provider's shared settings
// (HTTP client, catalog model, retry settings) by value.
using RequestTask = std::function<Task<void>(ProviderRequest)>;

// In order: creates the channel (capacity 64), builds the body, hands it to
// the hooks' on_payload (only when there are hooks), resolves the API key,
// starts the request task detached on the calling task's executor and gives
// the stream, before the task has run.
Task<AssistantEventStream> start_provider_stream(StreamRequest request, CancellationToken token,
                                                 std::string configured_key, BuildBody build_body,
                                                 std::string url, RequestTask request_task);

}  // namespace zelto::agent
