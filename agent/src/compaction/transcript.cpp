/*
 * Builds the plain text of a conversation for a summary request. render_transcript visits the
 * messages in order, and each Render overload appends to the same string through a reference; only
 * a tool result's text is gathered separately first. Each message writes its own closing blank
 * line, so the loop needs no separator.
 */
#include "agent/src/compaction/transcript.hpp"

#include "base/src/json/write.hpp"
#include "base/src/text/utf8.hpp"

namespace zelto::agent {

namespace {

// Appends the texts of the Text parts joined with "\n"; gives whether any
// other part was seen.
bool append_texts(std::string& out, const std::vector<ContentPart>& content) {
  // A flag is needed because out may already hold the role label, so its emptiness can't tell
  // whether a separator is due.
  bool first = true;
  bool other = false;
  for (const ContentPart& part : content) {
    const auto* text = std::get_if<TextPart>(&part);
    if (!text) {
      other = true;
      continue;
    }
    if (!first) out += '\n';
    out += text->text.view();
    first = false;
  }
  return other;
}

struct Render {
  std::string& out;

  void operator()(const UserMessage& message) const {
    out += "[User]\n";
    if (append_texts(out, message.content)) out += "\n(with an image)";
    out += "\n\n";
  }

  void operator()(const AssistantMessage& message) const {
    out += "[Assistant]\n";
    // Parts that are neither text nor tool calls are passed over, so a message of only such parts
    // leaves just its label.
    for (const AssistantPart& part : message.content) {
      if (const auto* text = std::get_if<TextPart>(&part)) {
        out += text->text.view();
        out += '\n';
      } else if (const auto* call = std::get_if<ToolCall>(&part)) {
        out += "[Tool call: ";
        out += call->name.view();
        out += '(';
        json::append_compact(out, call->arguments);
        out += ")]\n";
      }
    }
    out += '\n';
  }

  void operator()(const ToolResultMessage& message) const {
    out += "[Tool result: ";
    out += message.tool_name.view();
    if (message.is_error) out += ", error";
    out += "]\n";
    // Gathered apart from out so that the cut counts the joined text of all parts and not the
    // transcript before it.
    std::string texts;
    append_texts(texts, message.content);
    out += text::truncate_chars_with_ellipsis(texts, kTranscriptToolResultChars);
    out += "\n\n";
  }

  void operator()(const CustomMessage& message) const {
    out += '[';
    out += message.kind.view();
    out += "]\n";
    json::append_compact(out, message.data);
    out += "\n\n";
  }
};

}  // namespace

std::string render_transcript(std::span<const AgentMessage> messages) {
  std::string out;
  for (const AgentMessage& message : messages) std::visit(Render{out}, message);
  return out;
}

}  // namespace zelto::agent
