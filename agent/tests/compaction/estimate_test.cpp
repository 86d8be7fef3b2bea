/*
 * Pins the token estimate of a single message, which the cut, the chunks and the context size are
 * built on. Each row gives a message and its weight: the counted bytes divided by four and rounded
 * up, with a fixed weight for an image.
 */
#include "agent/src/compaction/estimate.hpp"

#include <gtest/gtest.h>

namespace zelto::agent {
namespace {

AgentMessage user_of(std::vector<ContentPart> content) { return UserMessage{std::move(content), 0}; }
AgentMessage assistant(std::vector<AssistantPart> content) {
  AssistantMessage message;
  message.content = std::move(content);
  return message;
}

TEST(EstimateMessageTokens, CountsBytesOverFourRoundedUp) {
  const ImagePart image{"iVBORw0KGgo=", "image/png"};
  // Has no content parts, so anything above 0 would come from the usage or the error text.
  AssistantMessage with_usage;
  with_usage.usage.total_tokens = 999;
  with_usage.error_message = SharedText("counted nowhere");
  struct Case {
    const char* name;
    AgentMessage message;
    // Worked rows: the read call is 4 bytes of name and 12 of arguments, 16 / 4 = 4. With
    // {"x":5.0} it is 4 + 9 = 13 bytes, so 4; written as 5 it would be 11 bytes and 3 tokens. Null
    // data is written as the 4 bytes of null, so 1, and "abcdef" counts its quotes, 8 bytes and 2
    // tokens.
    std::uint64_t tokens;
  } cases[] = {
      {"text of 9 bytes", user_of({TextPart{"123456789"}}), 3},
      {"text of 8 bytes", user_of({TextPart{"12345678"}}), 2},
      {"empty text", user_of({TextPart{""}}), 0},
      {"one image", user_of({image}), 1200},
      {"image and 1-byte text", user_of({image, TextPart{"x"}}), 1201},
      {"four 2-byte characters", user_of({TextPart{"éééé"}}), 2},
      {"tool call read {\"path\":\"a\"}", assistant({ToolCall{"id", "read", json::Object{{"path", "a"}}}}), 4},
      {"float keeps its .0", assistant({ToolCall{"id", "read", json::Object{{"x", 5.0}}}}), 4},
      {"thinking counts without its signature",
       assistant({ThinkingPart{"12345", SharedText(std::string(100, 's'))}}), 2},
      {"server block as compact JSON", assistant({ServerBlockPart{json::Object{{"a", json::Array{1, 2}}}}}), 3},
      {"assistant with no parts", assistant({}), 0},
      // Texts count their stored bytes, JSON the writer's output, where each
      // invalid byte is a 3-byte U+FFFD: {"p":"����"} is 20 bytes, not 12.
      {"invalid UTF-8 in a text", user_of({TextPart{"\xFF\xFF\xFF\xFF\xFF"}}), 2},
      {"invalid UTF-8 in JSON", assistant({ServerBlockPart{json::Object{{"p", "\xFF\xFF\xFF\xFF"}}}}), 5},
      {"usage, model and errors count nothing", with_usage, 0},
      {"custom with null data", CustomMessage{"compaction", {}, 0}, 1},
      {"custom counts its data only", CustomMessage{"a-very-long-kind", json::Value("abcdef"), 0}, 2},
      {"tool result content only",
       ToolResultMessage{"call-id", "tool-name", {TextPart{"1234"}}, json::Object{{"big", "details"}}, true, 0},
       1},
  };
  // The row's name is added to the failure text, and the loop goes on, so one run reports every
  // wrong row.
  for (const Case& c : cases) EXPECT_EQ(estimate_message_tokens(c.message), c.tokens) << c.name;
}

}  // namespace
}  // namespace zelto::agent
