// A conversation written out as plain text for a summary request: bracketed
// role labels, what was said, which tools were called with which arguments
// and what they returned (cut), without thinking or images.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// Characters of a tool result's text kept in a transcript before "…".
inline constexpr std::size_t kTranscriptToolResultChars = 4000;

// Each message in order, with nothing between them:
//   "[User]\n" texts joined by "\n" ["\n(with an image)"] "\n\n"
//   "[Assistant]\n" each text + "\n", each "[Tool call: name(args)]\n", then "\n"
//   "[Tool result: name[, error]]\n" texts joined by "\n", cut, "\n\n"
//   "[kind]\n" data as compact JSON "\n\n"
std::string render_transcript(std::span<const AgentMessage> messages);

}  // namespace zelto::agent
