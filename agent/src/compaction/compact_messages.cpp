/*
 * Chooses between two ways of summarizing and merges their results into one outcome. The leading
 * compaction message is split off first, because both ways count the cut from the message after
 * it. With an offer the checkpoint runs first, and only its FellBack outcome reaches the
 * transcript summary at the end.
 */
#include "agent/src/compaction/compact_messages.hpp"

#include <span>

#include "agent/src/compaction/checkpoint.hpp"
#include "agent/src/compaction/compaction_cut.hpp"
#include "agent/src/compaction/compaction_message.hpp"
#include "agent/src/compaction/summarize.hpp"
#include "agent/src/compaction/usage_sum.hpp"

namespace zelto::agent {

Task<CompactionOutcome> compact_messages(std::shared_ptr<const Provider> provider, std::vector<AgentMessage> messages,
                                         std::optional<ConversationOffer> offer, std::optional<std::string> focus,
                                         CompactionSettings settings, RequestOptions options, CancellationToken token) {
  const LeadingCompaction leading = compaction_summary_of(messages);
  const auto working_begin = messages.begin() + (leading.opens_with_compaction ? 1 : 0);
  // A copy, because messages is moved into the checkpoint while a fallback still needs this list.
  // leading.summary is a string of its own and outlives that move too.
  std::vector<AgentMessage> working(working_begin, messages.end());

  Usage attempt_usage;
  if (offer) {
    const CompactionCut cut = find_compaction_cut(working, settings.keep_recent_tokens);
    if (cut.first_kept_index == 0) co_return compaction_outcome::NothingToCompact{};
    // focus, settings and options are passed as copies here, since the fallback uses them again.
    CheckpointOutcome attempt = co_await checkpoint_in_conversation(provider, std::move(messages), std::move(*offer),
                                                                    cut, focus, settings, options, token);
    if (auto* compacted = std::get_if<checkpoint_outcome::Compacted>(&attempt)) {
      co_return compaction_outcome::Compacted{std::move(compacted->result)};
    }
    if (auto* aborted = std::get_if<checkpoint_outcome::Aborted>(&attempt)) {
      co_return compaction_outcome::Failed{std::move(aborted->error)};
    }
    if (std::holds_alternative<checkpoint_outcome::NothingToCompact>(attempt)) {
      co_return compaction_outcome::NothingToCompact{};
    }
    // The three other alternatives have returned above, so this std::get cannot throw.
    const auto& fell_back = std::get<checkpoint_outcome::FellBack>(attempt);
    log_checkpoint_fallback(fell_back.why);
    attempt_usage = fell_back.usage;
  }

  CompactionOutcome outcome = co_await summarize_messages(provider, std::move(working), leading.summary,
                                                          std::move(focus), settings, std::move(options), token);
  // Only a Compacted outcome has a usage field; with the others the attempt's usage is dropped.
  if (auto* compacted = std::get_if<compaction_outcome::Compacted>(&outcome)) {
    add_usage(compacted->result.usage, attempt_usage);
  }
  co_return outcome;
}

}  // namespace zelto::agent
