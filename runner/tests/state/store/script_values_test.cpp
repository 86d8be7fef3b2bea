/*
 * Checks the store that keeps a script's values for one chat and one bot. The first tests use fake
 * rows that record each statement, and the later ones repeat the main cases on the real local
 * store. A save asks the roster check, then runs its deletes and its upserts in one transaction. A
 * failing read gives no values and a warning, while a failing save is both logged and returned.
 * The last test runs the codemode tool itself, so that values pass from one script run to the
 * next.
 */
#include "runner/src/state/store/script_values.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "base/src/base/async/runtime.hpp"
#include "agent/src/codemode/codemode_tool.hpp"
#include "base/src/json/parse.hpp"
#include "agent/src/tools/run_tool.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/tests/support/fake_codemode_rows.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

// The roster check captures this and reads the flag when it is called, so a test can change
// bot_in_roster after the store is built. For the same reason the fixture must not be copied or
// moved. rows comes first because the store's initializer uses it.
struct Fixture {
  std::shared_ptr<testing::FakeCodemodeValueRows> rows = std::make_shared<testing::FakeCodemodeValueRows>();
  bool bot_in_roster = true;
  RunnerValueStore store{rows, "chat-1", "bot-1", [this] { return bot_in_roster; }};
};

// The sets are a std::map, so they are walked in key order whatever order a test lists them in.
codemode::StoreWrites writes(std::vector<std::string> deletes, std::map<std::string, json::Value> sets) {
  return codemode::StoreWrites{std::move(deletes), std::move(sets)};
}

// Matches by prefix, so a test can leave out the end of a line, such as an error text that differs
// between stores.
bool has_line(const std::vector<std::string>& lines, std::string_view start) {
  for (const auto& line : lines) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

// The two rows holding 9 differ from the store's own pair in the bot or in the chat alone.
// Matching on just one of the two would let a 9 in.
TEST(RunnerValueStore, LoadsOnlyItsChatAndBot) {
  Fixture f;
  f.rows->rows = {{{"chat-1", "bot-1", "b"}, "2"}, {{"chat-1", "bot-1", "a"}, "[1]"},
                  {{"chat-1", "bot-2", "a"}, "9"}, {{"chat-2", "bot-1", "a"}, "9"}};
  EXPECT_EQ(f.store.load(), (codemode::StoredValues{{"a", "[1]"}, {"b", "2"}}));
}

// load has no way to return the error, so the warning is the one sign that tells a failed read
// from an empty store.
TEST(RunnerValueStore, AFailingReadGivesNoValues) {
  testing::LogCapture log;
  Fixture f;
  f.rows->rows = {{{"chat-1", "bot-1", "a"}, "1"}};
  f.rows->fail_reads = "disk I/O error";
  EXPECT_TRUE(f.store.load().empty());
  EXPECT_TRUE(has_line(log.lines(), " WARN reading a script's stored values error=disk I/O error"))
      << (log.lines().empty() ? "" : log.lines()[0]);
}

TEST(RunnerValueStore, SavesDeletesThenUpsertsInOneTransaction) {
  Fixture f;
  f.rows->rows = {{{"chat-1", "bot-1", "old"}, "1"}, {{"chat-1", "bot-1", "kept"}, "2"}};
  // "never" has no row, yet its delete is issued and does not fail the save. "kept" is upserted
  // before "new", though listed after it, because of the key order.
  ASSERT_TRUE(f.store.save(writes({"old", "never"}, {{"new", json::Value(json::Array{1, "x"})}, {"kept", 3}})).ok());
  EXPECT_EQ(f.rows->statements, (std::vector<std::string>{"delete old", "delete never", "upsert kept 3",
                                                            "upsert new [1,\"x\"]", "commit"}));
  EXPECT_EQ(f.store.load(), (codemode::StoredValues{{"kept", "3"}, {"new", "[1,\"x\"]"}}));
}

// The save counts as a success although nothing is written. No statement is issued, not even a
// commit, so a script that outlives its bot leaves no rows behind.
TEST(RunnerValueStore, WritesNothingForABotThatLeftTheRoster) {
  Fixture f;
  f.bot_in_roster = false;
  EXPECT_TRUE(f.store.save(writes({"a"}, {{"b", 1}})).ok());
  EXPECT_TRUE(f.rows->statements.empty());
  EXPECT_TRUE(f.rows->rows.empty());
}

TEST(RunnerValueStore, AFailingStatementRollsBackAndIsReturned) {
  testing::LogCapture log;
  Fixture f;
  f.rows->rows = {{{"chat-1", "bot-1", "a"}, "1"}};
  f.rows->fail_statement_for_key = "c";
  // The delete of a and the upsert of b come before c fails, so the rollback has both kinds of
  // change to undo.
  Status saved = f.store.save(writes({"a"}, {{"b", 2}, {"c", 3}}));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), "constraint failed");
  EXPECT_EQ(f.rows->statements.back(), "rollback");
  EXPECT_EQ(f.store.load(), (codemode::StoredValues{{"a", "1"}}));
  EXPECT_TRUE(has_line(log.lines(), " WARN saving a script's stored values error=constraint failed"));
}

