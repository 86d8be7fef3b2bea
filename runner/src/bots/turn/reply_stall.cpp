/*
 * Reads an optional override of the reply stall limit, which can shorten the limit but not extend
 * it.
 */
#include "runner/src/bots/turn/reply_stall.hpp"

#include <charconv>
#include <optional>
#include <string>

#include "agent/src/messages/reply_bounds.hpp"

namespace zelto::turn {

std::chrono::seconds turn_reply_stall_limit(const app::App& app) {
  const std::optional<std::string> value = app::variable(app, "ZELTO_REPLY_STALL_SECONDS");
  if (!value) return agent::kReplyStallLimit;
  long long seconds = 0;
  const char* end = value->data() + value->size();
  const auto [stop, error] = std::from_chars(value->data(), end, seconds);
  // `stop != end` refuses trailing characters, so "30s" falls back to the limit instead of
  // becoming 30. An empty value fails with a parse error.
  if (error != std::errc() || stop != end || seconds < 1 || seconds > agent::kReplyStallLimit.count()) {
    return agent::kReplyStallLimit;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace zelto::turn
