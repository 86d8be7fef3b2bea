// What a provider's stream operation receives for one model request.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "agent/src/messages/agent_message.hpp"
#include "agent/src/messages/shared_text.hpp"
#include "agent/src/messages/tool_spec.hpp"
#include "agent/src/request/request_options.hpp"

namespace zelto::agent {

struct StreamRequest {
  // Output-token limit of the reply; absent: the provider's default.
  std::optional<std::uint64_t> max_tokens;
  SharedText system_prompt;
  // User, assistant and tool-result messages only.
  std::vector<AgentMessage> messages;
  std::vector<ToolSpec> tools;
  // Counts of leading messages after which the provider may place
  // prompt-cache markers.
  std::vector<std::uint64_t> cache_points;
  RequestOptions options;
};

}  // namespace zelto::agent
