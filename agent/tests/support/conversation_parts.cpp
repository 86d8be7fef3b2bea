/*
 * Builds conversation values from plain strings: text is wrapped in SharedText, while JSON text is
 * parsed by json_value and held as SharedJson. The part builders supply the vectors that the
 * message builders take over by move.
 */
#include "agent/tests/support/conversation_parts.hpp"

#include "base/tests/support/json_text.hpp"

namespace zelto::testing {

using namespace agent;

ContentPart text_part(std::string_view text) { return TextPart{SharedText(text)}; }

ContentPart image_part(std::string_view data, std::string_view mime_type) {
  return ImagePart{SharedText(data), SharedText(mime_type)};
}

AgentMessage user_message(std::vector<ContentPart> parts) { return UserMessage{std::move(parts), 0}; }
// Wraps the text in a one-element list, which selects the vector overload above.
AgentMessage user_message(std::string_view text) { return user_message({text_part(text)}); }

AgentMessage assistant_message(std::string_view provider, std::string_view model, std::vector<AssistantPart> parts) {
  // Fields not assigned here keep the defaults of AssistantMessage.
  AssistantMessage message;
  message.content = std::move(parts);
  message.provider = provider;
  message.model = model;
  return message;
}

// Holds the same TextPart as text_part, but as an AssistantPart, the element type
// assistant_message takes.
AssistantPart text_reply_part(std::string_view text) { return TextPart{SharedText(text)}; }
AssistantPart thinking_part(std::string_view thinking) { return ThinkingPart{SharedText(thinking), std::nullopt}; }

AssistantPart tool_call_part(std::string_view id, std::string_view name, std::string_view arguments) {
  // The arguments are parsed here, so "{}" becomes an empty object, not a two-character string.
  return ToolCall{SharedText(id), SharedText(name), SharedJson(json_value(arguments))};
}

AgentMessage tool_result(std::string_view call_id, std::string_view tool_name, std::vector<ContentPart> parts,
                         bool is_error) {
  ToolResultMessage message;
  message.tool_call_id = call_id;
  message.tool_name = tool_name;
  message.content = std::move(parts);
  message.is_error = is_error;
  return message;
}

ToolSpec tool_spec(std::string_view name, std::string_view description, std::string_view schema) {
  return ToolSpec{SharedText(name), SharedText(description), SharedJson(json_value(schema))};
}

}  // namespace zelto::testing
