#include "agent/src/messages/custom_kinds.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace zelto::agent {

namespace {

constexpr std::string_view summary_key = "summary";
constexpr std::string_view tokens_before_key = "tokens_before";

}  // namespace

json::Value compaction_data_to_json(const CompactionData& data) {
  return json::Object{{std::string(summary_key), json::Value(data.summary)},
                      {std::string(tokens_before_key), json::Value(data.tokens_before)}};
}

std::optional<CompactionData> read_compaction_data(const json::Value& data) {
  const json::Value* summary = data.find(summary_key);
  const json::Value* tokens_before = data.find(tokens_before_key);
  if (!summary || !summary->is_string() || !tokens_before) return std::nullopt;
  const std::optional<std::uint64_t> count = tokens_before->as_u64();
  if (!count) return std::nullopt;
  return CompactionData{summary->as_string(), *count};
}

CustomMessage compaction_message(const CompactionData& data) {
  return CustomMessage{.kind = compaction_kind,
                       .data = compaction_data_to_json(data),
                       .timestamp = now_ms()};
}

TimestampMs steering_timestamp_ms(double seconds) {
  const double ms = seconds * 1000.0;
  if (!(ms > 0.0)) return 0;  // negative, zero or NaN
  // 2^63 is the first double beyond the i64 range.
  if (ms >= 9223372036854775808.0) return std::numeric_limits<TimestampMs>::max();
  return static_cast<TimestampMs>(ms);
}

CustomMessage steering_message(json::Value chat_message, double created_at_seconds) {
  return CustomMessage{.kind = steering_kind,
                       .data = std::move(chat_message),
                       .timestamp = steering_timestamp_ms(created_at_seconds)};
}

}  // namespace zelto::agent