// The same store over the real local store, in a temporary data folder,
// with a fake roster check.
struct RealStore {
  // folder must be declared before store, because the store is built over folder.store(). Members
  // are destroyed in reverse order, so the store also goes first.
  testing::StoreFolder folder;
  bool bot_in_roster = true;
  std::shared_ptr<codemode::ValueStore> store =
      runner_value_store(folder.store(), "chat-1", "bot-1", [this] { return bot_in_roster; });

  // Lists the whole table and not one pair, so that a write to another chat's or bot's rows would
  // show.
  std::string rows() {
    return testing::query_text(folder.store(),
                               "SELECT group_concat(chat_id || '/' || bot_id || '/' || key || '=' || json, ' ') FROM "
                               "(SELECT * FROM codemode_store ORDER BY chat_id, bot_id, key)");
  }
};

// Dereferences the parse result without a check, so it must be given valid JSON.
json::Value parsed(std::string_view text) { return *json::parse(text); }

TEST(RunnerValueStoreOnTheLocalStore, LoadsAndSavesOnlyItsChatAndBot) {
  RealStore s;
  // The key "old" exists under three pairs. The delete below must remove the one of chat-1 and
  // bot-1 and leave both rows that hold 9.
  testing::execute_sql(s.folder.store(),
                       "INSERT INTO codemode_store VALUES ('chat-1', 'bot-1', 'old', '1'), ('chat-1', 'bot-1', 'kept', '2'),"
                       " ('chat-1', 'bot-2', 'old', '9'), ('chat-2', 'bot-1', 'old', '9')");
  EXPECT_EQ(s.store->load(), (codemode::StoredValues{{"kept", "2"}, {"old", "1"}}));
  ASSERT_TRUE(s.store->save(writes({"old", "never"}, {{"new", parsed(R"([1,"x"])")}, {"kept", 3}})).ok());
  EXPECT_EQ(s.rows(), "'chat-1/bot-1/kept=3 chat-1/bot-1/new=[1,\"x\"] chat-1/bot-2/old=9 chat-2/bot-1/old=9'");
  EXPECT_EQ(s.store->load(), (codemode::StoredValues{{"kept", "3"}, {"new", "[1,\"x\"]"}}));
}

