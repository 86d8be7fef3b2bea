// One model request of a compaction, read to its end.
#pragma once

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/providers/provider.hpp"

namespace zelto::agent {

// Log target of every compaction event.
inline constexpr std::string_view kCompactionLogTarget = "zelto_agent::compaction";

// Streams `request` with a clone of `token` and assembles the reply for the
// provider's ids; a stream that ends without Done or Error counts as aborted
// when the token is cancelled at that moment.
Task<AssistantMessage> stream_whole_reply(const Provider& provider, StreamRequest request, CancellationToken token);

}  // namespace zelto::agent
