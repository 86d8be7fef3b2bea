/*
 * Compares the JSON body built for a Responses request with the exact text expected, first for a
 * fuller request, then for cases that leave members out or change the reasoning effort. The body
 * depends on the request and on the provider, which holds the model, its catalog entry if there is
 * one and the thinking level. Object members come out sorted by name, so a comparison as text is
 * stable.
 */
#include "agent/src/providers/responses/responses_body.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "agent/tests/support/conversation_parts.hpp"

namespace zelto::agent {
namespace {

using models::ThinkingLevel;

std::string body_of(const ResponsesProvider& provider, const StreamRequest& request) {
  return json::write_compact(build_responses_body(provider, request));
}

TEST(ResponsesBody, TheCanonicalRequest) {
  auto provider = new_responses_provider("custom", "http://h/v1", "k", "m");
  provider.set_thinking_level(ThinkingLevel::medium);
  StreamRequest request;
  request.system_prompt = "S";
  request.messages = {testing::user_message("hi")};
  request.tools = {testing::tool_spec("t", "D", R"({"type":"object"})")};
  request.options.session_id = "s1";
  request.max_tokens = 100;
  // The system prompt becomes "instructions", the session id "prompt_cache_key" and max_tokens
  // "max_output_tokens". The tool settings appear because the request has a tool.
  EXPECT_EQ(body_of(provider, request),
            R"({"input":[{"content":[{"text":"hi","type":"input_text"}],"role":"user","type":"message"}],"instructions":"S","max_output_tokens":100,"model":"m","parallel_tool_calls":true,"prompt_cache_key":"s1","reasoning":{"effort":"medium"},"store":false,"stream":true,"tool_choice":"auto","tools":[{"description":"D","name":"t","parameters":{"type":"object"},"strict":false,"type":"function"}]})");
}

TEST(ResponsesBody, MembersByCondition) {
  struct Case {
    const char* name;
    std::string provider, model;
    std::optional<ThinkingLevel> level;
    bool tools;
    std::string expected;
  };
  // What varies by case goes around two fixed pieces. The sorted order puts model,
  // parallel_tool_calls and reasoning after "instructions" and before "store", and the other tool
  // members after "stream".
  const std::string input = R"({"input":[{"content":[{"text":"hi","type":"input_text"}],"role":"user","type":"message"}],"instructions":"",)";
  const std::string fixed = R"("store":false,"stream":true)";
  // Without a catalog entry, max is sent as it is and off sends no reasoning at all. With one, the
  // level is fitted to the model: off becomes "none" where the model lists off, off and minimal
  // rise to "low" where its levels start there, and a model without levels gets no reasoning even
  // for high.
  const Case cases[] = {
      {"no tools, no max_tokens, no session, an empty system", "custom", "m", {}, false,
       input + R"("model":"m",)" + fixed + "}"},
      {"off without a catalog model", "custom", "m", ThinkingLevel::off, false, input + R"("model":"m",)" + fixed + "}"},
      {"max without a catalog model", "custom", "m", ThinkingLevel::max, false,
       input + R"("model":"m","reasoning":{"effort":"max"},)" + fixed + "}"},
      {"off on a model that lists off", "opencode-go", "gpt-6-luna", ThinkingLevel::off, false,
       input + R"("model":"gpt-6-luna","reasoning":{"effort":"none"},)" + fixed + "}"},
      {"off on a model from low up", "opencode", "gpt-6.1-sol", ThinkingLevel::off, false,
       input + R"("model":"gpt-6.1-sol","reasoning":{"effort":"low"},)" + fixed + "}"},
      {"minimal on a model from low up", "opencode", "gpt-6.1-sol", ThinkingLevel::minimal, false,
       input + R"("model":"gpt-6.1-sol","reasoning":{"effort":"low"},)" + fixed + "}"},
      {"a catalog model without levels", "opencode", "qwen3.8-max", ThinkingLevel::high, false,
       input + R"("model":"qwen3.8-max",)" + fixed + "}"},
      {"a schema given out of order is sent sorted", "custom", "m", {}, true,
       input + R"("model":"m","parallel_tool_calls":true,)" + fixed +
           R"(,"tool_choice":"auto","tools":[{"description":"D","name":"t","parameters":{"properties":{"a":{"type":"string"}},"type":"object"},"strict":false,"type":"function"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = new_responses_provider(c.provider, "http://h", "k", c.model);
    // Makes sure the named models are found in the catalog; without an entry a case would test the
    // other path.
    EXPECT_EQ(provider.model_info() != nullptr, c.provider != "custom");
    provider.set_thinking_level(c.level);
    StreamRequest request;
    request.messages = {testing::user_message("hi")};
    if (c.tools) request.tools = {testing::tool_spec("t", "D", R"({"type":"object","properties":{"a":{"type":"string"}}})")};
    EXPECT_EQ(body_of(provider, request), c.expected);
  }
}

TEST(ResponsesBody, EffortNames) {
  // Off is the one level whose name differs. Minimal keeps its own name here, as raising it to
  // what a model offers is a separate step.
  const std::pair<ThinkingLevel, std::string_view> names[] = {
      {ThinkingLevel::off, "none"},       {ThinkingLevel::minimal, "minimal"}, {ThinkingLevel::low, "low"},
      {ThinkingLevel::medium, "medium"}, {ThinkingLevel::high, "high"},       {ThinkingLevel::xhigh, "xhigh"},
      {ThinkingLevel::max, "max"}};
  for (const auto& [level, name] : names) EXPECT_EQ(responses_effort_name(level), name);
}

TEST(ResponsesBody, ToolCallIdsPassUnchangedThroughTheTransform) {
  auto provider = new_responses_provider("custom", "http://h", "k", "m");
  StreamRequest request;
  // The call was made under another provider and its id holds a "|". The id must stay the same in
  // the call and in its output, since that is what pairs them.
  request.messages = {testing::user_message("go"),
                      testing::assistant_message("anthropic", "claude-opus-5", {testing::tool_call_part("toolu_01|odd", "ls")}),
                      testing::tool_result("toolu_01|odd", "ls", {testing::text_part("ok")})};
  const std::string body = body_of(provider, request);
  EXPECT_NE(body.find(R"("call_id":"toolu_01|odd","name":"ls")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("call_id":"toolu_01|odd","output":"ok")"), std::string::npos) << body;
}

}  // namespace
}  // namespace zelto::agent
