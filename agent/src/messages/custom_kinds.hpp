// The custom message kinds that live in an agent's conversation: the record
// of a compaction and a steering message that carries a chat message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

inline constexpr std::string_view compaction_kind = "compaction";
inline constexpr std::string_view steering_kind = "zelto_steering";

// The data of a "compaction" message.
struct CompactionData {
  std::string summary;
  std::uint64_t tokens_before = 0;  // the token count before compaction
  friend bool operator==(const CompactionData&, const CompactionData&) = default;
};

}  // namespace zelto::agent

namespace zelto::json {
template <>
inline constexpr auto fields<agent::CompactionData> =
    record("CompactionData", field("summary", &agent::CompactionData::summary),
           field("tokens_before", &agent::CompactionData::tokens_before));
}  // namespace zelto::json

namespace zelto::agent {

// {"summary": text, "tokens_before": unsigned integer}
json::Value compaction_data_to_json(const CompactionData& data);
Result<CompactionData> read_compaction_data(const json::Value& data);

// A "compaction" message made now.
CustomMessage compaction_message(const CompactionData& data, const Clock& clock);

// Fractional seconds since the epoch times 1000, truncated and saturated
// into i64; a negative value or NaN gives 0.
TimestampMs steering_timestamp_ms(double seconds);

// A "zelto_steering" message: `chat_message` as its data, stamped with the
// chat message's time (fractional seconds).
CustomMessage steering_message(json::Value chat_message, double created_at_seconds);

}  // namespace zelto::agent
