// The compaction message: the custom message of kind "compaction" that heads
// a compacted conversation and carries its summary, and the user message a
// model receives in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/src/base/async/clock.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// What stands before the summary in the user message a model receives.
inline constexpr std::string_view kCompactionPreface =
    "The conversation before this point was compacted into the summary below. Continue from it as if you had "
    "lived through it.\n\n";

// Data {"summary": summary, "tokens_before": tokens_before}, stamped now in
// milliseconds (code on an executor passes clock_of() of it).
CustomMessage compaction_summary_message(std::string_view summary, std::uint64_t tokens_before,
                                         const Clock& clock = system_clock());

// Whether a list opens with a compaction message, and its summary.
struct LeadingCompaction {
  bool opens_with_compaction = false;
  // Absent when the message's `summary` is missing or not a JSON string.
  std::optional<std::string> summary;

  friend bool operator==(const LeadingCompaction&, const LeadingCompaction&) = default;
};

// Looks at the first message only: a custom message whose kind is exactly
// "compaction". An empty list does not open with one.
LeadingCompaction compaction_summary_of(std::span<const AgentMessage> messages);

// The user message of one text part, the preface followed by the data's
// `summary` (empty when missing or not a string), with the compaction
// message's timestamp.
UserMessage compaction_summary_for_model(const json::Value& data, TimestampMs timestamp);

}  // namespace zelto::agent
