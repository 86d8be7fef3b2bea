// The compaction of one bot's conversation in one chat: the memory flush,
// the summary of the older part (inside the conversation for a running
// turn, of the transcript otherwise), the bot's Compaction recorded in the
// chat, and the shorter conversation that continues from the checkpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/providers/provider.hpp"
#include "runner/src/bots/turn/memory_flush.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

inline constexpr std::string_view kUnanchoredSummary = "the summary could not be anchored in the chat";
inline constexpr std::string_view kSummaryTimedOut = "the summary request took longer than its limit";
inline constexpr std::string_view kCompactionStopped = "the compaction was stopped";

namespace compact_outcome {

struct Compacted {
  std::vector<agent::AgentMessage> messages;
  std::uint64_t tokens_before = 0;
  // False when no stored message anchors the summary: the chat keeps its
  // earlier record, so a conversation rebuilt from the transcript would not
  // see this summary.
  bool recorded = true;
};
struct NothingToCompact {};
struct Failed {
  std::string error;
};

}  // namespace compact_outcome

using CompactOutcome =
    std::variant<compact_outcome::Compacted, compact_outcome::NothingToCompact, compact_outcome::Failed>;

struct CompactChatInput {
  std::string chat_id;
  roster::Bot bot;
  std::shared_ptr<const agent::Provider> provider;
  // As build_transcript_context makes it, grown by a running turn.
  std::vector<agent::AgentMessage> conversation;
  agent::CompactionSettings settings;
  // The running turn's, when it compacts for one.
  std::optional<TurnAgentSetup> setup;
  // The flush's memory tools in the separate form.
  MemoryFlushTools flush_tools;
  // The flush's limit, and the summary and checkpoint requests' as well.
  Clock::Duration flush_limit = kMemoryFlushLimit;
};

// Never changes the stored transcript; `settings.enabled` is the callers'
// to check. The summary request races `cancel` and the limit on the App's
// clock; a cancelled or late one fails and records nothing.
Task<CompactOutcome> compact_chat(app::App& app, CompactChatInput input, CancellationToken cancel);

// The largest timestamp among the messages that are not custom messages; 0
// when there is none.
agent::TimestampMs summarized_anchor_time(std::span<const agent::AgentMessage> summarized);

}  // namespace zelto::turn
