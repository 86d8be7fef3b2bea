/*
 * Condenses the older part of a conversation into one summary text through a series of model
 * requests. The cut splits the messages into history, an optional turn prefix and the kept tail.
 * History chunks are summarized in order, each reply becoming the previous summary of the next
 * request; the prefix is then summarized alone and appended, and the file lists come last. The
 * first failed request ends the whole run, so no partial summary gets out.
 */
#include "agent/src/compaction/summarize.hpp"

#include <span>

#include "agent/src/compaction/compaction_cut.hpp"
#include "agent/src/compaction/context_estimate.hpp"
#include "agent/src/compaction/file_operations.hpp"
#include "agent/src/compaction/summary_prompts.hpp"
#include "agent/src/compaction/summary_request.hpp"
#include "agent/src/compaction/transcript.hpp"
#include "agent/src/compaction/usage_sum.hpp"

namespace zelto::agent {

Task<CompactionOutcome> summarize_messages(std::shared_ptr<const Provider> provider, std::vector<AgentMessage> messages,
                                           std::optional<std::string> previous_summary,
                                           std::optional<std::string> focus, CompactionSettings settings,
                                           RequestOptions options, CancellationToken token) {
  using compaction_outcome::Compacted;
  using compaction_outcome::Failed;
  using compaction_outcome::NothingToCompact;
  if (messages.empty()) co_return NothingToCompact{};
  const std::span<const AgentMessage> all(messages);
  const std::uint64_t tokens_before = estimate_context_tokens(all).tokens;
  const CompactionCut cut = find_compaction_cut(all, settings.keep_recent_tokens);
  // With a split turn the history ends where that turn starts, and the messages from there to
  // first_kept_index form the prefix. With turn start 4 and first kept 7, the history is 0 to 3
  // and the prefix 4 to 6.
  const std::size_t history_end = cut.is_split_turn ? cut.turn_start_index : cut.first_kept_index;
  // A split turn that begins at index 0 has no history but still a prefix to summarize, so it goes
  // on.
  if (!cut.is_split_turn && history_end == 0) co_return NothingToCompact{};

  const std::span<const AgentMessage> history = all.first(history_end);
  FileOperations files;
  collect_file_operations(history, files);
  Usage usage;

  std::optional<std::string> running = std::move(previous_summary);
  if (history_end == 0) {
    // An earlier summary is carried over as it is; the fixed text fills in only when there is
    // none.
    if (!running) running = std::string(kNoPriorHistory);
  } else {
    const std::string focus_text = focus_suffix(focus);
    const std::uint64_t limit = summary_output_limit(settings.reserve_tokens, kHistorySummaryFraction);
    const std::vector<MessageChunk> chunks = chunk_messages_by_tokens(history, settings.chunk_tokens);
    for (const MessageChunk chunk : chunks) {
      // Chosen anew for each chunk: without a previous summary the first chunk gets the
      // first-summary prompt and later ones the update prompt.
      std::string prompt(running ? kUpdateSummaryPrompt : kFirstSummaryPrompt);
      prompt += focus_text;
      std::string transcript = render_transcript(chunk_messages(history, chunk));
      Result<SummaryReply> reply = co_await request_summary(provider, std::move(transcript), std::move(prompt),
                                                            running, limit, options, token);
      if (!reply) co_return Failed{reply.error().message()};
      add_usage(usage, reply->usage);
      running = std::move(reply->summary);
    }
  }
  std::string summary = std::move(*running);

  if (cut.is_split_turn) {
    const std::span<const AgentMessage> prefix =
        all.subspan(cut.turn_start_index, cut.first_kept_index - cut.turn_start_index);
    collect_file_operations(prefix, files);
    const std::uint64_t limit = summary_output_limit(settings.reserve_tokens, kTurnPrefixSummaryFraction);
    std::string transcript = render_transcript(prefix);
    std::string prompt(kSplitTurnPrompt);
    // The prefix is summarized on its own, so neither the history summary nor the focus goes into
    // its request.
    std::optional<std::string> no_previous;
    Result<SummaryReply> reply = co_await request_summary(provider, std::move(transcript), std::move(prompt),
                                                          std::move(no_previous), limit, options, token);
    if (!reply) co_return Failed{reply.error().message()};
    add_usage(usage, reply->usage);
    summary += kSplitTurnSeparator;
    summary += reply->summary;
  }
  summary += append_file_lists(files);

  co_return Compacted{CompactionResult{.summary = std::move(summary),
                                       .first_kept_index = cut.first_kept_index,
                                       .tokens_before = tokens_before,
                                       .is_split_turn = cut.is_split_turn,
                                       .usage = usage}};
}

}  // namespace zelto::agent
