/*
 * Builds new messages stamped from the caller's clock and gathers the plain text of a reply;
 * fields not set here keep the defaults of their structs.
 */
#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

AssistantMessage new_assistant_message(std::string_view provider, std::string_view model,
                                       const Clock& clock) {
  AssistantMessage message;
  message.provider = provider;
  message.model = model;
  message.timestamp = now_ms(clock);
  return message;
}

std::string assistant_text(const AssistantMessage& message) {
  std::string text;
  for (const AssistantPart& part : message.content) {
    // Reasoning, tool calls and server blocks are skipped, so a reply made only of those gives an
    // empty string.
    if (const auto* text_part = std::get_if<TextPart>(&part)) text.append(text_part->text.view());
  }
  return text;
}

UserMessage user_text_message(std::string_view text, const Clock& clock) {
  UserMessage message;
  message.content.push_back(TextPart{SharedText(text)});
  message.timestamp = now_ms(clock);
  return message;
}

}  // namespace zelto::agent
