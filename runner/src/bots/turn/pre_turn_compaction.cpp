/*
 * Decides whether a chat is to be compacted before its turn's agent loop and runs the compaction
 * chosen. Two measures feed the decision: the estimated size of prompt and context, and the number
 * of messages since the checkpoint. One compact_before_turn makes the decision on the blocking
 * pool and hands it to the other, which runs the matching compaction and reduces its outcome to a
 * bool. A failure is logged and answered with false, as when nothing was due.
 */
#include "runner/src/bots/turn/pre_turn_compaction.hpp"

#include <utility>
#include <variant>

#include "base/src/base/async/blocking.hpp"
#include "agent/src/compaction/context_estimate.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/bots/turn/chat_compaction.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/bots/turn/turn_log_target.hpp"

namespace zelto::turn {

bool is_over_context_budget(std::string_view system_prompt, std::span<const agent::AgentMessage> context,
                            std::uint64_t context_window, std::uint64_t reserve_tokens) {
  if (context_window == 0) return false;
  // Rounds up without adding to the size first, so it cannot wrap: 9 bytes give 2 + 1 = 3 tokens.
  const std::uint64_t prompt_tokens = system_prompt.size() / 4 + (system_prompt.size() % 4 != 0 ? 1 : 0);
  std::uint64_t total = 0;
  // A sum too large for 64 bits exceeds every possible budget, so overflow counts as over.
  if (__builtin_add_overflow(prompt_tokens, agent::estimate_context_tokens(context).tokens, &total)) return true;
  // The subtraction is guarded because it is unsigned. A window of 1000 with a reserve of 200
  // leaves 800, and a total of exactly 800 still fits.
  const std::uint64_t budget = context_window > reserve_tokens ? context_window - reserve_tokens : 0;
  return total > budget;
}

PreTurnCompaction choose_pre_turn_compaction(bool enabled, std::int64_t backlog, bool over_budget) {
  if (!enabled) return PreTurnCompaction::none;
  // The backlog is tested first, so a chat that is also over budget gets the whole-transcript
  // compaction. 401 messages trigger it, 400 do not.
  if (backlog >= kBacklogLimit) return PreTurnCompaction::whole_transcript;
  if (over_budget) return PreTurnCompaction::turn_context;
  return PreTurnCompaction::none;
}

PreTurnCompaction pre_turn_compaction_due(app::App& app, const PreTurnCompactionInput& input) {
  // Returns before the estimate and the store are touched, so disabled compaction costs no query.
  if (!input.settings.enabled) return PreTurnCompaction::none;
  const bool over_budget =
      is_over_context_budget(input.system_prompt, input.context, input.context_window, input.settings.reserve_tokens);
  const std::int64_t backlog = messages_since_checkpoint(app, input.chat, input.bot);
  return choose_pre_turn_compaction(input.settings.enabled, backlog, over_budget);
}

Task<bool> compact_before_turn(app::App& app, AttachmentFiles& attachment_files, const MemoryFlushTools& flush_tools,
                               const PreTurnCompactionInput& input, CancellationToken cancel) {
  if (!input.settings.enabled) co_return false;
  // The lambda borrows `app` and `input`, which stay valid because this coroutine is suspended
  // until the blocking call ends.
  const PreTurnCompaction due = co_await run_blocking([&] { return pre_turn_compaction_due(app, input); });
  co_return co_await compact_before_turn(app, attachment_files, flush_tools, input, due, std::move(cancel));
}

Task<bool> compact_before_turn(app::App& app, AttachmentFiles& attachment_files, const MemoryFlushTools& flush_tools,
                               const PreTurnCompactionInput& input, PreTurnCompaction due, CancellationToken cancel) {
  if (due == PreTurnCompaction::none) co_return false;
  agent::CompactionOutcome outcome;
  if (due == PreTurnCompaction::whole_transcript) {
    outcome = co_await compact_transcript_for_turn(app, attachment_files, flush_tools, input.chat, input.bot, cancel);
  } else {
    outcome = co_await compact_turn_context(app, flush_tools, input.chat, input.bot, input.context,
                                            input.system_prompt, input.tools, cancel);
  }
  if (const auto* failed = std::get_if<agent::compaction_outcome::Failed>(&outcome)) {
    log::warn(turn_log_target, "compacting before the turn", {{"error", std::string_view(failed->error)}});
    co_return false;
  }
  if (const auto* compacted = std::get_if<agent::compaction_outcome::Compacted>(&outcome)) {
    log::info(turn_log_target, "compacted before the turn",
              {{"bot", std::string_view(input.bot.name)},
               {"chat", std::string_view(input.chat.meta.id)},
               {"tokens_before", compacted->result.tokens_before}});
    co_return true;
  }
  // An outcome that is neither failed nor compacted leaves no log line here.
  co_return false;
}

}  // namespace zelto::turn
