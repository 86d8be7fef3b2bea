/*
 * Starts a model request whose headers come from a saved sign-in. The body is built and shown to
 * the payload hook first, then the token addresses are checked and the header lines fetched.
 * Whichever way that goes, the caller gets a stream over the channel's receiver, while a detached
 * task owns the sender: it either delivers one failure event or runs the model request.
 */
#include "agent/src/providers/signin/signin_stream.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/spawn.hpp"
#include "agent/src/providers/responses/responses_request.hpp"
#include "agent/src/providers/signin/token_address.hpp"
#include "agent/src/retry/provider_error.hpp"

namespace zelto::agent {
namespace {

Task<void> deliver_failure(Sender<AssistantEvent> events, AssistantEvent failure) {
  (void)co_await events.send(std::move(failure));
}

// Both references stay valid across the awaits because the caller awaits this directly and keeps
// the two objects in its own frame. The first refused address returns before steps.headers is
// called.
Task<Result<std::vector<http::HeaderLine>>> checked_headers(const SignInStream& steps, const CancellationToken& token) {
  for (const auto& address : steps.token_addresses) ZELTO_CO_TRY_STATUS(check_token_address(address));
  co_return co_await steps.headers(token);
}

}  // namespace

Task<AssistantEventStream> start_signed_in_stream(SignInStream steps, StreamRequest request, CancellationToken token) {
  auto ends = channel<AssistantEvent>(kProviderEventCapacity);
  json::Value body = steps.build_body(request);
  RequestOptions options = request.options;
  if (options.hooks) options.hooks->on_payload(body);
  const auto executor = co_await boost::asio::this_coro::executor;

  auto headers = co_await checked_headers(steps, token);
  if (!headers.ok()) {
    // Cancellation is tested first, so whatever failure was returned is reported as aborted once
    // the token has fired.
    AssistantEvent failure = token.is_cancelled()
                                 ? assistant_event::Error{StreamErrorReason::Aborted, SharedText(kRequestAbortedText)}
                                 : assistant_event::Error{StreamErrorReason::Error,
                                                          SharedText(steps.failure_prefix + headers.error().message())};
    // Moving the sender into the task means it is dropped after the single send, which ends the
    // stream behind that event.
    spawn_detached(executor, deliver_failure(std::move(ends.first), std::move(failure)));
    co_return event_stream_from_channel(std::move(ends.second));
  }
  ResponsesRequestSettings loop;
  loop.client = std::move(steps.client);
  loop.retry = kSignedInRetry;
  // The lines are captured once and copied out on each call, so a retry sends the same headers and
  // does not fetch tokens again.
  loop.headers = [lines = std::move(*headers)](std::string_view) { return lines; };
  loop.provider_id = std::move(steps.provider_id);
  loop.model = std::move(steps.model);
  ProviderRequest provider_request{std::move(steps.url), std::move(body),  std::string(),
                                   std::move(options),   std::move(token), std::move(ends.first)};
  spawn_detached(executor, send_responses_request(std::move(loop), std::move(provider_request)));
  co_return event_stream_from_channel(std::move(ends.second));
}

}  // namespace zelto::agent
