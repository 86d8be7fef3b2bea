// The compaction a turn may run on its context before its agent loop
// starts: over the whole transcript for a long backlog, or on the turn's
// own context when it does not fit the model's window.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/tool/tool.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/bots/turn/memory_flush.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

class AttachmentFiles;

// ceil(prompt bytes / 4) + the context estimate > window − reserve
// (saturating at 0); never with a window of 0. Used before the turn and by
// its mid-turn check.
bool is_over_context_budget(std::string_view system_prompt, std::span<const agent::AgentMessage> context,
                            std::uint64_t context_window, std::uint64_t reserve_tokens);

// A backlog of this many messages after the bot's compaction point
// compacts the whole transcript before the turn.
inline constexpr std::int64_t kBacklogLimit = 401;

enum class PreTurnCompaction : std::uint8_t { none, whole_transcript, turn_context };

PreTurnCompaction choose_pre_turn_compaction(bool enabled, std::int64_t backlog, bool over_budget);

// What the compaction step needs of the turn; what it refers to must
// outlive the awaited step.
struct PreTurnCompactionInput {
  const chat::Chat& chat;
  const roster::Bot& bot;
  std::span<const agent::AgentMessage> context;
  std::string_view system_prompt;
  std::span<const std::shared_ptr<const agent::Tool>> tools;
  std::uint64_t context_window = 0;
  agent::CompactionSettings settings;
};

// The compaction due before the turn (on the blocking pool: it counts the
// backlog in the store).
PreTurnCompaction pre_turn_compaction_due(app::App& app, const PreTurnCompactionInput& input);

// Runs the compaction due, if any, with the bot's model, logging the
// outcome. True when the chat was compacted: the caller reads the chat again
// and rebuilds its context.
Task<bool> compact_before_turn(app::App& app, AttachmentFiles& attachment_files, const MemoryFlushTools& flush_tools,
                               const PreTurnCompactionInput& input, CancellationToken cancel);

// The same with the compaction due known already.
Task<bool> compact_before_turn(app::App& app, AttachmentFiles& attachment_files, const MemoryFlushTools& flush_tools,
                               const PreTurnCompactionInput& input, PreTurnCompaction due, CancellationToken cancel);

}  // namespace zelto::turn
