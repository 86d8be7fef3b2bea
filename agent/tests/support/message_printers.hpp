// Readable test failures for agent messages: GoogleTest finds these through
// argument-dependent lookup.
#pragma once

#include <ostream>

#include "agent/src/messages/agent_message.hpp"
#include "agent/src/messages/assistant_event.hpp"

namespace zelto::agent {

// Prints the text quoted and escaped, as GoogleTest prints a std::string.
void PrintTo(const SharedText& text, std::ostream* out);
// Prints compact JSON, so strings inside it follow JSON escaping rather than GoogleTest's.
void PrintTo(const SharedJson& value, std::ostream* out);
void PrintTo(const ContentPart& part, std::ostream* out);
void PrintTo(const AssistantPart& part, std::ostream* out);
void PrintTo(const UserMessage& message, std::ostream* out);
void PrintTo(const AssistantMessage& message, std::ostream* out);
void PrintTo(const ToolResultMessage& message, std::ostream* out);
void PrintTo(const CustomMessage& message, std::ostream* out);
// Forwards to the overload of the message kind held, adding nothing of its own.
void PrintTo(const AgentMessage& message, std::ostream* out);
// Prints the name, which comes from a table ordered like the enum.
void PrintTo(StopReason reason, std::ostream* out);

}  // namespace zelto::agent
