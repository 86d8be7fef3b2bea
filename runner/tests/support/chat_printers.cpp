/*
 * Prints chat records as JSON in test failures. GoogleTest finds `PrintTo` by argument-dependent
 * lookup, so the overloads must stay in the namespace of the record types, not in the tests' own.
 */
#include "runner/tests/support/chat_printers.hpp"

namespace zelto::chat {

void PrintTo(const Message& message, std::ostream* out) { *out << json::to_json(message); }
void PrintTo(const Body& body, std::ostream* out) { *out << json::to_json(body); }
void PrintTo(const Author& author, std::ostream* out) { *out << json::to_json(author); }
void PrintTo(const MessageState& state, std::ostream* out) { *out << json::to_json(state); }
void PrintTo(const Attachment& attachment, std::ostream* out) { *out << json::to_json(attachment); }
void PrintTo(const CommandRun& run, std::ostream* out) { *out << json::to_json(run); }

}  // namespace zelto::chat
