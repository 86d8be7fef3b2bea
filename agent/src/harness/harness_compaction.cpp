/*
 * Decides whether a conversation has outgrown its model's window and, if so, puts one summary
 * message in place of its older messages. The loop's step applies the size test first; a direct
 * call to the compaction skips it. Hooks are consulted before any summary is requested and may
 * supply the result themselves. Success puts the new list in both the shared slot and the returned
 * context, while a veto, an empty cut or a failure changes neither.
 */
#include "agent/src/harness/harness_compaction.hpp"

#include <boost/asio/this_coro.hpp>
#include <utility>

#include "agent/src/compaction/compact_messages.hpp"
#include "agent/src/compaction/compaction_message.hpp"
#include "agent/src/compaction/context_estimate.hpp"
#include "agent/src/compaction/conversation_offer.hpp"
#include "agent/src/compaction/estimate.hpp"
#include "agent/src/providers/anthropic/anthropic_body.hpp"
#include "models/src/raw_model.hpp"

namespace zelto::agent {
namespace {

Task<void> emit_end(const HarnessCompactionState& state, CompactionReason reason, Outcome outcome,
                    std::optional<std::uint64_t> tokens_before) {
  HarnessEvent end = harness_event::CompactionEnd{state.session_id, tokens_before, std::move(outcome), reason};
  co_await state.events->emit(std::move(end));
}


}  // namespace

bool compaction_due(const HarnessCompactionState& state, const AgentContext& context) {
  if (!state.settings.enabled) return false;
  const std::shared_ptr<const models::RawModel> model = state.provider->model_info();
  if (!model || model->context_window == 0) return false;
  const std::uint64_t window = model->context_window;
  // With a window of 1000 and a reserve of 200 the threshold is 800: a size of 801 is due, 800 is
  // not. A reserve as large as the window gives 0, so any nonzero size is due.
  const std::uint64_t threshold = window > state.settings.reserve_tokens ? window - state.settings.reserve_tokens : 0;
  const std::uint64_t estimate = estimate_context_tokens(context.messages).tokens;
  const std::uint64_t prompt = tokens_of_bytes(context.system_prompt.view().size());
  // Clamps instead of wrapping, since a wrapped sum would look small and hide a due compaction.
  const std::uint64_t size = estimate > UINT64_MAX - prompt ? UINT64_MAX : estimate + prompt;
  return size > threshold;
}

std::vector<std::uint64_t> positions_after_compaction(std::span<const std::uint64_t> positions,
                                                      std::size_t first_kept, std::size_t old_length) {
  std::vector<std::uint64_t> moved;
  for (const std::uint64_t p : positions) {
    // With first_kept 4 and old_length 10, position 4 becomes 1 (the summary alone), 10 becomes 7
    // (the whole new list), and 3 is dropped because it ended among the replaced messages.
    if (p >= first_kept && p <= old_length) moved.push_back(p - first_kept + 1);
  }
  return moved;
}

Task<ContextCompaction> compact_context(const HarnessCompactionState& state, const AgentContext& context,
                                        CompactionReason reason) {
  HarnessEvent start = harness_event::CompactionStart{state.session_id, reason};
  co_await state.events->emit(std::move(start));
  // Local to this step: nothing cancels a compaction's requests.
  const CancellationToken token;
  const std::vector<AgentMessage>& messages = context.messages;

  std::vector<AgentMessage> offered_copy = messages;
  TransformedMessages transformed = co_await state.hooks->dispatch_transform(std::move(offered_copy), std::string());
  std::optional<ConversationOffer> offer;
  // The transformed list serves only for this comparison. The offer is built from the unchanged
  // context, so it is made only when the hooks left the messages as they were.
  if (transformed.messages == messages) offer = conversation_offer_of(context);

  // A summary from an earlier compaction is skipped, so hooks see only what follows it and
  // first_kept_index counts from there.
  const std::size_t start_index = compaction_summary_of(messages).opens_with_compaction ? 1 : 0;
  const std::span<const AgentMessage> after_leading = std::span(messages).subspan(start_index);
  BeforeCompactionOutcome decision =
      co_await state.hooks->dispatch_before_compaction(reason, after_leading, std::nullopt);

  // A veto leaves this value in place and so ends as Cancelled, like a conversation with nothing
  // to cut.
  CompactionOutcome outcome = compaction_outcome::NothingToCompact{};
  if (auto* supplied = std::get_if<CompactionResult>(&decision)) {
    outcome = compaction_outcome::Compacted{std::move(*supplied)};
  } else if (std::holds_alternative<ContinueCompaction>(decision)) {
    RequestOptions options = co_await state.hooks->dispatch_request(true, 1, state.options);
    outcome = co_await compact_messages(state.provider, messages, std::move(offer), std::nullopt, state.settings,
                                        std::move(options), token);
  }

  if (auto* failed = std::get_if<compaction_outcome::Failed>(&outcome)) {
    Outcome ended = Outcome::failed(failed->error);
    co_await emit_end(state, reason, ended, std::nullopt);
    co_return ContextCompaction{std::move(ended), std::nullopt};
  }
  auto* compacted = std::get_if<compaction_outcome::Compacted>(&outcome);
  if (compacted == nullptr) {
    co_await emit_end(state, reason, Outcome::cancelled(), std::nullopt);
    co_return ContextCompaction{Outcome::cancelled(), std::nullopt};
  }
  const CompactionResult& result = compacted->result;
  // An index equal to the size is valid and keeps nothing behind the summary; a larger one would
  // start the copy below past the end of the list.
  if (result.first_kept_index > after_leading.size()) {
    Outcome ended = Outcome::failed(std::string(kResultDoesNotFit));
    co_await emit_end(state, reason, ended, std::nullopt);
    co_return ContextCompaction{std::move(ended), std::nullopt};
  }

  const Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  // Back to an index into the full list: behind a leading summary 3 becomes 4, so the old summary
  // falls before the cut.
  const std::size_t first_kept = start_index + result.first_kept_index;
  std::vector<AgentMessage> list;
  list.reserve(messages.size() - first_kept + 1);
  list.emplace_back(compaction_summary_message(result.summary, result.tokens_before, clock));
  list.insert(list.end(), messages.begin() + static_cast<std::ptrdiff_t>(first_kept), messages.end());
  strip_thinking_for_models(state.provider->model_id(), list);
  // Filled before the end event goes out, so a handler of that event finds the slot already set.
  // It takes a copy because the list is moved into the new context below.
  state.compacted->with_lock([&](std::optional<std::vector<AgentMessage>>& slot) { slot = list; });
  co_await emit_end(state, reason, Outcome::completed(), result.tokens_before);

  AgentContext replaced{context.system_prompt, std::move(list), context.tools,
                        positions_after_compaction(context.cache_points, first_kept, messages.size())};
  co_return ContextCompaction{Outcome::completed(), std::move(replaced)};
}

Task<std::optional<AgentContext>> run_compaction(const HarnessCompactionState& state, const AgentContext& context) {
  if (!compaction_due(state, context)) co_return std::nullopt;
  ContextCompaction done = co_await compact_context(state, context, CompactionReason::Threshold);
  co_return std::move(done.context);
}

}  // namespace zelto::agent
