// Summarization by transcript: the older messages rendered as plain text and
// summarized by the conversation's own model in separate requests, chunk by
// chunk, each updating the summary of the chunks before it; a turn that the
// cut divides gets a summary of its beginning of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/compaction/compaction_result.hpp"
#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/request/request_options.hpp"

namespace zelto::agent {

// `messages` come without a leading compaction message, whose summary is the
// previous summary (see compaction_summary_of). Cuts with
// keep_recent_tokens, chunks the history with chunk_tokens, and limits the
// replies by reserve_tokens; `enabled` is the caller's to check. Requests run
// one after another, each with a clone of `token` (not checked between
// them). Gives NothingToCompact without any request for an empty list or a
// cut that keeps everything, Failed with the first request's error (the
// summaries before it are dropped), else Compacted with the summary and the
// file lists, the cut, the estimate before and the summed usage.
Task<CompactionOutcome> summarize_messages(std::shared_ptr<const Provider> provider, std::vector<AgentMessage> messages,
                                           std::optional<std::string> previous_summary,
                                           std::optional<std::string> focus, CompactionSettings settings,
                                           RequestOptions options, CancellationToken token);

}  // namespace zelto::agent
