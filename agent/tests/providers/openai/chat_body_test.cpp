/*
 * Tests the JSON body of a chat completions request. Bodies are compared as complete compact text,
 * so a member too many, one missing or a changed order fails. body_of builds the whole body from a
 * provider and a request, while converted takes messages straight to the conversion, without a
 * provider. Thinking levels are checked both as a computed choice and as members of the body, and
 * the last test sends history from another provider through the full build.
 */
#include "agent/src/providers/openai/chat_body.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "agent/tests/support/conversation_parts.hpp"
#include "base/tests/support/json_text.hpp"
#include "agent/tests/support/provider_harness.hpp"

namespace zelto::agent {
namespace {

using models::ThinkingLevel;
using testing::image_part;
using testing::text_part;
using testing::tool_result;
using testing::user_message;

// Fills the system prompt, one message, one tool and the session id. max_tokens stays unset, so
// the canonical body must not have that member.
StreamRequest canonical_request() {
  StreamRequest request;
  request.system_prompt = "S";
  request.messages = {user_message("hi")};
  request.tools = {testing::tool_spec("t", "D", R"({"type":"object"})")};
  request.options.session_id = "s1";
  return request;
}

// Object members come out in sorted order, as in content before role, whatever order the code sets
// them in. That makes a fixed expected text possible.
std::string body_of(const OpenAiCompatProvider& provider, const StreamRequest& request) {
  return json::write_compact(build_chat_completions_body(provider, request));
}

TEST(ChatBody, TheCanonicalRequest) {
  // The prompt cache is not switched on here, yet the body has prompt_cache_key: for this provider
  // it is on from the start.
  auto provider = new_openai_compat_provider("openai", "http://127.0.0.1:1/v1", "k", "gpt-x");
  provider.set_thinking_level(ThinkingLevel::high);
  EXPECT_EQ(body_of(provider, canonical_request()),
            R"({"messages":[{"content":"S","role":"system"},{"content":"hi","role":"user"}],"model":"gpt-x","prompt_cache_key":"s1","reasoning_effort":"high","stream":true,"stream_options":{"include_usage":true},"tools":[{"function":{"description":"D","name":"t","parameters":{"type":"object"}},"type":"function"}]})");
}

TEST(ChatBody, MembersByCondition) {
  struct Case {
    const char* name;
    std::string system;
    std::optional<std::uint64_t> max_tokens;
    std::optional<std::string> session;
    bool prompt_cache = true;
    bool tools = false;
    std::string expected;
  };
  // What follows messages in each of these bodies. max_tokens sorts before messages, so its case
  // writes it in front. Without tools in the request there is no tools member at all.
  const std::string tail = R"("model":"m","stream":true,"stream_options":{"include_usage":true})";
  const std::string user = R"({"content":"hi","role":"user"})";
  // A system prompt made of white space alone gives no message, but the test for blank does not
  // trim what is sent. The cache key needs both the flag and a session id; the last two rows leave
  // out one of them each.
  const Case cases[] = {
      {"a blank system prompt gives no system message", " \n\t ", {}, {}, true, false,
       R"({"messages":[)" + user + "]," + tail + "}"},
      {"surrounding spaces are sent untrimmed", "  S  ", {}, {}, true, false,
       R"({"messages":[{"content":"  S  ","role":"system"},)" + user + "]," + tail + "}"},
      {"max_tokens when the request has one", "", 100, {}, true, false,
       R"({"max_tokens":100,"messages":[)" + user + "]," + tail + "}"},
      {"a session id without the flag is not a cache key", "", {}, "s1", false, false,
       R"({"messages":[)" + user + "]," + tail + "}"},
      {"the flag without a session id gives none", "", {}, {}, true, false,
       R"({"messages":[)" + user + "]," + tail + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = new_openai_compat_provider("custom", "http://h", "k", "m");
    provider.set_prompt_cache(c.prompt_cache);
    StreamRequest request;
    request.system_prompt = c.system;
    request.max_tokens = c.max_tokens;
    request.options.session_id = c.session;
    request.messages = {user_message("hi")};
    // Set in every case and visible in no expected body: cache points have no effect on this
    // format.
    request.cache_points = {1};
    EXPECT_EQ(body_of(provider, request), c.expected);
  }
}

TEST(ChatBody, ThinkingLevels) {
  struct Case {
    const char* name;
    std::string provider, model;
    std::optional<ThinkingLevel> level;
    // The first member is the effort to send, the second asks for thinking to be disabled. An
    // empty value means that the body gets neither member.
    ChatThinking expected;
  };
  // Without a catalog model, levels above high are lowered to high and off sends nothing. With
  // one, a level the model lacks moves to one it has: medium becomes high for deepseek-v4-pro, and
  // for kimi-k3 each level tried here ends at max. Off is sent as disabled for deepseek-v4-pro,
  // but as low for deepseek-v4.1-flash. A model that lists no levels gets no member, whatever the
  // level.
  const Case cases[] = {
      {"no level", "openai", "gpt-x", std::nullopt, {}},
      {"max without a catalog model", "openai", "gpt-x", ThinkingLevel::max, {"high"}},
      {"xhigh without a catalog model", "openai", "gpt-x", ThinkingLevel::xhigh, {"high"}},
      {"minimal without a catalog model", "openai", "gpt-x", ThinkingLevel::minimal, {"minimal"}},
      {"low without a catalog model", "openai", "gpt-x", ThinkingLevel::low, {"low"}},
      {"off without a catalog model", "openai", "gpt-x", ThinkingLevel::off, {}},
      {"deepseek-v4-pro: off disables thinking", "opencode", "deepseek-v4-pro", ThinkingLevel::off, {std::nullopt, true}},
      {"deepseek-v4-pro: medium moves up to high", "opencode", "deepseek-v4-pro", ThinkingLevel::medium, {"high"}},
      {"deepseek-v4-pro: max stays max", "opencode", "deepseek-v4-pro", ThinkingLevel::max, {"max"}},
      {"deepseek-v4.1-flash: off moves up to low", "opencode", "deepseek-v4.1-flash", ThinkingLevel::off, {"low"}},
      {"kimi-k3: off is max", "opencode", "kimi-k3", ThinkingLevel::off, {"max"}},
      {"kimi-k3: minimal is max", "opencode", "kimi-k3", ThinkingLevel::minimal, {"max"}},
      {"kimi-k3: high is max", "opencode", "kimi-k3", ThinkingLevel::high, {"max"}},
      {"kimi-k3: xhigh is max", "opencode", "kimi-k3", ThinkingLevel::xhigh, {"max"}},
      {"qwen3.8-max lists no levels", "opencode", "qwen3.8-max", ThinkingLevel::high, {}},
      {"qwen3.8-max lists no levels, off", "opencode", "qwen3.8-max", ThinkingLevel::off, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = new_openai_compat_provider(c.provider, "http://h", "k", c.model);
    // Makes sure a row takes the path it is meant for. A model missing from the catalog would
    // otherwise be tested under the rules for unknown models.
    EXPECT_EQ(provider.model_info() != nullptr, c.provider == "opencode");
    // The choice is checked alone first and then through the body, so a failure shows whether the
    // rule or the writing of the members is wrong.
    EXPECT_EQ(chat_thinking(c.level, provider.model_info().get()), c.expected);
    provider.set_thinking_level(c.level);
    const json::Value body = build_chat_completions_body(provider, testing::user_request("hi"));
    const json::Value* effort = body.find("reasoning_effort");
    EXPECT_EQ(effort ? std::optional<std::string>(effort->as_string()) : std::nullopt,
              c.expected.effort ? std::optional<std::string>(*c.expected.effort) : std::nullopt);
    const json::Value* thinking = body.find("thinking");
    // The word none stands for a missing member, which keeps an absent member apart from one with
    // other content.
    EXPECT_EQ(thinking ? json::write_compact(*thinking) : "none", c.expected.disabled ? R"({"type":"disabled"})" : "none");
  }
}

// Leaves out the provider, so these cases see the conversion alone, with tool results that have no
// call before them.
std::string converted(const std::vector<AgentMessage>& messages) {
  return json::write_compact(json::Value(convert_chat_messages(messages)));
}

AgentMessage reply(std::vector<AssistantPart> parts) { return testing::assistant_message("openai", "gpt-x", std::move(parts)); }

// A tool message carries text only. Images of a run of results are gathered into one user message
// after the last tool message of the run, each group under a line with the name of its tool. A
// result with images but no text says "(see attached image)", one with neither says "(no tool
// output)".
TEST(ChatBody, ConvertingMessages) {
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    std::string expected;
  };
  // The media type in the address comes from the part. The data AAAA and BBBB differ, so the order
  // of the images can be read from the expected text.
  const std::string png = R"({"image_url":{"url":"data:image/png;base64,AAAA"},"type":"image_url"})";
  const std::string jpeg = R"({"image_url":{"url":"data:image/jpeg;base64,BBBB"},"type":"image_url"})";
  // In the run of three results, c2 has no image and gets no heading; the user message holds read
  // with one image, then shot with two. Texts of users and results join with a line feed, even
  // before an empty part, so "a" and "" give "a\n", while reply texts join with nothing. Call
  // arguments are sent as JSON inside a string. Rows with a parenthesis right before a quote use
  // the raw string delimiter j, because a plain one would end there.
  const Case cases[] = {
      {"user texts are joined with a line feed", {user_message({text_part("a"), text_part("b")})},
       R"([{"content":"a\nb","role":"user"}])"},
      {"a user message without parts sends the empty text", {user_message(std::vector<ContentPart>{})},
       R"([{"content":"","role":"user"}])"},
      {"text, image, text gives three parts", {user_message({text_part("a"), image_part("AAAA"), text_part("b")})},
       R"([{"content":[{"text":"a","type":"text"},)" + png + R"(,{"text":"b","type":"text"}],"role":"user"}])"},
      {"only tool calls: null content, arguments as compact text with sorted keys",
       {reply({testing::tool_call_part("c1", "read", R"({"path":"x","b":1})"), testing::tool_call_part("c2", "ls")})},
       R"([{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{\"b\":1,\"path\":\"x\"}","name":"read"},"id":"c1","type":"function"},{"function":{"arguments":"{}","name":"ls"},"id":"c2","type":"function"}]}])"},
      {"text without calls has no tool_calls; texts join with nothing",
       {reply({testing::text_reply_part("a"), testing::text_reply_part("b")})},
       R"([{"content":"ab","role":"assistant"}])"},
      {"thinking is not sent", {reply({testing::thinking_part("hmm"), testing::text_reply_part("a")})},
       R"([{"content":"a","role":"assistant"}])"},
      {"a read result with one image and no text",
       {tool_result("c1", "read", {image_part("AAAA")})},
       R"j([{"content":"(see attached image)","role":"tool","tool_call_id":"c1"},{"content":[{"text":"Images from the read tool result:","type":"text"},)j" +
           png + R"(],"role":"user"}])"},
      {"images of a run of results follow all of its tool messages, in order",
       {tool_result("c1", "read", {text_part("one"), image_part("AAAA")}), tool_result("c2", "ls", {text_part("two")}),
        tool_result("c3", "shot", {image_part("BBBB", "image/jpeg"), image_part("AAAA")})},
       R"j([{"content":"one","role":"tool","tool_call_id":"c1"},{"content":"two","role":"tool","tool_call_id":"c2"},{"content":"(see attached image)","role":"tool","tool_call_id":"c3"},{"content":[{"text":"Images from the read tool result:","type":"text"},)j" +
           png + R"(,{"text":"Images from the shot tool result:","type":"text"},)" + jpeg + "," + png +
           R"(],"role":"user"}])"},
      {"no text and no image", {tool_result("c1", "bash", {})},
       R"j([{"content":"(no tool output)","role":"tool","tool_call_id":"c1"}])j"},
      {"result texts are joined with a line feed", {tool_result("c1", "bash", {text_part("a"), text_part("")})},
       R"([{"content":"a\n","role":"tool","tool_call_id":"c1"}])"},
      {"a user message after such a run stays separate",
       {tool_result("c1", "read", {image_part("AAAA")}), user_message("next")},
       R"j([{"content":"(see attached image)","role":"tool","tool_call_id":"c1"},{"content":[{"text":"Images from the read tool result:","type":"text"},)j" +
           png + R"(],"role":"user"},{"content":"next","role":"user"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(converted(c.messages), c.expected);
  }
}

// The reply comes from another provider, so its ids would be renamed here if this format used a
// normaliser.
TEST(ChatBody, ToolCallIdsPassUnchangedThroughTheTransform) {
  auto provider = new_openai_compat_provider("openai", "http://h", "k", "gpt-x");
  StreamRequest request;
  // The result has to follow its call directly; the transform drops a result that answers no open
  // call.
  request.messages = {user_message("go"),
                      testing::assistant_message("anthropic", "claude-opus-5", {testing::tool_call_part("toolu_01|odd id", "ls")}),
                      tool_result("toolu_01|odd id", "ls", {text_part("ok")})};
  const std::string body = body_of(provider, request);
  // The id is checked in the call and in the result, since the two must stay equal for the result
  // to belong to its call.
  EXPECT_NE(body.find(R"("id":"toolu_01|odd id")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("tool_call_id":"toolu_01|odd id")"), std::string::npos) << body;
}

}  // namespace
}  // namespace zelto::agent
