/*
 * Compares the request bodies built for the two signed-in back ends, Grok and ChatGPT, from the
 * same conversation. The body tests call the builders directly and look at single fields, so no
 * token or server is needed. The last test runs whole requests to show that a provider without a
 * token source fails before it sends anything.
 */
#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "agent/src/providers/chatgpt/chatgpt_request.hpp"
#include "agent/src/providers/grok/grok_request.hpp"
#include "agent/tests/support/conversation_parts.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "agent/tests/support/signin_fixture.hpp"

namespace zelto::agent {
namespace {

using models::ThinkingLevel;

// An absent field gives nullopt, so a body that leaves reasoning out differs from one that sends
// it as null.
std::optional<std::string> reasoning_of(const json::Value& body) {
  const json::Value* reasoning = body.find("reasoning");
  return reasoning ? std::optional(json::write_compact(*reasoning)) : std::nullopt;
}

TEST(SignedInBodies, EachBackEndNamesTheLevels) {
  struct Case {
    std::optional<ThinkingLevel> level;
    std::optional<std::string> grok, chatgpt;
  };
  // Written as text in the key order of the body, since the comparison is between compact JSON
  // strings.
  const auto chatgpt = [](std::string effort) { return R"({"effort":")" + effort + R"(","summary":"auto"})"; };
  const auto grok = [](std::string effort) { return R"({"effort":")" + effort + "\"}"; };
  // An unset level and "off" both leave the field out. Neither back end is sent "minimal"; it
  // becomes "low". The two part ways only at "max", which Grok gets as "xhigh".
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {ThinkingLevel::off, std::nullopt, std::nullopt},
      {ThinkingLevel::minimal, grok("low"), chatgpt("low")},
      {ThinkingLevel::low, grok("low"), chatgpt("low")},
      {ThinkingLevel::medium, grok("medium"), chatgpt("medium")},
      {ThinkingLevel::high, grok("high"), chatgpt("high")},
      {ThinkingLevel::xhigh, grok("xhigh"), chatgpt("xhigh")},
      {ThinkingLevel::max, grok("xhigh"), chatgpt("max")},
  };
  // No catalog fitting: a model the catalog does not know asks the same.
  for (const char* model : {"", "unknown-model"}) {
    auto grok_provider = new_grok_provider(nullptr, model, SignInSettings{});
    auto chatgpt_provider = new_chatgpt_provider(model, nullptr, SignInSettings{});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(model) + " " + (c.level ? std::string(models::thinking_level_name(*c.level)) : "none"));
      // The providers are reused for all rows, so the level must be set each time, also when it is
      // nullopt, or the previous row's would remain.
      grok_provider.set_thinking_level(c.level);
      chatgpt_provider.set_thinking_level(c.level);
      EXPECT_EQ(reasoning_of(build_grok_body(grok_provider, testing::system_and_hi())), c.grok);
      EXPECT_EQ(reasoning_of(build_chatgpt_body(chatgpt_provider, testing::system_and_hi())), c.chatgpt);
    }
  }
}

TEST(SignedInBodies, ToolImagesTravelApartForGrokOnly) {
  StreamRequest request = testing::system_and_hi();
  request.messages.push_back(testing::assistant_message("grok", "grok-4.7", {testing::tool_call_part("c1", "read")}));
  // The tool result holds nothing but an image, so its text form is empty and Grok's output has to
  // use a placeholder.
  request.messages.push_back(testing::tool_result("c1", "read", {testing::image_part("AAAA")}));
  const json::Value grok = build_grok_body(new_grok_provider(nullptr, std::nullopt, SignInSettings{}), request);
  const json::Value chatgpt = build_chatgpt_body(new_chatgpt_provider(std::nullopt, nullptr, SignInSettings{}), request);
  // These references point into the two body values above, which therefore have to be named
  // locals.
  const json::Array& grok_input = grok.find("input")->as_array();
  const json::Array& chatgpt_input = chatgpt.find("input")->as_array();
  // Grok's tool output can carry only text here, so the image follows as a user item of its own:
  // four items against ChatGPT's three, where the output is an array.
  ASSERT_EQ(grok_input.size(), 4u);
  EXPECT_EQ(json::write_compact(*grok_input[2].find("output")), R"x("(see attached image)")x");
  EXPECT_EQ(json::write_compact(*grok_input[3].find("role")), R"("user")");
  ASSERT_EQ(chatgpt_input.size(), 3u);
  EXPECT_TRUE(chatgpt_input[2].find("output")->is_array());
}

TEST(SignedInBodies, AProviderWithoutATokenSourceIsNotConnected) {
  testing::FakeProviderServer model_server({testing::completed_responses_reply()});
  // Both providers are pointed at the local server, so that a request sent by mistake would be
  // counted there. Grok takes the address after construction, ChatGPT through its settings.
  auto grok = new_grok_provider(nullptr, std::nullopt, SignInSettings{}).with_base_url(model_server.url());
  SignInSettings settings;
  settings.chatgpt_backend_root = model_server.url();
  auto chatgpt = new_chatgpt_provider(std::nullopt, nullptr, settings);
  EXPECT_EQ(testing::run_signed_in_request(grok, testing::system_and_hi()),
            (std::vector<std::string>{R"(Error "Grok sign-in: Grok is not connected")"}));
  EXPECT_EQ(testing::run_signed_in_request(chatgpt, testing::system_and_hi()),
            (std::vector<std::string>{R"(Error "ChatGPT sign-in: ChatGPT is not connected")"}));
  // The error has to come before any connection is made; the server's one reply stays unused.
  EXPECT_EQ(model_server.request_count(), 0u);
}

}  // namespace
}  // namespace zelto::agent
