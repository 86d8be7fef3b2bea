/*
 * Turns the first message that a cut keeps into a short phrase that points the model at it.
 * describe_cut_message dispatches on the message type through Describe; user and assistant text is
 * flattened and shortened by message_snippet, and where no visible text is left the wording falls
 * back to something else.
 */
#include "agent/src/compaction/cut_description.hpp"

#include <fmt/format.h>

#include "base/src/json/write.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::agent {

namespace {

// The texts of the Text parts, joined with `separator`.
std::string joined_texts(const std::vector<ContentPart>& content, std::string_view separator) {
  std::string joined;
  bool first = true;
  for (const ContentPart& part : content) {
    const auto* text = std::get_if<TextPart>(&part);
    if (!text) continue;
    // Tracked by a flag and not by joined.empty(), so a separator also follows an empty first
    // part.
    if (!first) joined += separator;
    joined += text->text.view();
    first = false;
  }
  return joined;
}

struct Describe {
  std::string operator()(const UserMessage& message) const {
    if (auto snippet = message_snippet(joined_texts(message.content, " "))) {
      return fmt::format("the message that begins \"{}\"", *snippet);
    }
    return "the message with an image";
  }

  std::string operator()(const AssistantMessage& message) const {
    if (auto snippet = message_snippet(assistant_text(message))) {
      return fmt::format("your message that begins \"{}\"", *snippet);
    }
    // Without visible text, the first tool call stands for the message; later calls are not
    // mentioned.
    for (const AssistantPart& part : message.content) {
      if (const auto* call = std::get_if<ToolCall>(&part)) {
        const std::string arguments = json::write_compact(call->arguments);
        return fmt::format("your {} call with {}", call->name.view(),
                           text::truncate_chars_with_ellipsis(arguments, kSnippetChars));
      }
    }
    return "your next message";
  }

  std::string operator()(const ToolResultMessage& message) const {
    return fmt::format("the result of your {} call", message.tool_name.view());
  }

  std::string operator()(const CustomMessage& message) const {
    return fmt::format("the {} entry", message.kind.view());
  }
};

}  // namespace

std::optional<std::string> message_snippet(std::string_view text) {
  std::string collapsed;
  for (const std::string_view word : text::split_unicode_white_space(text)) {
    // A space goes in before each word but the first, so "  fix   the bug " becomes "fix the bug".
    if (!collapsed.empty()) collapsed += ' ';
    collapsed.append(word);
  }
  if (collapsed.empty()) return std::nullopt;
  return text::truncate_chars_with_ellipsis(collapsed, kSnippetChars);
}

std::string describe_cut_message(const AgentMessage& message) { return std::visit(Describe{}, message); }

}  // namespace zelto::agent
