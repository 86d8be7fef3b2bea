// Sent jobs, other Devices' turns and the values of codemode scripts.
#include <gtest/gtest.h>

#include <cmath>

#include "base/src/json/parse.hpp"
#include "runner/src/state/store/codemode_values.hpp"
#include "runner/src/state/store/device_turns.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/src/state/store/sent_jobs.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

using testing::dump_tables;
using testing::execute_sql;
using testing::query_integer;
using testing::query_text;

// Gives each test a new store and helpers that report a failure with its full text. store refers
// into folder, so folder must come first.
struct SmallTablesTest : ::testing::Test {
  testing::StoreFolder folder;
  LocalStore& store = folder.store();

  std::vector<SentJob> jobs() {
    Result<std::vector<SentJob>> listed = list_sent_jobs(store);
    EXPECT_TRUE(listed.ok()) << listed.error().full_text();
    // After a failure is reported, an empty list stands in, so the caller's comparison fails too
    // instead of reading a missing value.
    return listed.ok() ? *listed : std::vector<SentJob>{};
  }
  codemode::StoredValues values(std::string_view chat, std::string_view bot) {
    Result<codemode::StoredValues> loaded = load_codemode_values(store, chat, bot);
    EXPECT_TRUE(loaded.ok()) << loaded.error().full_text();
    return loaded.ok() ? *loaded : codemode::StoredValues{};
  }
  // An ASSERT here ends this helper and not the test that called it, so later checks still run
  // after a failed write.
  void write(std::string_view chat, std::string_view bot, const codemode::StoreWrites& writes) {
    const Status written = write_codemode_values(store, chat, bot, writes);
    ASSERT_TRUE(written.ok()) << written.error().full_text();
  }
  // Gives the keys of the whole table in a fixed order. With no rows group_concat yields NULL,
  // which query_text shows as the bare word NULL.
  std::string keys() {
    return query_text(store,
                      "SELECT group_concat(chat_id || '/' || bot_id || '/' || key, ' ') FROM "
                      "(SELECT * FROM codemode_store ORDER BY chat_id, bot_id, key)");
  }
};

json::Value parsed(std::string_view text) { return *json::parse(text); }

// The jobs are recorded out of time order, so the expected order can only come from sent_at.
TEST_F(SmallTablesTest, SentJobsComeOldestFirstAndOnceById) {
  const SentJob late{"job-late", "c1", "b1", std::nullopt, "runner-1", 1700000300.5};
  const SentJob early{"job-early", "c2", "b2", "rt-1", "runner-2", 1700000100.25};
  SentJob twice{"job-twice", "c1", "b1", std::nullopt, "runner-1", 1700000200.0};
  ASSERT_TRUE(record_sent_job(store, late).ok());
  ASSERT_TRUE(record_sent_job(store, twice).ok());
  ASSERT_TRUE(record_sent_job(store, early).ok());
  // Recording a known id replaces its row. The new chat, routine and time all come back, and the
  // earlier time moves the job from the middle to the front.
  twice.chat_id = "c9";
  twice.routine_id = "rt-9";
  twice.sent_at = 1700000000.0;
  ASSERT_TRUE(record_sent_job(store, twice).ok());
  EXPECT_EQ(jobs(), (std::vector<SentJob>{twice, early, late}));

  ASSERT_TRUE(forget_sent_job(store, "job-early").ok());
  // Forgetting an id that is not stored succeeds and changes nothing.
  ASSERT_TRUE(forget_sent_job(store, "job-unknown").ok());
  EXPECT_EQ(jobs(), (std::vector<SentJob>{twice, late}));
}

// The first job is valid, yet the list fails as a whole instead of leaving the bad row out.
TEST_F(SmallTablesTest, AWronglyTypedSentJobFailsTheList) {
  ASSERT_TRUE(record_sent_job(store, SentJob{"j", "c", "b", std::nullopt, "r", 1.0}).ok());
  // The column's REAL affinity keeps a text that does not look like a number.
  execute_sql(store, "INSERT INTO sent_jobs VALUES ('k', 'c', 'b', NULL, 'r', 'yesterday')");
  EXPECT_FALSE(list_sent_jobs(store).ok());
}

// The turns of a Device are one row that each write replaces whole. An empty list deletes the row,
// so no empty array is left in the table.
TEST_F(SmallTablesTest, DeviceTurnsAreReplacedAndDroppedByDevice) {
  const std::vector<roster::LiveTurn> turns = {roster::LiveTurn{"job-1", "chat-1", "bot-1", std::nullopt, std::nullopt}};
  ASSERT_TRUE(write_device_turn(store, "dev-b", {}).ok()) << "no row to delete is no error";
  EXPECT_EQ(dump_tables(store), "");
  ASSERT_TRUE(write_device_turn(store, "dev-b", turns).ok());
  EXPECT_EQ(query_text(store, "SELECT json FROM device_turns WHERE id = 'dev-b'"),
            "'" + roster::live_turns_json(turns) + "'");
  std::vector<roster::LiveTurn> two = turns;
  two.push_back(roster::LiveTurn{"job-2", "chat-2", "bot-2", std::nullopt, std::nullopt});
  ASSERT_TRUE(write_device_turn(store, "dev-b", two).ok());
  ASSERT_TRUE(write_device_turn(store, "dev-c", turns).ok());
  // The turns come back through the roster load, which ties this writer to the reader used at
  // start.
  Result<RosterState> loaded = load_local_store(store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->device_turns, (std::map<std::string, std::vector<roster::LiveTurn>>{{"dev-b", two}, {"dev-c", turns}}));
  ASSERT_TRUE(write_device_turn(store, "dev-b", {}).ok());
  // The one row left is that of dev-c, so emptying one Device does not touch another.
  EXPECT_EQ(query_integer(store, "SELECT COUNT(*) FROM device_turns"), 1);
}

