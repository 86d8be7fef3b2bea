// A stored message too large for the model's window would make every later
// turn of its chat fail: the model's copy of it is cut to what fits, with a
// note saying so. The stored message itself is never changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::turn {

// Assumed when the provider names no window: the smallest window of the
// models a bot commonly runs on.
inline constexpr std::uint64_t kWindowWhenUnknown = 128000;

// The tokens one message may take of a window: half of what is left after
// the reply's reserve, so the system prompt, the tools and the rest of the
// chat still fit beside it. 0 means kWindowWhenUnknown.
std::uint64_t message_token_budget(std::uint64_t context_window);

// The text parts of each user, assistant and tool-result message whose
// estimate passes `budget_tokens`, cut (at a character's end) to the budget
// and followed by a note of how much was left out. Other parts and
// messages are left as they are.
void cut_oversized_messages(std::vector<agent::AgentMessage>& messages, std::uint64_t budget_tokens);

// The note ending a cut text.
std::string oversized_message_note(std::uint64_t left_out_bytes, std::uint64_t whole_bytes);

}  // namespace zelto::turn
