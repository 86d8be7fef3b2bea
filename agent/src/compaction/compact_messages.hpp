// The compaction proper: the in-conversation checkpoint first, the summary of
// the transcript when that attempt fails for a reason it can overcome.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/compaction/compaction_result.hpp"
#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/compaction/conversation_offer.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/request/request_options.hpp"

namespace zelto::agent {

// A leading compaction message is set aside and its summary becomes the
// previous summary; first_kept_index and tokens_before count from the
// message after it. Without an offer only the transcript summary is made.
// With one, a cut that keeps everything gives NothingToCompact at once, an
// aborted checkpoint answer gives Failed, and every other failed attempt is
// logged and followed by summarize_messages, whose usage then includes the
// attempt's. Never changes the messages; requests run one after another.
Task<CompactionOutcome> compact_messages(std::shared_ptr<const Provider> provider, std::vector<AgentMessage> messages,
                                         std::optional<ConversationOffer> offer, std::optional<std::string> focus,
                                         CompactionSettings settings, RequestOptions options, CancellationToken token);

}  // namespace zelto::agent
