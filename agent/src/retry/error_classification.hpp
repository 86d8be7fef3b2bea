// How a failed reply's error text is classified: worth asking again, a usage
// limit, or a sign that the model's context window was exceeded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "agent/src/messages/agent_message.hpp"
#include "base/src/text/regex.hpp"

namespace zelto::agent {

// The fixed pattern tables, exactly as stored. Every pattern is compiled with
// the prefix "(?i)" and matched anywhere in the text unless it starts with
// "^". Digits match inside longer numbers: "429" matches "14290".
inline constexpr std::array<std::string_view, 25> CONTEXT_OVERFLOW_PATTERNS{
    "prompt is too long",
    "request_too_large",
    "input is too long for requested model",
    "exceeds the context window",
    R"(exceeds (?:the )?(?:model'?s )?maximum context length(?: of [\d,]+ tokens?|\s*\([\d,]+\)))",
    "input token count.*exceeds the maximum",
    R"(maximum prompt length is \d+)",
    "reduce the length of the messages",
    R"(maximum context length is \d+ tokens)",
    R"(exceeds (?:the )?maximum allowed input length of [\d,]+ tokens?)",
    R"(input \(\d+ tokens\) is longer than the model'?s context length \(\d+ tokens\))",
    R"(exceeds the limit of \d+)",
    "exceeds the available context size",
    "greater than the context length",
    "context window exceeds limit",
    "exceeded model token limit",
    R"(too large for model with \d+ maximum context length)",
    R"(prompt has [\d,]+ tokens?, but the configured context size is [\d,]+ tokens?)",
    "model_context_window_exceeded",
    "prompt too long; exceeded (?:max )?context length",
    "range of input length should be",
    "context[_ ]length[_ ]exceeded",
    "too many tokens",
    "token limit exceeded",
    R"(^4(?:00|13)\s*(?:status code)?\s*\(no body\))",
};

// Throttling texts that rule out the overflow patterns.
inline constexpr std::array<std::string_view, 3> NOT_OVERFLOW_PATTERNS{
    "^(Throttling error|Service unavailable):",
    "rate limit",
    "too many requests",
};

// Joined with "|" into one expression.
inline constexpr std::array<std::string_view, 41> RETRYABLE_PATTERNS{
    "overloaded",
    "rate.?limit",
    "too many requests",
    "429",
    "500",
    "502",
    "503",
    "504",
    "524",
    "service.?unavailable",
    "server.?error",
    "internal.?error",
    "provider.?returned.?error",
    "exceeded request buffer limit while retrying upstream",
    "network.?error",
    "connection.?error",
    "connection.?refused",
    "connection.?lost",
    "other side closed",
    "fetch failed",
    "getaddrinfo",
    "ENOTFOUND",
    "EAI_AGAIN",
    "upstream.?connect",
    "reset before headers",
    "socket hang up",
    "socket connection was closed",
    "timed? out",
    "timeout",
    "terminated",
    "websocket.?closed",
    "websocket.?error",
    "ended without",
    "stream ended before message_stop",
    "stream ended before a terminal response event",
    "http2 request did not get a response",
    "retry delay",
    "you can retry your request",
    "try your request again",
    "please retry your request",
    "ResourceExhausted",
};

// Joined with "|" into one expression; a match is never retried.
inline constexpr std::array<std::string_view, 8> USAGE_LIMIT_PATTERNS{
    "GoUsageLimitError",
    "FreeUsageLimitError",
    "Monthly usage limit reached",
    "available balance",
    "insufficient_quota",
    "out of budget",
    "quota exceeded",
    "billing",
};

// Compiles each pattern of a table separately, in table order, each with the
// prefix "(?i)". The fixed tables always compile; one that did not would be a
// programming error and stops the process.
std::vector<Regex> compile_pattern_list(std::span<const std::string_view> patterns);

// Joins a table's patterns with "|" and compiles "(?i)" followed by the
// joined text, so that classifying a text is a single search.
Regex compile_joined_patterns(std::span<const std::string_view> patterns);

// The compiled tables, built once per process on first use (concurrent first
// users wait for that one build) and shared read-only afterwards.
const std::vector<Regex>& context_overflow_patterns();
const std::vector<Regex>& not_overflow_patterns();
const Regex& retryable_patterns();
const Regex& usage_limit_patterns();

// Whether a reply that failed with `error_text` may be asked for again: never
// for a context overflow or a usage limit (tested first, so a number such as
// 500 in their text does not count), otherwise when a retryable pattern
// matches.
bool is_retryable_error(std::string_view error_text);

// Whether the text of a failed reply says the context window was exceeded (a
// throttling text never does).
bool is_context_overflow_text(std::string_view error_text);

// Whether a finished reply shows that the model's context window was
// exceeded: an Error reply whose text says so, or, with a known window, a
// reply that used more than it (Stop) or produced nothing at 99% of it
// (Length).
bool is_context_overflow(const AssistantMessage& message, std::optional<std::uint64_t> context_window);

}  // namespace zelto::agent
