// Test failures show chat records as their compact JSON text.
#pragma once

#include <ostream>

#include "runner/src/state/records/chat/message.hpp"

namespace zelto::chat {

void PrintTo(const Message& message, std::ostream* out);
void PrintTo(const Body& body, std::ostream* out);
void PrintTo(const Author& author, std::ostream* out);
void PrintTo(const MessageState& state, std::ostream* out);
void PrintTo(const Attachment& attachment, std::ostream* out);
void PrintTo(const CommandRun& run, std::ostream* out);

}  // namespace zelto::chat
