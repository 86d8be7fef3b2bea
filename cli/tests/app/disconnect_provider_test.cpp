/*
 * Checks that disconnecting a provider clears its credential and announces the change. One test
 * stores built-in and custom providers, disconnects them through the same call and counts the
 * events that follow; the other passes ids that match no provider and expects an error naming
 * them. Each test has its own fixture, so no credentials carry over.
 */
#include "cli/src/app/disconnect_provider.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/src/app/app.hpp"
#include "cli/tests/support/app_fixture.hpp"

namespace zelto::app {
namespace {

// Taking the events also clears them, which is why each pass of the loop below can expect exactly
// 1.
std::size_t roster_changes(testing::AppFixture& fixture) {
  std::size_t count = 0;
  for (const std::string& event : fixture.take_events()) {
    if (event.find("\"roster.changed\"") != std::string::npos) ++count;
  }
  return count;
}

TEST(DisconnectProvider, ForgetsBuiltInsAndRemovesCustomProviders) {
  testing::AppFixture fixture;
  App& app = fixture.app();
  app.credentials.with_lock([](credentials::Credentials& c) {
    c.deepseek = credentials::ApiKeyCredential{"sk-ds", std::nullopt, 1};
    c.chatgpt = credentials::ChatGptTokens{"a", "r", std::nullopt, "acct", std::nullopt, 9};
    c.custom["custom:m"] = credentials::CustomProvider{"M", roster::CustomApi::responses, "http://h", "", {}, 1};
  });
  // Drops whatever the setup raised, so the first count covers the first disconnect alone.
  fixture.take_events();
  for (std::string_view id : {"deepseek", "chatgpt", "custom:m", "grok"}) {
    SCOPED_TRACE(std::string(id));
    ASSERT_TRUE(disconnect_provider(app, id).ok());
    EXPECT_EQ(roster_changes(fixture), 1u);
  }
  app.credentials.with_lock([](const credentials::Credentials& c) {
    EXPECT_FALSE(c.deepseek);
    EXPECT_FALSE(c.chatgpt);
    EXPECT_FALSE(c.grok);
    EXPECT_TRUE(c.custom.empty());
    // Grok while signed out is still stamped.
    EXPECT_TRUE(c.changed_at.contains("grok"));
    EXPECT_TRUE(c.changed_at.contains("custom:m"));
  });
  EXPECT_TRUE(std::filesystem::exists(fixture.home() / "credentials.json"));
}

TEST(DisconnectProvider, UnknownIds) {
  testing::AppFixture fixture;
  // Ids are matched by case: "Grok" is refused although "grok" is accepted above.
  for (std::string_view id : {"custom:nope", "Grok", "openai"}) {
    const Status status = disconnect_provider(fixture.app(), id);
    ASSERT_FALSE(status.ok()) << id;
    EXPECT_EQ(status.error().message(), "Unknown provider " + std::string(id));
  }
}

}  // namespace
}  // namespace zelto::app
