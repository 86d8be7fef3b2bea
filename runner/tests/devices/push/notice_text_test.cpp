/*
 * Checks the two steps that shape the text of a push notice: attention_text picks the line for a
 * card that waits on the user, and cut_notice_body squeezes and shortens a body. Small builders
 * wrap a card in a message, so a table row states just the field that decides its outcome. A row's
 * label is printed when it fails.
 */
#include "runner/src/devices/push/notice_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "runner/src/state/records/chat/command_run.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"

namespace zelto::push {
namespace {

chat::Message message_with(chat::Body body) {
  chat::Message message;
  message.id = "msg-1";
  message.chat_id = "chat-1";
  message.body = std::move(body);
  return message;
}

chat::Body permission(std::string decision) {
  chat::PermissionBody card;
  card.summary = "Allow Ada to read mail?";
  card.decision = std::move(decision);
  return card;
}

chat::Body command(std::string state, std::string line) {
  chat::ToolBody tool;
  tool.name = "bash";
  chat::CommandRun run;
  run.command = std::move(line);
  run.state = std::move(state);
  tool.run = std::move(run);
  return tool;
}

TEST(AttentionText, NamesWhatACardWaitsOn) {
  struct Case {
    const char* label;
    chat::Body body;
    std::optional<std::string> expected;
  };
  const std::string long_line(300, 'x');
  // A command is cut at its first line break and trimmed, so "  make deploy  \r\nrm -rf x" becomes
  // "$ make deploy". Of 300 characters 180 are kept; the "$ " comes on top of them and no ellipsis
  // marks the cut.
  const Case cases[] = {
      {"pending permission", permission("pending"), "Allow Ada to read mail?"},
      {"answered permission", permission("allowed"), std::nullopt},
      {"asking command", command("asking", "  make deploy  \r\nrm -rf x"), "$ make deploy"},
      {"long first line", command("asking", long_line), "$ " + long_line.substr(0, 180)},
      {"running command", command("running", "make"), std::nullopt},
      {"tool without a run", chat::ToolBody{}, std::nullopt},
      {"text", chat::TextBody{"hello", {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attention_text(message_with(c.body)), c.expected) << c.label;
  }
}

TEST(CutNoticeBody, CollapsesWhiteSpaceAndCountsCharacters) {
  struct Case {
    const char* label;
    std::string text;
    std::size_t count;
    std::string expected;
  };
  std::string e281;
  std::string e280;
  // "é" takes two bytes in UTF-8, so e281 has 562 bytes but 281 characters. A limit counted in
  // bytes would cut it far too early.
  for (int i = 0; i < 281; ++i) e281 += "é";
  for (int i = 0; i < 280; ++i) e280 += "é";
  // The ellipsis is added beyond the count: 300 letters at 280 give 280 letters plus "…". A text
  // of exactly 280 stays whole.
  const Case cases[] = {
      {"runs of white space", "a  \t b\n\n c", 280, "a b c"},
      {"no-break and ideographic spaces", "a\u00a0b\u3000c", 280, "a b c"},
      {"leading and trailing", "  hi  ", 280, "hi"},
      {"over the limit", std::string(300, 'a'), 280, std::string(280, 'a') + "…"},
      {"exactly the limit", std::string(280, 'a'), 280, std::string(280, 'a')},
      {"two-byte characters", e281, 280, e280 + "…"},
      {"halving", "one two three", 3, "one…"},
      {"empty", "", 280, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_notice_body(c.text, c.count), c.expected) << c.label;
  }
  EXPECT_EQ(count_chars(e281), 281u);
}

}  // namespace
}  // namespace zelto::push
