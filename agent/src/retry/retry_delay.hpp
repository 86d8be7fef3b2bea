// Request-level retries: which rejected responses are tried again, and how
// long to wait first (a delay the server asks for, or a jittered back-off).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/http/response_head.hpp"

namespace zelto::agent {

// Whole milliseconds; a server may ask for more than a signed count holds.
using RetryDelay = std::chrono::duration<std::uint64_t, std::milli>;

// What a provider hands to send_with_retry: the retries after the first
// attempt, and the cap on a server-requested delay (0 = no cap).
struct RequestRetrySettings {
  std::uint32_t max_retries = 2;
  std::uint64_t max_delay_ms = 60000;

  friend bool operator==(const RequestRetrySettings&, const RequestRetrySettings&) = default;
};

// "x-should-retry" decides when it says exactly "true" or "false"; otherwise
// 408, 409, 429 and 500-599 retry.
bool should_retry_response(const http::ResponseHead& response);

// The wait before retry number `attempt` + 1 (`attempt` = retries already
// made): "retry-after-ms", else "retry-after" (seconds), else the back-off.
// A server delay above a non-zero cap is refused with the text
// "Server requested {}s retry delay (max: {}s)".
Result<RetryDelay> retry_after_delay(const http::ResponseHead& response, std::int32_t attempt,
                                     std::uint64_t max_delay_ms);

// min(0.5 × 2^attempt, 8) s × (1 − 0.25 × u), u uniform in [0, 1) from the
// calling thread's generator: 375-500 ms, 750-1000 ms, … 6000-8000 ms.
RetryDelay backoff_delay(std::int32_t attempt);
// The same with a given u.
RetryDelay backoff_delay(std::int32_t attempt, double u);

// A retry header's number: trimmed, optional sign, digits with an optional
// fraction (".5", "5."), optional exponent; "inf", "infinity" and "nan" in
// any case. nullopt for anything else (an HTTP date, for instance).
std::optional<double> parse_header_number(std::string_view value);

// A delay as a log field: "0ms", "750ms", "1.5s", "61s".
std::string format_delay(RetryDelay delay);

}  // namespace zelto::agent
