// A chat's running account of tokens and cost on this Runner, and the one
// rule that adds a turn to it. Never synced: each Device keeps its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::chat {

struct ChatUsage {
  // The context size at the latest turn; replaced at each turn.
  std::uint64_t context_tokens = 0;
  // The context window of the latest turn's model; replaced at each turn.
  std::uint64_t context_window = 0;
  // Running totals. `input_tokens` counts every prompt token: input,
  // cache-read and cache-write; cache reads are also in `cache_read_tokens`.
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  double cost_usd = 0;  // US dollars, always finite
  std::uint64_t turns = 0;
  // The latest turn's model id; replaced at each turn.
  std::string model;
  // Seconds since the Unix epoch with a fraction; 0 for a clock before 1970.
  double updated_at = 0;

  friend bool operator==(const ChatUsage&, const ChatUsage&) = default;
};

}  // namespace zelto::chat

namespace zelto::json {
// All nine are required on reading and always written.
template <>
inline constexpr auto fields<chat::ChatUsage> = record("ChatUsage",
    field("context_tokens", &chat::ChatUsage::context_tokens),
    field("context_window", &chat::ChatUsage::context_window),
    field("input_tokens", &chat::ChatUsage::input_tokens),
    field("output_tokens", &chat::ChatUsage::output_tokens),
    field("cache_read_tokens", &chat::ChatUsage::cache_read_tokens),
    field("cost_usd", &chat::ChatUsage::cost_usd),
    field("turns", &chat::ChatUsage::turns),
    field("model", &chat::ChatUsage::model),
    field("updated_at", &chat::ChatUsage::updated_at));
}  // namespace zelto::json

namespace zelto::chat {

// One turn's usage as the model reported it: token counts and the total
// cost in US dollars.
struct TurnUsage {
  std::uint64_t input = 0;  // prompt tokens not read from the cache
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t total_tokens = 0;  // 0 when the model reported no total
  double total_cost = 0;
};

// Whether a turn counts at all: a turn whose total and four counts are all
// 0 is not recorded.
bool has_tokens(const TurnUsage& turn);

// a + b, or the largest u64 when the sum does not fit: a count that stops
// growing is wrong by less than one that wraps to a small number.
constexpr std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return b > most - a ? most : a + b;
}

// Adds one turn to `usage`, creating it (zeros, model "") when absent:
// `context_tokens` becomes the turn's total, or the sum of its four counts
// when the total is 0; window and model are replaced; the totals grow, each
// saturating; `turns` grows by 1 and `updated_at` becomes `now`. A cost
// that is not finite, or would make the total not finite, adds nothing, so
// the chat's stored row stays readable. Returns the updated usage.
const ChatUsage& record_turn_usage(std::optional<ChatUsage>& usage, const TurnUsage& turn,
                                   std::uint64_t context_window, std::string_view model_id, double now);

// The member's place in declaration order (0 to 8), nullopt for a name the
// reader skips.
constexpr std::optional<std::size_t> match_chat_usage_field(std::string_view name) {
  return json::match_field<ChatUsage>(name);
}

// Compact text, all nine members in declaration order.
void write_chat_usage_json(std::string& out, const ChatUsage& usage);
json::Value write_chat_usage_value(const ChatUsage& usage);
// An object, or an array of exactly nine elements.
Result<ChatUsage> read_chat_usage_json(std::string_view text);

}  // namespace zelto::chat
