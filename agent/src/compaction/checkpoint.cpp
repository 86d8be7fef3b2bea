/*
 * Asks the model for a summary from inside its own conversation and decides whether the answer can
 * stand as one. Checks that need no request come first: the cut, the model's window and the output
 * budget. The reply then has to pass its stop reason, the absence of tool calls and the summary
 * marker, in that order. A reply refused on the way still hands its usage back with the fallback
 * reason, so the caller can count it.
 */
#include "agent/src/compaction/checkpoint.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <span>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/log.hpp"
#include "agent/src/compaction/compaction_message.hpp"
#include "agent/src/compaction/context_estimate.hpp"
#include "agent/src/compaction/cut_description.hpp"
#include "agent/src/compaction/file_operations.hpp"
#include "agent/src/compaction/model_conversion.hpp"
#include "agent/src/compaction/reply_stream.hpp"
#include "agent/src/compaction/saturating.hpp"
#include "agent/src/compaction/summary_prompts.hpp"
#include "agent/src/compaction/summary_request.hpp"
#include "agent/src/compaction/estimate.hpp"
#include "base/src/json/writer.hpp"
#include "base/src/text/white_space.hpp"
#include "models/src/raw_model.hpp"

namespace zelto::agent {

namespace {

using checkpoint_outcome::Aborted;
using checkpoint_outcome::Compacted;
using checkpoint_outcome::FellBack;
using checkpoint_outcome::NothingToCompact;

// Writes the tool specs out as JSON only to measure them; the text itself is dropped.
std::uint64_t tools_json_bytes(const std::vector<ToolSpec>& tools) {
  std::string json;
  json.reserve(128);
  json::Writer writer(json);
  tool_specs_to_json(tools, writer);
  return json.size();
}

// The tokens the checkpoint request needs besides its answer.
std::uint64_t needed_tokens(std::span<const AgentMessage> messages, const ConversationOffer& offer,
                            std::string_view checkpoint_text) {
  const ContextEstimate estimate = estimate_context_tokens(messages);
  std::uint64_t needed = add_tokens(tokens_of_bytes(checkpoint_text.size()), estimate.tokens);
  needed = add_tokens(needed, kCheckpointAllowanceTokens);
  // Reported usage already covers the system prompt and the tools.
  if (!estimate.last_usage_index) {
    // Without reported usage the estimate rests on the messages alone, so the prompt and the tools
    // are added here.
    needed = add_tokens(needed, tokens_of_bytes(offer.system_prompt.size()));
    needed = add_tokens(needed, tokens_of_bytes(tools_json_bytes(offer.tools)));
  }
  return needed;
}

bool has_tool_call(const AssistantMessage& reply) {
  return std::any_of(reply.content.begin(), reply.content.end(),
                     [](const AssistantPart& part) { return std::holds_alternative<ToolCall>(part); });
}

}  // namespace

void log_checkpoint_fallback(std::string_view why) {
  log::info(kCompactionLogTarget, kFallbackLogMessage, {{"why", why}});
}

Task<CheckpointOutcome> checkpoint_in_conversation(std::shared_ptr<const Provider> provider,
                                                   std::vector<AgentMessage> messages, ConversationOffer offer,
                                                   CompactionCut cut, std::optional<std::string> focus,
                                                   CompactionSettings settings, RequestOptions options,
                                                   CancellationToken token) {
  // These spans point into the by-value parameter, which lives in the coroutine frame, so they
  // stay valid across the co_await below.
  const std::span<const AgentMessage> all(messages);
  const LeadingCompaction leading = compaction_summary_of(all);
  // The cut's indices count from here, not from the start of the full list: with a leading
  // compaction message, index 3 is messages[4].
  const std::span<const AgentMessage> working = all.subspan(leading.opens_with_compaction ? 1 : 0);
  // Both bounds matter: working[first_kept_index] and working.first(first_kept_index) below need
  // an index inside the list. An empty list also leaves here.
  if (cut.first_kept_index == 0 || cut.first_kept_index >= working.size()) co_return NothingToCompact{};

  const std::shared_ptr<const models::RawModel> model = provider->model_info();
  if (!model || model->context_window == 0) co_return FellBack{std::string(kWindowUnknownReason), {}};

  // The model sees the kept messages as well, so the request text describes the first of them to
  // mark the cut.
  const std::string text = checkpoint_request_text(describe_cut_message(working[cut.first_kept_index]),
                                                   leading.summary.has_value(), focus);
  // Measured over the full list, since that is what is sent, and before offer.tools is moved away.
  const std::uint64_t room = subtract_tokens(model->context_window, needed_tokens(all, offer, text));
  // The smaller of the two limits wins. A reserve of 16384 allows 13107 tokens, but with 10000
  // left in the window the budget is 10000. A small reserve can therefore cause the fallback below
  // even in a large window.
  const std::uint64_t budget =
      std::min(summary_output_limit(settings.reserve_tokens, kHistorySummaryFraction), room);
  if (budget < kSmallestCheckpointBudget) co_return FellBack{std::string(kTooLittleRoomReason), {}};

  const ConvertMessages convert =
      offer.convert ? offer.convert : ConvertMessages([](std::span<const AgentMessage> some) {
        return convert_messages_for_model(some);
      });
  const Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  StreamRequest request;
  request.max_tokens = budget;
  request.system_prompt = offer.system_prompt;
  // The whole conversation goes out, leading compaction message included, with the checkpoint
  // request as its last message.
  request.messages = convert(all);
  request.messages.emplace_back(user_text_message(text, clock));
  request.tools = std::move(offer.tools);
  // Takes the same list and the same conversion as the messages above, so that the positions match
  // what is sent.
  request.cache_points = remap_message_positions(offer.message_positions, all, convert);
  request.options = std::move(options);
  const AssistantMessage reply = co_await stream_whole_reply(*provider, std::move(request), token);

  // Judged before the text, because a reply that was cut off can already contain the marker.
  switch (reply.stop_reason) {
    case StopReason::Length:
      co_return FellBack{std::string(kSummaryCutOffReason), reply.usage};
    case StopReason::Error:
      co_return FellBack{std::string(kRequestFailedReason), reply.usage};
    case StopReason::Aborted: {
      // An empty error text counts as none, so the outcome still carries a readable message.
      const bool has_text = reply.error_message && !reply.error_message->empty();
      co_return Aborted{has_text ? reply.error_message->str() : std::string(kSummarizationAbortedText)};
    }
    case StopReason::Stop:
    case StopReason::ToolUse:
      break;
  }
  // The content decides, not the stop reason: ToolUse without a call goes on, and Stop with a call
  // falls back.
  if (has_tool_call(reply)) co_return FellBack{std::string(kModelCalledToolReason), reply.usage};
  const std::string answer = assistant_text(reply);
  // The marker may stand anywhere, so an answer with words before it is accepted and keeps them.
  if (answer.find(kSummaryMarker) == std::string::npos) {
    co_return FellBack{std::string(kNotASummaryReason), reply.usage};
  }

  FileOperations files;
  // Only the messages before the cut count; the kept ones still show their own file operations.
  collect_file_operations(working.first(cut.first_kept_index), files);
  std::string summary(text::trim_unicode(answer));
  summary += append_file_lists(files);
  // tokens_before leaves out a leading compaction message, unlike the estimate used for the
  // budget.
  co_return Compacted{CompactionResult{.summary = std::move(summary),
                                       .first_kept_index = cut.first_kept_index,
                                       .tokens_before = estimate_context_tokens(working).tokens,
                                       .is_split_turn = cut.is_split_turn,
                                       .usage = reply.usage}};
}

}  // namespace zelto::agent
