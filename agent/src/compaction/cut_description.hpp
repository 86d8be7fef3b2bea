// The words that name the first kept message inside the checkpoint request
// ("Everything before {} is about to leave it").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// Characters (Unicode scalar values) a snippet or cut tool-call arguments
// keep before "…".
inline constexpr std::size_t kSnippetChars = 80;

// The text with each run of white space collapsed into one space and the ends
// trimmed, cut to kSnippetChars characters followed by "…"; absent when
// nothing but white space is left.
std::optional<std::string> message_snippet(std::string_view text);

// `the message that begins "…"`, "the message with an image",
// `your message that begins "…"`, "your {tool} call with {arguments}",
// "your next message", "the result of your {tool} call" or "the {kind} entry".
std::string describe_cut_message(const AgentMessage& message);

}  // namespace zelto::agent
