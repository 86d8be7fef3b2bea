/*
 * Sorts failure texts by searching them against fixed pattern tables, each compiled once on first
 * use. The two overflow tables stay lists, while the retryable and usage-limit tables are joined
 * into one expression each. The retry test asks the overflow test first, which in turn lets its
 * exclusion table speak first. A finished reply can also be judged by its token counts when its
 * text settles nothing.
 */
#include "agent/src/retry/error_classification.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelto::agent {
namespace {

Regex compile_or_die(const std::string& pattern) {
  auto regex = Regex::compile(pattern);
  if (!regex.ok()) {
    std::fprintf(stderr, "fixed pattern %s does not compile: %s\n", pattern.c_str(),
                 regex.error().message().c_str());
    std::abort();
  }
  return std::move(regex).value();
}

bool any_matches(const std::vector<Regex>& patterns, std::string_view text) {
  for (const auto& pattern : patterns)
    if (pattern.search(text)) return true;
  return false;
}

}  // namespace

std::vector<Regex> compile_pattern_list(std::span<const std::string_view> patterns) {
  std::vector<Regex> compiled;
  compiled.reserve(patterns.size());
  for (const auto pattern : patterns) compiled.push_back(compile_or_die("(?i)" + std::string(pattern)));
  return compiled;
}

// An empty table would leave just "(?i)", which matches every text.
Regex compile_joined_patterns(std::span<const std::string_view> patterns) {
  std::string joined = "(?i)";
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) joined += '|';
    joined += patterns[i];
  }
  return compile_or_die(joined);
}

const std::vector<Regex>& context_overflow_patterns() {
  static const std::vector<Regex> compiled = compile_pattern_list(CONTEXT_OVERFLOW_PATTERNS);
  return compiled;
}

const std::vector<Regex>& not_overflow_patterns() {
  static const std::vector<Regex> compiled = compile_pattern_list(NOT_OVERFLOW_PATTERNS);
  return compiled;
}

const Regex& retryable_patterns() {
  static const Regex compiled = compile_joined_patterns(RETRYABLE_PATTERNS);
  return compiled;
}

const Regex& usage_limit_patterns() {
  static const Regex compiled = compile_joined_patterns(USAGE_LIMIT_PATTERNS);
  return compiled;
}

bool is_retryable_error(std::string_view error_text) {
  // An overflow text may hold a number such as 500; asking again cannot
  // help it, compacting can.
  if (is_context_overflow_text(error_text)) return false;
  // "429 insufficient_quota" matches this table and the retryable one; the order makes the limit
  // win.
  if (usage_limit_patterns().search(error_text)) return false;
  return retryable_patterns().search(error_text);
}

bool is_context_overflow_text(std::string_view error_text) {
  // "Too many requests: token limit exceeded" matches both tables and is treated as throttling, so
  // it stays retryable.
  if (any_matches(not_overflow_patterns(), error_text)) return false;
  return any_matches(context_overflow_patterns(), error_text);
}

bool is_context_overflow(const AssistantMessage& message, std::optional<std::uint64_t> context_window) {
  if (message.stop_reason == StopReason::Error && message.error_message &&
      is_context_overflow_text(*message.error_message))
    return true;
  // A window of 0 counts as unknown; otherwise a reply with any usage would exceed it.
  if (!context_window || *context_window == 0) return false;
  const std::uint64_t window = *context_window;
  const std::uint64_t input = message.usage.input;
  // Cached input is added only up to the room left above `input`, so the sum stops at UINT64_MAX
  // and cannot wrap to a small number.
  const std::uint64_t used = input + std::min(message.usage.cache_read, UINT64_MAX - input);
  if (message.stop_reason == StopReason::Stop) return used > window;
  // With a window of 200000, 199000 tokens used and no output counts as an overflow; a single
  // output token makes it an ordinary length stop.
  if (message.stop_reason == StopReason::Length)
    return message.usage.output == 0 && static_cast<double>(used) >= 0.99 * static_cast<double>(window);
  return false;
}

}  // namespace zelto::agent
