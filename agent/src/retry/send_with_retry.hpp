// The retry procedure of every provider request: repeats an attempt that got
// no response or a retryable status, waits a server-requested or jittered
// delay in between, stops at once when the abort token fires, and gives the
// first accepted response or the request's failure.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/http/http_response.hpp"
#include "agent/src/retry/provider_error.hpp"
#include "agent/src/retry/retry_delay.hpp"

namespace zelto::agent {

// Builds a fresh request and sends it; called once per attempt. An error is
// a transport failure whose message is told to the user, so it must hold no
// secret (no URL query or user-info, no header value).
using HttpAttempt = std::function<Task<Result<std::unique_ptr<http::HttpResponse>>>(CancellationToken abort)>;

// The accepted response (status 200-299, body not read yet) or the failure.
using SendOutcome = std::variant<std::unique_ptr<http::HttpResponse>, ProviderError>;

// A rejected response's body is read up to this size; the rest is dropped.
inline constexpr std::size_t kRejectedBodyLimit = 4 * 1024 * 1024;

inline constexpr std::string_view kRetryLogTarget = "zelto_agent::retry";

// Each retry logs "retrying provider request" (debug, target
// zelto_agent::retry) with the fields delay, retries_left (after this retry)
// and error. Waits run on the clock of the calling task. A rejected body is
// the server's text, which may echo what the request sent: it passes
// scrub_outside_text with `known_secrets` (the request's key) as soon as it is
// read, so neither the log nor the error shows them.
Task<SendOutcome> send_with_retry(HttpAttempt attempt, RequestRetrySettings settings, CancellationToken abort,
                                  std::vector<std::string> known_secrets = {});

}  // namespace zelto::agent
