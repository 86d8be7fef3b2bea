/*
 * Shortens the text of messages that would take too much of the model's window.
 * message_token_budget turns a window into a limit for one message, and cut_oversized_messages
 * applies such a limit in place to the list it is given, ending a cut text with
 * oversized_message_note.
 */
#include "runner/src/bots/turn/oversized_messages.hpp"

#include <fmt/format.h>

#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/compaction/estimate.hpp"
#include "base/src/text/byte_size.hpp"
#include "base/src/text/utf8.hpp"

namespace zelto::turn {
namespace {

// Cuts the text parts of one message's content so that together they hold
// at most `allowed` bytes; the first parts keep their text.
template <class Part>
void cut_text_parts(std::vector<Part>& content, std::uint64_t allowed) {
  // The parts share one allowance. With 100 bytes and text parts of 60, 80 and 10, the first stays
  // whole, the second is cut to at most 40 and the third is reduced to its note.
  for (Part& part : content) {
    auto* text = std::get_if<agent::TextPart>(&part);
    if (!text) continue;
    const std::string_view whole = text->text.view();
    if (whole.size() <= allowed) {
      allowed -= whole.size();
      continue;
    }
    const std::string_view kept = text::utf8_prefix_within(whole, allowed);
    std::string cut;
    const std::string note = oversized_message_note(whole.size() - kept.size(), whole.size());
    cut.reserve(kept.size() + note.size() + 2);
    cut.append(kept);
    cut.append("\n\n");
    cut.append(note);
    // whole and kept point into the old text, so it is replaced only after cut holds its copy.
    text->text = agent::SharedText(cut);
    allowed = 0;
  }
}

}  // namespace

std::uint64_t message_token_budget(std::uint64_t context_window) {
  const std::uint64_t window = context_window == 0 ? kWindowWhenUnknown : context_window;
  const std::uint64_t reserve = agent::CompactionSettings{}.reserve_tokens;
  // With a reserve of 16384, a window of 200000 gives 91808. Up to 32768 a quarter is taken, which
  // also keeps a window below the reserve from wrapping around in the unsigned subtraction.
  return window > 2 * reserve ? (window - reserve) / 2 : window / 4;
}

std::string oversized_message_note(std::uint64_t left_out_bytes, std::uint64_t whole_bytes) {
  return fmt::format(
      "[This message was cut to fit the model's context: {} of its {} were left out here. The whole text stays in "
      "the chat.]",
      text::format_byte_size(left_out_bytes), text::format_byte_size(whole_bytes));
}

void cut_oversized_messages(std::vector<agent::AgentMessage>& messages, std::uint64_t budget_tokens) {
  // Four bytes are counted per token, so a budget of 55808 tokens allows 223232 bytes.
  const std::uint64_t allowed_bytes = budget_tokens * 4;
  for (agent::AgentMessage& message : messages) {
    if (agent::estimate_message_tokens(message) <= budget_tokens) continue;
    if (auto* user = std::get_if<agent::UserMessage>(&message)) {
      cut_text_parts(user->content, allowed_bytes);
    } else if (auto* reply = std::get_if<agent::AssistantMessage>(&message)) {
      cut_text_parts(reply->content, allowed_bytes);
    } else if (auto* result = std::get_if<agent::ToolResultMessage>(&message)) {
      cut_text_parts(result->content, allowed_bytes);
    }
  }
}

}  // namespace zelto::turn