// A row that is not JSON text is skipped here, where a damaged roster row fails its whole load.
// One bad value therefore does not cost a script the others.
TEST_F(SmallTablesTest, ScriptValuesLoadInKeyOrderSkippingNonJson) {
  write("c1", "b1",
        codemode::StoreWrites{{}, {{"zeta", parsed("[1,2]")}, {"alpha", parsed(R"({"a":"x"})")}, {"mid", parsed("null")}}});
  write("c1", "b2", codemode::StoreWrites{{}, {{"other", parsed("true")}}});
  // Both rows are inserted by hand, since write_codemode_values takes parsed values. One is text
  // that does not parse, the other is not TEXT at all.
  execute_sql(store, "INSERT INTO codemode_store VALUES ('c1', 'b1', 'broken', 'not json')");
  execute_sql(store, "INSERT INTO codemode_store VALUES ('c1', 'b1', 'blob', x'31')");
  // A stored null is a value of its own and comes back as the text null. It is not taken for a
  // missing key.
  EXPECT_EQ(values("c1", "b1"),
            (codemode::StoredValues{{"alpha", R"({"a":"x"})"}, {"mid", "null"}, {"zeta", "[1,2]"}}));
  EXPECT_EQ(values("c2", "b1"), codemode::StoredValues{});
}

TEST_F(SmallTablesTest, ScriptWritesDeleteThenSetInOneTransaction) {
  write("c1", "b1", codemode::StoreWrites{{}, {{"k", parsed("1")}, {"gone", parsed("2")}}});
  // k is both deleted and set. It survives with its new value because the deletes run first; in
  // the other order it would be lost.
  write("c1", "b1", codemode::StoreWrites{{"gone", "k", "never"}, {{"k", parsed(R"("again")")}}});
  EXPECT_EQ(values("c1", "b1"), (codemode::StoredValues{{"k", R"("again")"}}));

  const std::int64_t before = testing::total_changes(store);
  // Empty writes must leave the change counter as it was, so a script that stores nothing costs no
  // row change.
  write("c1", "b1", codemode::StoreWrites{});
  EXPECT_EQ(testing::total_changes(store), before);

  // A set that fails (a trigger stands for any failing statement) rolls the
  // deletes of the same call back.
  execute_sql(store,
              "CREATE TRIGGER refuse BEFORE INSERT ON codemode_store WHEN NEW.key = 'bad' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const Status failed =
      write_codemode_values(store, "c1", "b1", codemode::StoreWrites{{"k"}, {{"bad", parsed("1")}}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(values("c1", "b1"), (codemode::StoredValues{{"k", R"("again")"}}));

  json::Value not_finite = parsed("[1]");
  // The NaN sits inside an array, so a check of the outermost value alone would miss it.
  not_finite.as_array().push_back(json::Value(std::nan("")));
  const Status refused =
      write_codemode_values(store, "c1", "b1", codemode::StoreWrites{{"k"}, {{"n", not_finite}}});
  ASSERT_FALSE(refused.ok());
  // k was to be deleted in the refused call, so its presence shows that the refusal left the
  // deletes undone.
  EXPECT_EQ(values("c1", "b1"), (codemode::StoredValues{{"k", R"("again")"}}));
}

// Both ways of forgetting work by bot across all chats, which is why each bot gets a row in c1 and
// in c2.
TEST_F(SmallTablesTest, ForgettingScriptValuesByBot) {
  for (const char* bot : {"b1", "b2", "b3"}) {
    write("c1", bot, codemode::StoreWrites{{}, {{"k", parsed("1")}}});
    write("c2", bot, codemode::StoreWrites{{}, {{"k", parsed("2")}}});
  }
  // b9 has no rows. A kept bot without values is no error.
  const std::vector<std::string> kept = {"b2", "b9"};
  ASSERT_TRUE(forget_codemode_values_except(store, kept).ok());
  EXPECT_EQ(keys(), "'c1/b2/k c2/b2/k'");
  write("c1", "b3", codemode::StoreWrites{{}, {{"k", parsed("3")}}});
  ASSERT_TRUE(forget_codemode_values_of_bot(store, "b2").ok());
  EXPECT_EQ(keys(), "'c1/b3/k'");
  // An empty list of kept bots clears the table. A caller must not pass one to mean that there is
  // nothing to do.
  ASSERT_TRUE(forget_codemode_values_except(store, {}).ok());
  EXPECT_EQ(keys(), "NULL");
}

// Goes through the StoreCodemodeValueRows object instead of the free functions. The result is a
// vector of pairs, so the comparison checks the order as well as the values.
TEST_F(SmallTablesTest, TheStoreRowsGivePairsInKeyOrder) {
  StoreCodemodeValueRows rows(store);
  ASSERT_TRUE(rows.write_codemode_values("c", "b", codemode::StoreWrites{{}, {{"b", parsed("2")}, {"a", parsed("1")}}}).ok());
  auto loaded = rows.load_codemode_values("c", "b");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
}

}  // namespace
}  // namespace zelto::store
