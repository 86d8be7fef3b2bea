/*
 * Runs the shared start of a provider request and returns the stream while the request task works
 * detached. The task receives the channel's only sender, so the stream ends when the task lets go
 * of it.
 */
#include "agent/src/request/provider_stream.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/spawn.hpp"

namespace zelto::agent {
namespace {

// Owns the task function for as long as its coroutine runs: a lambda
// coroutine reads its captures through the lambda object.
Task<void> run_request_task(RequestTask task, ProviderRequest request) { co_await task(std::move(request)); }

}  // namespace

Task<AssistantEventStream> start_provider_stream(StreamRequest request, CancellationToken token,
                                                 std::string configured_key, BuildBody build_body,
                                                 std::string url, RequestTask request_task) {
  auto ends = channel<AssistantEvent>(kProviderEventCapacity);
  // The body must exist before on_payload runs, because the hook edits it in place and that edited
  // value is what the task receives.
  json::Value body = build_body(request);
  RequestOptions options = request.options;
  if (options.hooks) options.hooks->on_payload(body);
  // Passes a copy of the options, so the original can still be moved into the request below.
  std::string api_key = co_await resolve_api_key(options, std::move(configured_key));
  const auto executor = co_await boost::asio::this_coro::executor;
  spawn_detached(executor, run_request_task(std::move(request_task),
                                            ProviderRequest{std::move(url), std::move(body), std::move(api_key),
                                                            std::move(options), std::move(token), std::move(ends.first)}));
  co_return event_stream_from_channel(std::move(ends.second));
}

}  // namespace zelto::agent
