// Short builders for the messages, parts and tools of provider tests.
#pragma once

#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/messages/tool_spec.hpp"

namespace zelto::testing {

agent::ContentPart text_part(std::string_view text);
agent::ContentPart image_part(std::string_view data, std::string_view mime_type = "image/png");

// Timestamp 0.
agent::AgentMessage user_message(std::vector<agent::ContentPart> parts);
agent::AgentMessage user_message(std::string_view text);

// A finished reply (Stop) of that provider and model.
agent::AgentMessage assistant_message(std::string_view provider, std::string_view model,
                                      std::vector<agent::AssistantPart> parts);

agent::AssistantPart text_reply_part(std::string_view text);
agent::AssistantPart thinking_part(std::string_view thinking);
// `arguments` as JSON text.
agent::AssistantPart tool_call_part(std::string_view id, std::string_view name, std::string_view arguments = "{}");

agent::AgentMessage tool_result(std::string_view call_id, std::string_view tool_name,
                                std::vector<agent::ContentPart> parts, bool is_error = false);

// `schema` as JSON text.
agent::ToolSpec tool_spec(std::string_view name, std::string_view description, std::string_view schema);

}  // namespace zelto::testing
