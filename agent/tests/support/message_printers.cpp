/*
 * Writes agent messages as one line of text for failed assertions. A message overload prints its
 * own header fields, then hands its content list to print_parts, which calls back into the
 * overload for the part type, down to plain text and JSON. The overloads share no state and write
 * straight to the given stream.
 */
#include "agent/tests/support/message_printers.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"

namespace zelto::agent {

namespace {

// Works for any indexable list whose element type has a PrintTo overload; an empty list prints as
// [].
template <class Parts>
void print_parts(const Parts& parts, std::ostream* out) {
  *out << "[";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) *out << ", ";
    PrintTo(parts[i], out);
  }
  *out << "]";
}

// The bare word absent can't be confused with a text that says "absent", because a present text is
// printed in quotes.
void print_optional(const std::optional<SharedText>& text, std::ostream* out) {
  if (text) {
    PrintTo(*text, out);
  } else {
    *out << "absent";
  }
}

}  // namespace

// Going through std::string makes GoogleTest quote and escape the text, so an empty text and
// trailing spaces stay visible.
void PrintTo(const SharedText& text, std::ostream* out) {
  *out << ::testing::PrintToString(std::string(text.view()));
}

void PrintTo(const SharedJson& value, std::ostream* out) { *out << json::write_compact(value.get()); }

void PrintTo(const ContentPart& part, std::ostream* out) {
  if (const auto* text = std::get_if<TextPart>(&part)) {
    *out << "Text ";
    PrintTo(text->text, out);
  } else {
    // Only the type and the size of the data are printed, which keeps a large image from flooding
    // the failure text.
    const auto& image = std::get<ImagePart>(part);
    *out << "Image " << image.mime_type.view() << " (" << image.data.size() << " bytes)";
  }
}

void PrintTo(const AssistantPart& part, std::ostream* out) {
  if (const auto* text = std::get_if<TextPart>(&part)) {
    *out << "Text ";
    PrintTo(text->text, out);
  } else if (const auto* thinking = std::get_if<ThinkingPart>(&part)) {
    *out << "Thinking ";
    PrintTo(thinking->thinking, out);
    *out << " signature ";
    print_optional(thinking->signature, out);
  } else if (const auto* call = std::get_if<ToolCall>(&part)) {
    *out << "ToolCall " << call->id.view() << " " << call->name.view() << " ";
    PrintTo(call->arguments, out);
  } else {
    *out << "ServerBlock ";
    PrintTo(std::get<ServerBlockPart>(part).block, out);
  }
}

void PrintTo(StopReason reason, std::ostream* out) {
  // Indexed by the enum's numeric value, so the order here has to follow StopReason, and a new
  // enumerator needs its name at the matching place.
  static const char* const names[] = {"Stop", "Length", "ToolUse", "Error", "Aborted"};
  *out << names[static_cast<int>(reason)];
}

void PrintTo(const UserMessage& message, std::ostream* out) {
  *out << "User at " << message.timestamp << " ";
  print_parts(message.content, out);
}

void PrintTo(const AssistantMessage& message, std::ostream* out) {
  *out << "Assistant " << message.provider.view() << "/" << message.model.view() << " at "
       << message.timestamp << " stop ";
  PrintTo(message.stop_reason, out);
  *out << " error ";
  print_optional(message.error_message, out);
  // With input 10, output 5, no cache use, total 15, no reasoning count and zero cost this gives
  // usage {10 5 0 0 15 reasoning absent cost 0}.
  const Usage& u = message.usage;
  *out << " usage {" << u.input << " " << u.output << " " << u.cache_read << " " << u.cache_write
       << " " << u.total_tokens << " reasoning "
       << (u.reasoning_tokens ? std::to_string(*u.reasoning_tokens) : "absent") << " cost "
       << u.cost.total << "} ";
  print_parts(message.content, out);
}

void PrintTo(const ToolResultMessage& message, std::ostream* out) {
  *out << "ToolResult " << message.tool_call_id.view() << " " << message.tool_name.view()
       << (message.is_error ? " error" : "") << " at " << message.timestamp << " details ";
  PrintTo(message.details, out);
  *out << " ";
  print_parts(message.content, out);
}

void PrintTo(const CustomMessage& message, std::ostream* out) {
  *out << "Custom " << message.kind.view() << " at " << message.timestamp << " ";
  PrintTo(message.data, out);
}

void PrintTo(const AgentMessage& message, std::ostream* out) {
  // The generic lambda picks the overload by the type held, so a new message kind needs a PrintTo
  // of its own.
  std::visit([out](const auto& m) { PrintTo(m, out); }, message);
}

}  // namespace zelto::agent
