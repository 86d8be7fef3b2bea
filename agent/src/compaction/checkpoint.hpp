// The in-conversation checkpoint: the model, still holding the whole
// conversation, is asked to stop and write the summary itself. Its answer is
// judged; when the attempt fails for a reason that a summary of the
// transcript can overcome, the caller falls back to summarize_messages.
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
#include "agent/src/compaction/compaction_cut.hpp"
#include "agent/src/compaction/compaction_result.hpp"
#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/compaction/conversation_offer.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/request/request_options.hpp"

namespace zelto::agent {

// Why an attempt falls back.
inline constexpr std::string_view kWindowUnknownReason = "the model's window is unknown";
inline constexpr std::string_view kTooLittleRoomReason = "the context leaves too little room for the summary";
inline constexpr std::string_view kSummaryCutOffReason = "the summary was cut off";
inline constexpr std::string_view kRequestFailedReason = "the request failed";
inline constexpr std::string_view kModelCalledToolReason = "the model called a tool";
inline constexpr std::string_view kNotASummaryReason = "the answer was not a summary";

// An answer must contain this to count as a summary.
inline constexpr std::string_view kSummaryMarker = "## Goal";
// Added to the tokens the checkpoint request needs.
inline constexpr std::uint64_t kCheckpointAllowanceTokens = 1024;
// A smaller output budget fails the attempt.
inline constexpr std::uint64_t kSmallestCheckpointBudget = 4096;

inline constexpr std::string_view kFallbackLogMessage =
    "summarizing inside the conversation fell back to a summary of the transcript";

namespace checkpoint_outcome {

struct Compacted {
  CompactionResult result;
  friend bool operator==(const Compacted&, const Compacted&) = default;
};
// The cut summarizes nothing (or lies outside the conversation); no request.
struct NothingToCompact {
  friend bool operator==(const NothingToCompact&, const NothingToCompact&) = default;
};
// The attempt failed for `why`; `usage` is that of its request (zero when
// none was made).
struct FellBack {
  std::string why;
  Usage usage;
  friend bool operator==(const FellBack&, const FellBack&) = default;
};
// The answer was aborted: the compaction fails, with no fallback.
struct Aborted {
  std::string error;
  friend bool operator==(const Aborted&, const Aborted&) = default;
};

}  // namespace checkpoint_outcome

using CheckpointOutcome = std::variant<checkpoint_outcome::Compacted, checkpoint_outcome::NothingToCompact,
                                       checkpoint_outcome::FellBack, checkpoint_outcome::Aborted>;

// `messages` is the whole conversation, a leading compaction message
// included; `cut` is find_compaction_cut of the messages after it, and must
// keep at least its first message out (first_kept_index within 1..size-1 of
// that list, else NothingToCompact).
//
// Needs the model's window; sends the offered conversion of all messages
// followed by checkpoint_request_text as a user message, with the offered
// system prompt, tools and remapped positions, the options and a clone of
// the token, allowing at most floor(0.8 × reserve_tokens) (at least 1024)
// output tokens, fewer when the window has less room left; a budget below
// 4096 falls back. A usable answer (no tool call, stopped neither at its
// limit nor by an error, containing "## Goal") gives the trimmed text with
// the file lists of the summarized messages.
Task<CheckpointOutcome> checkpoint_in_conversation(std::shared_ptr<const Provider> provider,
                                                   std::vector<AgentMessage> messages, ConversationOffer offer,
                                                   CompactionCut cut, std::optional<std::string> focus,
                                                   CompactionSettings settings, RequestOptions options,
                                                   CancellationToken token);

// The INFO line of a fallback, target zelto_agent::compaction, field `why`.
void log_checkpoint_fallback(std::string_view why);

}  // namespace zelto::agent
