/*
 * Checks how conversation messages become the items of a Responses "input" array, compared as
 * compact JSON text. One message can give no item, one or several: thinking gives none, and an
 * assistant message splits into its joined text and its calls. The flag handed to the builder
 * decides where images in tool results go, inside the output or in a user message after the
 * results.
 */
#include "agent/src/providers/responses/responses_input.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "agent/tests/support/conversation_parts.hpp"

namespace zelto::agent {
namespace {

using testing::image_part;
using testing::text_part;
using testing::tool_result;
using testing::user_message;

AgentMessage reply(std::vector<AssistantPart> parts) { return testing::assistant_message("custom", "m", std::move(parts)); }

TEST(ResponsesInput, Items) {
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    // When set, a tool output is plain text and its images move to a user message of their own.
    bool separate;
    std::string expected;
  };
  // What an image part holding "AAAA" becomes: its data goes unchanged into a data URL.
  const std::string png = R"({"image_url":"data:image/png;base64,AAAA","type":"input_image"})";
  // Opens the user message that carries held-back images.
  const std::string caption = R"({"text":"Images from the read tool result:","type":"input_text"})";
  // For the run of two results with the flag set, the order is output c1, output c2, caption and
  // image, then the next message, so no user item splits the outputs. An image-only result still
  // gets an output, filled with a fixed note. Texts join differently by source: assistant texts
  // "a" and "b" give "ab", while tool texts get a line feed between them. The R"j( form is needed
  // where the text holds )" because that would end a plain raw string.
  const Case cases[] = {
      {"only thinking gives no item", {reply({testing::thinking_part("hmm")})}, true, "[]"},
      {"texts join into one output_text", {reply({testing::text_reply_part("a"), testing::text_reply_part("b")})}, true,
       R"([{"content":[{"text":"ab","type":"output_text"}],"role":"assistant","type":"message"}])"},
      {"text goes before the calls of its message",
       {reply({testing::tool_call_part("c1", "ls", R"({"b":1,"a":"x"})"), testing::text_reply_part("t")})}, true,
       R"([{"content":[{"text":"t","type":"output_text"}],"role":"assistant","type":"message"},{"arguments":"{\"a\":\"x\",\"b\":1}","call_id":"c1","name":"ls","type":"function_call"}])"},
      {"an image between texts stays inside the output when the flag is clear",
       {tool_result("c1", "read", {text_part("x"), image_part("AAAA"), text_part("y")})}, false,
       R"([{"call_id":"c1","output":[{"text":"x","type":"input_text"},)" + png +
           R"(,{"text":"y","type":"input_text"}],"type":"function_call_output"}])"},
      {"runs of texts join; a run of spaces is left out",
       {tool_result("c1", "read", {text_part("  "), image_part("AAAA"), text_part("a"), text_part("b")})}, false,
       R"([{"call_id":"c1","output":[)" + png + R"(,{"text":"a\nb","type":"input_text"}],"type":"function_call_output"}])"},
      {"an image-only read result with the flag set",
       {tool_result("c1", "read", {image_part("AAAA")})}, true,
       R"j([{"call_id":"c1","output":"(see attached image)","type":"function_call_output"},{"content":[)j" + caption + "," +
           png + R"(],"role":"user","type":"message"}])"},
      {"held-back images follow the whole run and come before the next message",
       {tool_result("c1", "read", {text_part("one"), image_part("AAAA")}), tool_result("c2", "ls", {text_part("two")}),
        user_message("next")},
       true,
       R"([{"call_id":"c1","output":"one","type":"function_call_output"},{"call_id":"c2","output":"two","type":"function_call_output"},{"content":[)" +
           caption + "," + png +
           R"(],"role":"user","type":"message"},{"content":[{"text":"next","type":"input_text"}],"role":"user","type":"message"}])"},
      {"a result without parts", {tool_result("c1", "bash", {})}, true,
       R"([{"call_id":"c1","output":"","type":"function_call_output"}])"},
      {"result texts without images join with a line feed", {tool_result("c1", "bash", {text_part("a"), text_part("b")})},
       false, R"([{"call_id":"c1","output":"a\nb","type":"function_call_output"}])"},
      {"a user image", {user_message({text_part("see"), image_part("AAAA")})}, true,
       R"([{"content":[{"text":"see","type":"input_text"},)" + png + R"(],"role":"user","type":"message"}])"},
      {"a user message without parts still gives an item", {user_message(std::vector<ContentPart>{})}, true,
       R"([{"content":[],"role":"user","type":"message"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing as text also pins the member order and the escaping of call arguments, which are
    // sent as a JSON string.
    EXPECT_EQ(json::write_compact(json::Value(build_responses_input(c.messages, c.separate))), c.expected);
  }
}

}  // namespace
}  // namespace zelto::agent
