/*
 * Builds the compaction message, recognizes it at the head of a list and turns it into text for a
 * model. Both readers fetch the summary through summary_member, so they agree on when it counts as
 * absent.
 */
#include "agent/src/compaction/compaction_message.hpp"

#include "agent/src/messages/custom_kinds.hpp"

namespace zelto::agent {

namespace {

// The pointer leads into `data` and is valid only as long as that value is; both callers copy the
// string at once.
const std::string* summary_member(const json::Value& data) {
  const json::Value* summary = data.find("summary");
  return summary && summary->is_string() ? &summary->as_string() : nullptr;
}

}  // namespace

CustomMessage compaction_summary_message(std::string_view summary, std::uint64_t tokens_before,
                                         const Clock& clock) {
  return compaction_message(CompactionData{.summary = std::string(summary), .tokens_before = tokens_before}, clock);
}

LeadingCompaction compaction_summary_of(std::span<const AgentMessage> messages) {
  if (messages.empty()) return {};
  const auto* custom = std::get_if<CustomMessage>(&messages.front());
  if (!custom || custom->kind != compaction_kind) return {};
  // A compaction message without a readable summary still counts as one, so callers skip it.
  LeadingCompaction leading{.opens_with_compaction = true};
  if (const std::string* summary = summary_member(custom->data)) leading.summary = *summary;
  return leading;
}

UserMessage compaction_summary_for_model(const json::Value& data, TimestampMs timestamp) {
  std::string text(kCompactionPreface);
  if (const std::string* summary = summary_member(data)) text += *summary;
  return UserMessage{.content = {TextPart{SharedText(text)}}, .timestamp = timestamp};
}

}  // namespace zelto::agent
