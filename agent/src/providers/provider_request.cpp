#include "agent/src/providers/provider_request.hpp"

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/known_secrets.hpp"
#include "agent/src/providers/request_body.hpp"
#include "agent/src/request/apply_request_options.hpp"
#include "agent/src/retry/send_with_retry.hpp"

namespace zelto::agent {
namespace {

Task<Result<std::unique_ptr<http::HttpResponse>>> send_attempt(const ProviderRequestSettings& settings,
                                                               const ProviderRequest& request,
                                                               CancellationToken abort) {
  http::HttpRequest http;
  http.method = "POST";
  http.url = request.url;
  http.headers = settings.headers(request.api_key);
  apply_request_options(http, request.options);
  http.add_header("Content-Type", "application/json");
  http.body = write_request_body(request.body);
  co_return co_await settings.client->send(std::move(http), std::move(abort));
}

AssistantEvent error_event(std::string text, bool aborted) {
  return assistant_event::Error{aborted ? StreamErrorReason::Aborted : StreamErrorReason::Error, SharedText(text)};
}

// What the request sends that a server may echo back: the key, and the
// credential of every header that carries one (with and without its
// scheme, since "Bearer {token}" is often echoed as the token alone).
std::vector<std::string> request_secrets(const ProviderRequestSettings& settings, const ProviderRequest& request) {
  std::vector<std::string> secrets{request.api_key};
  for (const http::HeaderLine& line : settings.headers(request.api_key)) {
    const bool credential = text::equal_ignoring_ascii_case(line.name, "authorization") ||
                            text::equal_ignoring_ascii_case(line.name, "x-api-key") ||
                            text::equal_ignoring_ascii_case(line.name, "api-key");
    if (!credential) continue;
    secrets.push_back(line.value);
    if (const std::size_t space = line.value.find(' '); space != std::string::npos)
      secrets.push_back(line.value.substr(space + 1));
  }
  return secrets;
}

// The error a stream ends with may carry the provider's own words (an
// error event, a read failure): they pass the scrubber, the request's
// secrets included, before anyone sees them.
AssistantEvent outside_error_event(std::string_view text, const std::vector<std::string>& secrets) {
  return error_event(text::scrub_outside_text(text, secrets), false);
}

AssistantEvent aborted_event() { return error_event(std::string(kRequestAbortedText), true); }

// Delivers in order; false when the abort token fired first. A consumer
// that is gone is not an error.
Task<bool> deliver(const Sender<AssistantEvent>& events, std::vector<AssistantEvent>& batch, const CancellationToken& token) {
  for (auto& event : batch) {
    if (token.is_cancelled()) {
      batch.clear();
      co_return false;
    }
    // A reader keeping up leaves room: no wait, so no race to set up.
    if (events.try_send(event)) continue;
    auto sent = co_await race(events.send(std::move(event)), token.cancelled_as_branch());
    if (sent.index() != 0) {
      batch.clear();
      co_return false;
    }
  }
  batch.clear();
  co_return true;
}

Task<void> deliver_last(const Sender<AssistantEvent>& events, AssistantEvent event) {
  (void)co_await events.send(std::move(event));
}

// After the last event the body usually holds only its ending; reading it
// keeps the connection for the next request, where dropping the response
// early would cut it. A server that lingers or keeps sending is cut.
Task<void> read_rest_of_body(http::HttpResponse& response, const CancellationToken& token) {
  constexpr std::size_t kMostBytes = 64 * 1024;
  constexpr auto kMostTime = std::chrono::seconds(1);
  Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  const Clock::TimePoint until = clock.now() + std::chrono::duration_cast<Clock::Duration>(kMostTime);
  std::size_t read_so_far = 0;
  while (read_so_far <= kMostBytes) {
    auto read = co_await race(response.read_chunk(token), clock.sleep_until_as_branch(until));
    if (read.index() != 0) co_return;
    auto chunk = std::get<0>(std::move(read));
    if (!chunk.ok() || !*chunk) co_return;
    read_so_far += (*chunk)->size();
  }
}

}  // namespace

Task<void> run_provider_request(ProviderRequestSettings settings, ProviderRequest request) {
  const CancellationToken token = request.token;
  HttpAttempt attempt = [&settings, &request](CancellationToken abort) {
    return send_attempt(settings, request, std::move(abort));
  };
  const std::vector<std::string> secrets = request_secrets(settings, request);
  SendOutcome outcome = co_await send_with_retry(std::move(attempt), settings.retry, token, secrets);
  if (auto* failure = std::get_if<ProviderError>(&outcome)) {
    // The body was scrubbed as it was read; the message taken out of its
    // JSON is scrubbed again, since escapes hid its shapes in the raw text.
    co_await deliver_last(request.events, error_event(text::scrub_outside_text(describe_provider_error(*failure), secrets),
                                                      failure->is_aborted()));
    co_return;
  }
  std::unique_ptr<http::HttpResponse> response = std::get<0>(std::move(outcome));
  if (request.options.hooks) request.options.hooks->on_response(response->head().status, response->head().headers);

  std::vector<AssistantEvent> batch;
  batch.push_back(assistant_event::Start{});
  if (!co_await deliver(request.events, batch, token)) co_return co_await deliver_last(request.events, aborted_event());

  sse::SseReader reader;
  std::unique_ptr<StreamParser> parser = settings.new_parser();
  for (;;) {
    auto read = co_await race(response->read_chunk(token), token.cancelled_as_branch());
    if (read.index() != 0 || token.is_cancelled()) co_return co_await deliver_last(request.events, aborted_event());
    auto chunk = std::get<0>(std::move(read));
    if (!chunk.ok()) {
      std::string text(kStreamFailedPrefix);
      text += chunk.error().message();
      co_return co_await deliver_last(request.events, outside_error_event(text, secrets));
    }
    if (!*chunk) break;
    bool stopped = false;
    for (const auto& event : reader.push(**chunk)) {
      ParseStep step = parser->on_event(event, batch);
      if (!co_await deliver(request.events, batch, token))
        co_return co_await deliver_last(request.events, aborted_event());
      if (step.kind == ParseStep::Kind::fail)
        co_return co_await deliver_last(request.events, outside_error_event(step.error, secrets));
      if (step.kind == ParseStep::Kind::stop) {
        stopped = true;
        break;
      }
    }
    if (stopped) break;
    if (reader.overflowed())
      co_return co_await deliver_last(request.events, error_event(std::string(kEventTooLargeText), false));
  }
  parser->finish(batch);
  if (!co_await deliver(request.events, batch, token)) co_return co_await deliver_last(request.events, aborted_event());
  // The reply is whole: its reader must not wait for the body's ending.
  { auto done = std::move(request.events); }
  co_await read_rest_of_body(*response, token);
}

}  // namespace zelto::agent
