/*
 * Checks how a single message too large for the model's context is shortened. The budget is worked
 * out from the window, the text beyond it is cut, and a note in the text's place tells the model
 * how much is missing. Sizes are chosen small, so the expected texts can be followed by hand at
 * four bytes a token.
 */
#include "runner/src/bots/turn/oversized_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace zelto::turn {
namespace {

// Flattens a message of any of the three kinds and puts a '|' after each part, text or not. The
// marks show where parts end, so a part that was lost or merged changes the result.
std::string cut_texts_of(const agent::AgentMessage& message) {
  std::string out;
  auto add = [&out](const auto& content) {
    for (const auto& part : content) {
      if (const auto* text = std::get_if<agent::TextPart>(&part)) out += text->text.view();
      out += '|';
    }
  };
  if (const auto* user = std::get_if<agent::UserMessage>(&message)) add(user->content);
  if (const auto* reply = std::get_if<agent::AssistantMessage>(&message)) add(reply->content);
  if (const auto* result = std::get_if<agent::ToolResultMessage>(&message)) add(result->content);
  return out;
}

agent::UserMessage user_of_texts(std::vector<std::string> texts) {
  agent::UserMessage message;
  for (std::string& text : texts) message.content.push_back(agent::TextPart{text});
  return message;
}

// The budget is half of what the window leaves after the reserve: (200000 - 16384) / 2 = 91808. A
// window below twice the reserve, here 16000 against 32768, gives a quarter of itself instead.
TEST(OversizedMessages, TheBudgetLeavesRoomBesideTheMessage) {
  struct Case {
    std::uint64_t window;
    std::uint64_t budget;
  };
  const Case cases[] = {
      {200000, (200000 - 16384) / 2},
      {1050000, (1050000 - 16384) / 2},
      {0, (kWindowWhenUnknown - 16384) / 2},  // no window named: a common one assumed
      {16000, 4000},                           // smaller than twice the reserve
  };
  for (const Case& c : cases) EXPECT_EQ(message_token_budget(c.window), c.budget) << c.window;
}

TEST(OversizedMessages, OnlyWhatPassesTheBudgetIsCutAndItSaysHowMuch) {
  // A budget of 3 tokens: 12 bytes of text are kept.
  constexpr std::uint64_t budget = 3;
  const std::string euro = "\u20ac";  // three bytes, never split
  // Of 40 bytes 12 are kept, so 28 are left out.
  const std::string note_40 = oversized_message_note(28, 40);
  struct Case {
    const char* name;
    agent::AgentMessage message;
    std::string expected;
  };
  agent::ToolResultMessage result;
  result.content.push_back(agent::TextPart{std::string(40, 't')});
  // The budget is shared by a message's parts: five bytes in the first leave seven for the second,
  // so 28 of its 35 are left out, and the note counts that part alone. A three-byte character
  // after ten bytes would end at 13, so the cut moves back to 10 and 30 of 40 are left out.
  const Case cases[] = {
      {"fits", user_of_texts({std::string(12, 'a')}), std::string(12, 'a') + "|"},
      {"one part cut", user_of_texts({std::string(40, 'a')}), std::string(12, 'a') + "\n\n" + note_40 + "|"},
      {"the second part gets what the first left", user_of_texts({std::string(5, 'a'), std::string(35, 'b')}),
       std::string(5, 'a') + "|" + std::string(7, 'b') + "\n\n" + oversized_message_note(28, 35) + "|"},
      {"a character is never split", user_of_texts({std::string(10, 'a') + euro + std::string(27, 'c')}),
       std::string(10, 'a') + "\n\n" + oversized_message_note(30, 40) + "|"},
      {"the model's own reply", agent::AssistantMessage{{agent::TextPart{std::string(40, 'r')}}},
       std::string(12, 'r') + "\n\n" + note_40 + "|"},
      {"a tool's result", result, std::string(12, 't') + "\n\n" + note_40 + "|"},
  };
  for (const Case& c : cases) {
    // The second message fits and must come through unchanged, which shows that each message has a
    // budget of its own.
    std::vector<agent::AgentMessage> messages{c.message, user_of_texts({"next"})};
    cut_oversized_messages(messages, budget);
    EXPECT_EQ(cut_texts_of(messages[0]), c.expected) << c.name;
    EXPECT_EQ(cut_texts_of(messages[1]), "next|") << c.name;
  }
}

TEST(OversizedMessages, TheNoteSaysWhatWasLeftOutAndThatTheChatKeepsIt) {
  // A megabyte here is 1024 * 1024 bytes: 19,000,000 bytes are shown as 18.1 and 20,000,000 as
  // 19.1.
  EXPECT_EQ(oversized_message_note(19'000'000, 20'000'000),
            "[This message was cut to fit the model's context: 18.1 MB of its 19.1 MB were left out here. The whole "
            "text stays in the chat.]");
}

}  // namespace
}  // namespace zelto::turn
