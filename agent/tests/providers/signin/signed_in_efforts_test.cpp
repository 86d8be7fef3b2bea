/*
 * Checks which reasoning effort each signed-in back end is sent for every thinking level.
 * Providers are built without a token source, which is enough because only the body builders run
 * and nothing is sent.
 */
#include <gtest/gtest.h>

#include "agent/src/json/write.hpp"
#include "agent/src/providers/chatgpt/chatgpt_request.hpp"
#include "agent/src/providers/grok/grok_request.hpp"
#include "agent/tests/support/signin_fixture.hpp"

namespace zelto::agent {
namespace {

using models::ThinkingLevel;

// Returns the field as compact text, or nullopt when the body has no such key.
std::optional<std::string> reasoning_of(const json::Value& body) {
  const json::Value* reasoning = body.find("reasoning");
  return reasoning ? std::optional(json::write_compact(*reasoning)) : std::nullopt;
}

TEST(SignedInEfforts, EachBackEndNamesTheLevels) {
  struct Case {
    std::optional<ThinkingLevel> level;
    std::optional<std::string> grok, chatgpt;
  };
  // ChatGPT's form also carries a summary setting, so the same effort gives different text for the
  // two back ends.
  const auto chatgpt = [](std::string effort) { return R"({"effort":")" + effort + R"(","summary":"auto"})"; };
  const auto grok = [](std::string effort) { return R"({"effort":")" + effort + "\"}"; };
  // For example, max is capped to "xhigh" for Grok but stays "max" for ChatGPT, and minimal is
  // raised to "low" for both.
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
      // Replaces the level left by the previous row; nullopt clears it.
      grok_provider.set_thinking_level(c.level);
      chatgpt_provider.set_thinking_level(c.level);
      EXPECT_EQ(reasoning_of(build_grok_body(grok_provider, testing::system_and_hi())), c.grok);
      EXPECT_EQ(reasoning_of(build_chatgpt_body(chatgpt_provider, testing::system_and_hi())), c.chatgpt);
    }
  }
}

}  // namespace
}  // namespace zelto::agent
