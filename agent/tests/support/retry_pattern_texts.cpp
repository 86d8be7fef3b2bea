/*
 * Builds the table that ties each sample error text to one pattern, named by its table and its
 * position there. Four small helpers fill in the table and its printable name, so a row below
 * states just the index and the text. The rows run through the overflow, not overflow, retryable
 * and usage limit tables in turn, each counted from 0. A test can then match table[index] against
 * the text and name the table when it fails.
 */
#include "agent/tests/support/retry_pattern_texts.hpp"

#include "agent/src/retry/error_classification.hpp"

namespace zelto::testing {

using agent::CONTEXT_OVERFLOW_PATTERNS;
using agent::NOT_OVERFLOW_PATTERNS;
using agent::RETRYABLE_PATTERNS;
using agent::USAGE_LIMIT_PATTERNS;

// The cases hold views, not copies: the texts are string literals and stay valid after the vector
// is gone, while the spans point into the pattern tables themselves.
std::vector<PatternCase> pattern_cases() {
  // The index is the pattern's place in its table, so inserting or removing a pattern shifts the
  // rows after it: a new one at 5 in the retryable table turns the present rows 5 to 40 into 6 to
  // 41.
  const auto overflow = [](std::size_t i, std::string_view t) {
    return PatternCase{CONTEXT_OVERFLOW_PATTERNS, "overflow", i, t};
  };
  // For example, throttle(1, "Rate limit reached") becomes a case for entry 1 of
  // NOT_OVERFLOW_PATTERNS, reported as "not overflow".
  const auto throttle = [](std::size_t i, std::string_view t) {
    return PatternCase{NOT_OVERFLOW_PATTERNS, "not overflow", i, t};
  };
  // Nearly the same words can stand in two tables: "too many requests" is row 2 here and, in
  // capitals, row 2 of the not overflow table. The text alone therefore doesn't identify a case.
  const auto retry = [](std::size_t i, std::string_view t) {
    return PatternCase{RETRYABLE_PATTERNS, "retryable", i, t};
  };
  // The last table in the list; its rows use the same zero-based index.
  const auto usage = [](std::size_t i, std::string_view t) {
    return PatternCase{USAGE_LIMIT_PATTERNS, "usage limit", i, t};
  };
  // There are 25 overflow, 3 not overflow, 41 retryable and 8 usage limit rows, 77 in all, so a
  // pattern appended to a table takes index 25, 3, 41 or 8. A row ties its text to its own pattern
  // and says nothing about whether other patterns match it too. Letter case and separators vary on
  // purpose of coverage across rows, as in "rate-limit", "Service_Unavailable" and "server error".
  return {
      overflow(0, "Prompt is too long: 210000 tokens"),
      overflow(1, "request_too_large"),
      overflow(2, "input is too long for requested model"),
      overflow(3, "the request exceeds the context window"),
      overflow(4, "input exceeds the model's maximum context length of 128,000 tokens"),
      overflow(5, "Input token count (300000) exceeds the maximum number of tokens allowed"),
      overflow(6, "maximum prompt length is 131072"),
      overflow(7, "Please reduce the length of the messages or completion."),
      overflow(8, "This model's maximum context length is 128000 tokens."),
      overflow(9, "prompt exceeds maximum allowed input length of 32,768 tokens"),
      overflow(10, "input (140000 tokens) is longer than the models context length (131072 tokens)"),
      overflow(11, "the prompt exceeds the limit of 200000"),
      overflow(12, "the request exceeds the available context size"),
      overflow(13, "input length is greater than the context length"),
      overflow(14, "context window exceeds limit"),
      overflow(15, "exceeded model token limit"),
      overflow(16, "prompt too large for model with 8192 maximum context length"),
      overflow(17, "prompt has 140,000 tokens, but the configured context size is 131,072 tokens"),
      overflow(18, "model_context_window_exceeded"),
      overflow(19, "prompt too long; exceeded max context length by 100 tokens"),
      overflow(20, "Range of input length should be [1, 30720]"),
      overflow(21, "context length_exceeded"),
      overflow(22, "too many tokens in the request"),
      overflow(23, "token limit exceeded"),
      overflow(24, "400 status code (no body)"),
      throttle(0, "Throttling error: slow down"),
      throttle(1, "Rate limit reached"),
      throttle(2, "Too Many Requests"),
      retry(0, "Overloaded"),
      retry(1, "rate-limit"),
      retry(2, "too many requests"),
      retry(3, "429"),
      retry(4, "500"),
      retry(5, "502"),
      retry(6, "503"),
      retry(7, "504"),
      retry(8, "524"),
      retry(9, "Service_Unavailable"),
      retry(10, "server error"),
      retry(11, "InternalError"),
      retry(12, "Provider returned error"),
      retry(13, "exceeded request buffer limit while retrying upstream"),
      retry(14, "network error"),
      retry(15, "connection-error"),
      retry(16, "Connection refused"),
      retry(17, "connection lost"),
      retry(18, "other side closed"),
      retry(19, "fetch failed"),
      retry(20, "getaddrinfo"),
      retry(21, "enotfound"),
      retry(22, "EAI_AGAIN"),
      retry(23, "upstream connect"),
      retry(24, "reset before headers"),
      retry(25, "socket hang up"),
      retry(26, "socket connection was closed"),
      retry(27, "time out"),
      retry(28, "Timeout"),
      retry(29, "terminated"),
      retry(30, "WebSocket closed"),
      retry(31, "websocket_error"),
      retry(32, "ended without"),
      retry(33, "stream ended before message_stop"),
      retry(34, "stream ended before a terminal response event"),
      retry(35, "http2 request did not get a response"),
      retry(36, "retry delay"),
      retry(37, "you can retry your request"),
      retry(38, "try your request again"),
      retry(39, "please retry your request"),
      retry(40, "resourceexhausted"),
      usage(0, "GoUsageLimitError"),
      usage(1, "FreeUsageLimitError"),
      usage(2, "Monthly usage limit reached"),
      usage(3, "available balance"),
      usage(4, "insufficient_quota"),
      usage(5, "out of budget"),
      usage(6, "quota exceeded"),
      usage(7, "billing"),
  };
}

}  // namespace zelto::testing