TEST(RunnerValueStoreOnTheLocalStore, DeletesRunBeforeUpsertsInOneTransaction) {
  RealStore s;
  // The triggers write each row change to a side table, which shows the order SQLite really ran
  // them in.
  testing::execute_sql(s.folder.store(),
                       "INSERT INTO codemode_store VALUES ('chat-1', 'bot-1', 'a', '1'), ('chat-1', 'bot-1', 'b', '2');"
                       "CREATE TABLE statements (what TEXT);"
                       "CREATE TRIGGER on_delete AFTER DELETE ON codemode_store BEGIN"
                       "  INSERT INTO statements VALUES ('delete ' || OLD.key); END;"
                       "CREATE TRIGGER on_insert AFTER INSERT ON codemode_store BEGIN"
                       "  INSERT INTO statements VALUES ('insert ' || NEW.key); END;"
                       "CREATE TRIGGER on_update AFTER UPDATE ON codemode_store BEGIN"
                       "  INSERT INTO statements VALUES ('update ' || NEW.key); END;");
  ASSERT_TRUE(s.store->save(writes({"a"}, {{"b", 5}, {"c", 6}})).ok());
  // b already had a row and is updated in place. A delete followed by an insert would be logged
  // differently.
  EXPECT_EQ(testing::query_text(s.folder.store(), "SELECT group_concat(what, ', ') FROM statements"),
            "'delete a, update b, insert c'");

  // A statement that fails rolls the deletes back too; the error is logged
  // and returned.
  testing::LogCapture log;
  // The trigger refuses z alone. y comes first in key order, so by then two deletes and one insert
  // are waiting to be undone.
  testing::execute_sql(s.folder.store(),
                       "CREATE TRIGGER refuse BEFORE INSERT ON codemode_store WHEN NEW.key = 'z' BEGIN"
                       "  SELECT RAISE(ABORT, 'no z here'); END;");
  const std::string before = s.rows();
  Status saved = s.store->save(writes({"b", "c"}, {{"y", 1}, {"z", 2}}));
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().full_text().find("no z here"), std::string::npos) << saved.error().full_text();
  EXPECT_EQ(s.rows(), before);
  EXPECT_TRUE(has_line(log.lines(), " WARN saving a script's stored values error="))
      << (log.lines().empty() ? "" : log.lines()[0]);
}

TEST(RunnerValueStoreOnTheLocalStore, WritesNothingForABotThatLeftTheRoster) {
  RealStore s;
  testing::execute_sql(s.folder.store(), "INSERT INTO codemode_store VALUES ('chat-1', 'bot-1', 'a', '1')");
  // The flag changes after the store was built, which shows that the roster is asked at the time
  // of the save. The delete of a is skipped as well as the set of b.
  s.bot_in_roster = false;
  EXPECT_TRUE(s.store->save(writes({"a"}, {{"b", 1}})).ok());
  EXPECT_EQ(s.rows(), "'chat-1/bot-1/a=1'");
}

TEST(RunnerValueStoreOnTheLocalStore, AFailingReadGivesNoValues) {
  RealStore s;
  testing::execute_sql(s.folder.store(), "INSERT INTO codemode_store VALUES ('chat-1', 'bot-1', 'a', '1')");
  // Renaming the table makes the store's query fail while the database itself stays open and
  // sound.
  testing::execute_sql(s.folder.store(), "ALTER TABLE codemode_store RENAME TO moved_away");
  testing::LogCapture log;
  EXPECT_TRUE(s.store->load().empty());
  EXPECT_TRUE(has_line(log.lines(), " WARN reading a script's stored values error="))
      << (log.lines().empty() ? "" : log.lines()[0]);
}

// Two runs of the codemode tool on the real store: what the first stores
// the second loads.
TEST(RunnerValueStoreOnTheLocalStore, KeepsAScriptsValuesBetweenRuns) {
  RealStore s;
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  codemode::CodemodeTool tool =
      codemode::CodemodeTool(std::make_shared<codemode::FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{}),
                             codemode::CodemodeConfig{})
          .with_value_store(s.store);
  // Calls the tool as an agent would, waits for it, and returns the last text part of its output,
  // or an empty string when there are no parts.
  auto run = [&](std::string code) {
    tools::BuiltinToolInvoker invoker;
    json::Value arguments = json::Object{{"code", std::move(code)}};
    auto output = runtime.block_on(
        tool.call("call-1", std::move(arguments), CancellationToken{}, agent::no_tool_updates(), invoker));
    EXPECT_TRUE(output.ok());
    const auto& parts = output->content;
    return parts.empty() ? std::string() : std::string(std::get<agent::TextPart>(parts.back()).text.view());
  };
  EXPECT_EQ(run("store('seen', {n: 1}); store('gone', 2); return 'stored'"), "stored");
  // Storing undefined deletes the key. Loading it then gives undefined, which JSON.stringify
  // writes as null inside an array.
  EXPECT_EQ(run("store('gone', undefined); return JSON.stringify([load('seen'), load('gone')])"), "[{\"n\":1},null]");
  // The row of "gone" has been deleted, not kept with a null value.
  EXPECT_EQ(s.rows(), "'chat-1/bot-1/seen={\"n\":1}'");
}

}  // namespace
}  // namespace zelto::store
