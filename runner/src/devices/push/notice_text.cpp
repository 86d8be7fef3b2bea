/*
 * Shapes the words of a notice. White space is folded to single spaces, lengths are counted in
 * decoded characters and not in bytes, and a message yields a line only while it waits for the
 * user's answer, so the optional result doubles as the test for that.
 */
#include "runner/src/devices/push/notice_text.hpp"

#include <variant>

#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/records/chat/command_run.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"

namespace zelto::push {

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  // Steps by the length the decoder reports: "é!" is three bytes, is visited at offsets 0 and 2,
  // and counts 2.
  for (std::size_t offset = 0; offset < text.size(); ++count) offset += text::decode_utf8_at(text, offset).length;
  return count;
}

std::string cut_notice_body(std::string_view text, std::size_t count) {
  std::string joined;
  joined.reserve(text.size());
  for (const std::string_view word : text::split_unicode_white_space(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  if (joined.size() <= count) return joined;  // never more characters than bytes
  return text::truncate_chars_with_ellipsis(joined, count);
}

std::optional<std::string> attention_text(const chat::Message& message) {
  if (const auto* card = std::get_if<chat::PermissionBody>(&message.body)) {
    if (card->decision == chat::card_decision::pending) return card->summary;
    return std::nullopt;
  }
  const auto* tool = std::get_if<chat::ToolBody>(&message.body);
  if (tool == nullptr || !tool->run || tool->run->state != chat::run_state::asking) return std::nullopt;
  std::string_view line = tool->run->command;
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The limit covers the command alone, so with "$ " in front the line can reach 182 characters.
  return "$ " + text::truncate_chars(text::trim_unicode(line), attention_command_chars);
}

}  // namespace zelto::push
