/*
 * Turns each form of prompt into a message list, switching on the variant's index, so the cases
 * must follow the order of PromptInput's alternatives.
 */
#include "agent/src/agent/prompt_input.hpp"

#include <utility>

namespace zelto::agent {

std::vector<AgentMessage> into_messages(PromptInput input, const Clock& clock) {
  std::vector<AgentMessage> messages;
  switch (input.index()) {
    case 0:
      messages.emplace_back(user_text_message(std::get<0>(input), clock));
      break;
    case 1:
      messages.emplace_back(UserMessage{std::move(std::get<1>(input)), now_ms(clock)});
      break;
    case 2:
      messages.push_back(std::move(std::get<2>(input)));
      break;
    // Index 3, the list form; an empty list stays empty.
    default:
      messages = std::move(std::get<3>(input));
      break;
  }
  return messages;
}

}  // namespace zelto::agent
