/*
 * Sends a request again and again until a response is accepted, the failure is final or the abort
 * token fires. The attempt, the reading of a rejected body and the wait each race against the
 * token, so an abort ends whichever is running. A pass of the loop either returns or leaves an
 * error for the log and a delay to wait out. Body text is scrubbed before it goes into either the
 * log or the returned error.
 */
#include "agent/src/retry/send_with_retry.hpp"

#include <algorithm>
#include <chrono>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/log.hpp"
#include "base/src/text/known_secrets.hpp"

namespace zelto::agent {
namespace {

SendOutcome aborted() { return ProviderError{ProviderError::Aborted{}}; }

// The body of a rejected response, cut at kRejectedBodyLimit while reading;
// a body that cannot be read counts as empty.
Task<std::string> read_rejected_body(http::HttpResponse& response, CancellationToken abort) {
  std::string body;
  while (body.size() < kRejectedBodyLimit) {
    auto chunk = co_await response.read_chunk(abort);
    if (!chunk.ok()) co_return std::string();
    if (!*chunk) break;
    body += **chunk;
  }
  // The size is checked only between reads, so the last chunk may overshoot the limit.
  if (body.size() > kRejectedBodyLimit) body.resize(kRejectedBodyLimit);
  co_return body;
}

// A server may ask for more than a timer can hold; a century is forever.
Clock::Duration timer_duration(RetryDelay delay) {
  // Without the clamp, a saturated delay of 2^64 - 1 could turn negative in the signed
  // milliseconds count.
  constexpr std::uint64_t kLongestMs = 100ull * 365 * 24 * 3600 * 1000;
  return std::chrono::milliseconds(std::min(delay.count(), kLongestMs));
}

}  // namespace

Task<SendOutcome> send_with_retry(HttpAttempt attempt, RequestRetrySettings settings, CancellationToken abort,
                                  std::vector<std::string> known_secrets) {
  std::uint32_t retries_left = settings.max_retries;
  for (;;) {
    // Checked before the attempt is built, so a token that has already fired sends nothing.
    if (abort.is_cancelled()) co_return aborted();
    auto sent = co_await race(attempt(abort), abort.cancelled_as_branch());
    if (sent.index() != 0) co_return aborted();
    auto response = std::get<0>(std::move(sent));
    // Counts from 0: with max_retries = 2 the passes see 0, 1 and 2, which selects the back-off
    // step.
    const auto retries_made = static_cast<std::int32_t>(settings.max_retries - retries_left);

    ProviderError error;
    RetryDelay delay{0};
    if (!response.ok()) {
      ProviderError::Transport failure{response.error().message()};
      if (retries_left == 0) co_return ProviderError{std::move(failure)};
      error.kind = std::move(failure);
      delay = backoff_delay(retries_made);
    } else {
      std::unique_ptr<http::HttpResponse> accepted_or_not = std::move(*response);
      // `head` refers into the response, which must therefore stay alive until the status has been
      // copied into the error.
      const http::ResponseHead& head = accepted_or_not->head();
      if (head.status >= 200 && head.status <= 299) co_return std::move(accepted_or_not);
      const bool retry = retries_left > 0 && should_retry_response(head);
      // The zero delay is only a filler for the final case, which returns before `decision` is
      // looked at.
      Result<RetryDelay> decision = retry ? retry_after_delay(head, retries_made, settings.max_delay_ms)
                                          : Result<RetryDelay>(RetryDelay{0});
      // A stalled error body must not outlive the user's abort.
      auto read = co_await race(read_rejected_body(*accepted_or_not, abort), abort.cancelled_as_branch());
      if (read.index() != 0) co_return aborted();
      std::string body = text::scrub_outside_text(std::get<0>(read), known_secrets);
      if (!retry) co_return ProviderError{ProviderError::Http{head.status, std::move(body)}};
      // A refused delay ends the request even with retries left, and the server's own message
      // follows the refusal: "Server requested 120s retry delay (max: 60s). Slow down".
      if (!decision.ok())
        co_return ProviderError{ProviderError::Http{
            head.status, decision.error().message() + ". " + extract_error_message(body)}};
      error.kind = ProviderError::Http{head.status, std::move(body)};
      delay = *decision;
    }

    // Cannot wrap below 0, as both branches above return when no retry is left.
    --retries_left;
    ZELTO_LOG_DEBUG(kRetryLogTarget, "retrying provider request", {"delay", format_delay(delay)},
                    {"retries_left", retries_left}, {"error", describe_provider_error(error)});
    auto waited = co_await race(sleep_for_as_branch(timer_duration(delay)), abort.cancelled_as_branch());
    if (waited.index() != 0) co_return aborted();
  }
}

}  // namespace zelto::agent
