// One summary request: a transcript (and the summary so far) sent to the
// conversation's own model with the summarization system prompt and no
// tools, and the judgement of its reply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "agent/src/messages/usage.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/request/request_options.hpp"

namespace zelto::agent {

inline constexpr std::string_view kSummarizationFailedPrefix = "Summarization failed: ";
inline constexpr std::string_view kUnknownErrorText = "Unknown error";
inline constexpr std::string_view kSummarizationAbortedText = "Summarization aborted";
// After the prefix, when the reply holds no text: an empty summary would
// replace the whole history with nothing.
inline constexpr std::string_view kEmptySummaryText = "the summary was empty";
inline constexpr std::string_view kCutOffSummaryLogMessage = "using a transcript summary cut off at its output limit";

// Of reserve_tokens: the output limit of a history request and of a split
// turn's prefix request; neither limit goes below kSmallestSummaryLimit.
inline constexpr double kHistorySummaryFraction = 0.8;
inline constexpr double kTurnPrefixSummaryFraction = 0.5;
inline constexpr std::uint64_t kSmallestSummaryLimit = 1024;

// floor(fraction × reserve_tokens) in double precision, saturated to the
// u64 range, raised to kSmallestSummaryLimit.
std::uint64_t summary_output_limit(std::uint64_t reserve_tokens, double fraction);

struct SummaryReply {
  std::string summary;  // the reply's texts, joined and trimmed; never empty
  Usage usage;

  friend bool operator==(const SummaryReply&, const SummaryReply&) = default;
};

// Sends one user message: "<conversation>\n{transcript}\n</conversation>\n\n",
// then "<previous-summary>\n{previous}\n</previous-summary>\n\n" when a
// previous summary is given (an empty one too), then the prompt; with the
// summarization system prompt, no tools, `max_tokens`, the options and a
// clone of the token. A failed reply gives "Summarization failed: {error}",
// an aborted one its error text or "Summarization aborted", an empty one
// "Summarization failed: the summary was empty". A reply cut at its output
// limit is used, and logged at WARN.
Task<Result<SummaryReply>> request_summary(std::shared_ptr<const Provider> provider, std::string transcript,
                                           std::string prompt, std::optional<std::string> previous_summary,
                                           std::uint64_t max_tokens, RequestOptions options,
                                           CancellationToken token);

}  // namespace zelto::agent
