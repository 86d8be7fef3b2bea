/*
 * Checks that values saved by a bot's scripts are kept per pair of chat and bot. Scopes are cheap
 * handles onto the shared app, so two built with the same ids see the same values, and changing
 * either id gives an empty store.
 */
#include "runner/src/state/jobs/chat_bot_scope.hpp"

#include <gtest/gtest.h>

#include "base/src/json/value.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::jobs {
namespace {

using testing::AppFixture;

// Builds a batch of writes that sets a single key.
codemode::StoreWrites set(std::string key, json::Value value) {
  codemode::StoreWrites writes;
  writes.sets.emplace(std::move(key), std::move(value));
  return writes;
}

TEST(ChatBotScopeTest, ScriptValuesBelongToTheScopesChatAndBot) {
  AppFixture f;
  f.add_bot(AppFixture::sample_bot("b1"));
  f.add_bot(AppFixture::sample_bot("b2"));
  const ChatBotScope scope{"c1", "b1", f.shared_app()};
  ASSERT_TRUE(scope.script_value_store()->save(set("seen", json::Value(3))).ok());
  // Values load as their JSON text, so the number 3 comes back as "3".
  const codemode::StoredValues seen{{"seen", "3"}};
  EXPECT_EQ(scope.script_value_store()->load(), seen);
  EXPECT_TRUE((ChatBotScope{"c1", "b2", f.shared_app()}.script_value_store()->load().empty()));
  EXPECT_TRUE((ChatBotScope{"c2", "b1", f.shared_app()}.script_value_store()->load().empty()));

  // Once the bot has left the roster its scripts' writes are dropped.
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.bots.erase(s.bots.begin()); });
  // The save reports success although nothing is stored: a script still running when its bot is
  // removed should not fail over it. Loading still gives 3, not 4.
  ASSERT_TRUE(scope.script_value_store()->save(set("seen", json::Value(4))).ok());
  EXPECT_EQ(scope.script_value_store()->load(), seen);
}

}  // namespace
}  // namespace zelto::jobs
