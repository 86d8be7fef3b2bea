/*
 * Sends one summary request and turns the reply into either trimmed summary text with its usage or
 * an error. The transcript, an optional earlier summary and the prompt travel together as a single
 * user message under the summarizing system prompt. The reply's stop reason is judged before its
 * text, so text that arrived ahead of an error or abort is not used.
 */
#include "agent/src/compaction/summary_request.hpp"

#include <boost/asio/this_coro.hpp>
#include <cmath>
#include <limits>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/log.hpp"
#include "agent/src/compaction/reply_stream.hpp"
#include "agent/src/compaction/summary_prompts.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::agent {

namespace {

std::string error_text_of(const AssistantMessage& reply, std::string_view fallback) {
  if (reply.error_message && !reply.error_message->empty()) return reply.error_message->str();
  return std::string(fallback);
}

std::string request_text(std::string_view transcript, const std::optional<std::string>& previous_summary,
                         std::string_view prompt) {
  std::string text = "<conversation>\n";
  text += transcript;
  text += "\n</conversation>\n\n";
  if (previous_summary) {
    text += "<previous-summary>\n";
    text += *previous_summary;
    text += "\n</previous-summary>\n\n";
  }
  // Comes last because the history prompts speak of the messages above them.
  text += prompt;
  return text;
}

}  // namespace

// Rounds the product down, then raises it to at least kSmallestSummaryLimit: a fraction of 0.5 and
// 16384 tokens give 8192, or the smallest limit if that is larger.
std::uint64_t summary_output_limit(std::uint64_t reserve_tokens, double fraction) {
  const double product = std::floor(fraction * static_cast<double>(reserve_tokens));
  std::uint64_t limit = 0;
  // 2^64 is the first double beyond the u64 range.
  if (product >= 18446744073709551616.0) {
    // Converting a double this large to the integer type would be undefined behaviour, so the
    // limit saturates.
    limit = std::numeric_limits<std::uint64_t>::max();
  } else if (product > 0.0) {
    limit = static_cast<std::uint64_t>(product);
  }
  // A zero, negative or NaN product has skipped both branches and ends at the smallest limit.
  return std::max(limit, kSmallestSummaryLimit);
}

Task<Result<SummaryReply>> request_summary(std::shared_ptr<const Provider> provider, std::string transcript,
                                           std::string prompt, std::optional<std::string> previous_summary,
                                           std::uint64_t max_tokens, RequestOptions options,
                                           CancellationToken token) {
  const Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  StreamRequest request;
  request.max_tokens = max_tokens;
  request.system_prompt = kSummarySystemPrompt;
  request.messages.emplace_back(user_text_message(request_text(transcript, previous_summary, prompt), clock));
  request.options = std::move(options);
  const AssistantMessage reply = co_await stream_whole_reply(*provider, std::move(request), token);

  if (reply.stop_reason == StopReason::Error) {
    co_return fail(std::string(kSummarizationFailedPrefix) + error_text_of(reply, kUnknownErrorText));
  }
  if (reply.stop_reason == StopReason::Aborted) co_return fail(error_text_of(reply, kSummarizationAbortedText));
  const std::string text = assistant_text(reply);
  SummaryReply summary{.summary = std::string(text::trim_unicode(text)), .usage = reply.usage};
  // Checked after trimming, so a reply of white space alone is a failure too.
  if (summary.summary.empty()) co_return fail(std::string(kSummarizationFailedPrefix) + std::string(kEmptySummaryText));
  // A summary cut off by the output limit is still returned; only a warning marks it.
  if (reply.stop_reason == StopReason::Length) log::warn(kCompactionLogTarget, kCutOffSummaryLogMessage);
  co_return summary;
}

}  // namespace zelto::agent
