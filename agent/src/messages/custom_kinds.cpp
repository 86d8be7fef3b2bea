/*
 * Wraps compaction records and steering chat messages as CustomMessage values; compaction data is
 * written and read through the one field list in the header, so both directions agree on the keys.
 */
#include "agent/src/messages/custom_kinds.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace zelto::agent {

json::Value compaction_data_to_json(const CompactionData& data) { return json::to_value(data); }

Result<CompactionData> read_compaction_data(const json::Value& data) {
  return json::from_value<CompactionData>(data);
}

CustomMessage compaction_message(const CompactionData& data, const Clock& clock) {
  return CustomMessage{.kind = compaction_kind,
                       .data = compaction_data_to_json(data),
                       .timestamp = now_ms(clock)};
}

TimestampMs steering_timestamp_ms(double seconds) {
  const double ms = seconds * 1000.0;
  // Negated because NaN fails every comparison: `ms <= 0.0` would let it through to the cast.
  if (!(ms > 0.0)) return 0;  // negative, zero or NaN
  // 2^63 is the first double beyond the i64 range.
  if (ms >= 9223372036854775808.0) return std::numeric_limits<TimestampMs>::max();
  // Casting an out-of-range double is undefined, so both checks must come first; 1.2345 seconds
  // gives 1234.
  return static_cast<TimestampMs>(ms);
}

CustomMessage steering_message(json::Value chat_message, double created_at_seconds) {
  return CustomMessage{.kind = steering_kind,
                       .data = std::move(chat_message),
                       .timestamp = steering_timestamp_ms(created_at_seconds)};
}

}  // namespace zelto::agent
