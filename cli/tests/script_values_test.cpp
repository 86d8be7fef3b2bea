/*
 * Checks how RunnerValueStore loads and saves the script values of one chat and bot, over fake
 * rows that record each statement. A save first asks whether the bot is still in the roster, then
 * deletes, upserts and commits, or rolls back on a failure. Both a failed load and a failed save
 * leave a warning in the log.
 */
#include "cli/src/script_values.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "agent/tests/support/log_capture.hpp"
#include "cli/tests/support/fake_codemode_rows.hpp"

namespace zelto {
namespace {

// The store is built from rows, so rows must be declared first. Its roster check reads
// bot_in_roster through this: a test can flip the flag later, but the fixture must not move.
struct Fixture {
  std::shared_ptr<testing::FakeCodemodeValueRows> rows = std::make_shared<testing::FakeCodemodeValueRows>();
  bool bot_in_roster = true;
  RunnerValueStore store{rows, "chat-1", "bot-1", [this] { return bot_in_roster; }};
};

codemode::StoreWrites writes(std::vector<std::string> deletes, std::map<std::string, json::Value> sets) {
  return codemode::StoreWrites{std::move(deletes), std::move(sets)};
}

bool has_line(const std::vector<std::string>& lines, std::string_view start) {
  for (const auto& line : lines) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

TEST(RunnerValueStore, LoadsOnlyItsChatAndBot) {
  Fixture f;
  // The keys are chat, bot and name. The value "9" marks rows of another bot or chat, which must
  // not show up.
  f.rows->rows = {{{"chat-1", "bot-1", "b"}, "2"}, {{"chat-1", "bot-1", "a"}, "[1]"},
                  {{"chat-1", "bot-2", "a"}, "9"}, {{"chat-2", "bot-1", "a"}, "9"}};
  EXPECT_EQ(f.store.load(), (codemode::StoredValues{{"a", "[1]"}, {"b", "2"}}));
}

TEST(RunnerValueStore, AFailingReadGivesNoValues) {
  testing::LogCapture log;
  Fixture f;
  f.rows->rows = {{{"chat-1", "bot-1", "a"}, "1"}};
  f.rows->fail_reads = "disk I/O error";
  // load has no error to return, so a failed read looks like an empty store. The row put in above
  // shows that the emptiness comes from the failure.
  EXPECT_TRUE(f.store.load().empty());
  EXPECT_TRUE(has_line(log.lines(), " WARN reading a script's stored values error=disk I/O error"))
      << (log.lines().empty() ? "" : log.lines()[0]);
}

TEST(RunnerValueStore, SavesDeletesThenUpsertsInOneTransaction) {
  Fixture f;
  f.rows->rows = {{{"chat-1", "bot-1", "old"}, "1"}, {{"chat-1", "bot-1", "kept"}, "2"}};
  ASSERT_TRUE(f.store.save(writes({"old", "never"}, {{"new", json::Value(json::Array{1, "x"})}, {"kept", 3}})).ok());
  // Deleting the absent "never" is no error. The upserts follow the order of the std::map, so
  // "kept" precedes "new" although it was listed second.
  EXPECT_EQ(f.rows->statements, (std::vector<std::string>{"delete old", "delete never", "upsert kept 3",
                                                            "upsert new [1,\"x\"]", "commit"}));
  EXPECT_EQ(f.store.load(), (codemode::StoredValues{{"kept", "3"}, {"new", "[1,\"x\"]"}}));
}

TEST(RunnerValueStore, WritesNothingForABotThatLeftTheRoster) {
  Fixture f;
  f.bot_in_roster = false;
  // The writes are dropped, yet the save reports success.
  EXPECT_TRUE(f.store.save(writes({"a"}, {{"b", 1}})).ok());
  EXPECT_TRUE(f.rows->statements.empty());
  EXPECT_TRUE(f.rows->rows.empty());
}

TEST(RunnerValueStore, AFailingStatementRollsBackAndIsReturned) {
  testing::LogCapture log;
  Fixture f;
  f.rows->rows = {{{"chat-1", "bot-1", "a"}, "1"}};
  f.rows->fail_statement_for_key = "c";
  // The delete of "a" and the upsert of "b" come before "c" fails. The rollback has to bring "a"
  // back and drop "b", which the load below confirms.
  Status saved = f.store.save(writes({"a"}, {{"b", 2}, {"c", 3}}));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), "constraint failed");
  EXPECT_EQ(f.rows->statements.back(), "rollback");
  EXPECT_EQ(f.store.load(), (codemode::StoredValues{{"a", "1"}}));
  EXPECT_TRUE(has_line(log.lines(), " WARN saving a script's stored values error=constraint failed"));
}

}  // namespace
}  // namespace zelto
