// Loading and saving the roster tables, the metadata row and the id tables.
#include "runner/src/state/store/roster_tables.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

using testing::dump_tables;
using testing::execute_sql;
using testing::query_integer;
using testing::query_text;
using testing::StoreFolder;
using testing::total_changes;

// Gives each test its own store. The members must stay in this order, because store is a reference
// taken from folder.
struct RosterTablesTest : ::testing::Test {
  StoreFolder folder;
  LocalStore& store = folder.store();

  // Rows the save changed.
  std::int64_t save(const RosterState& state) {
    // The result is the growth of the connection's change counter. A repeated save still rewrites
    // the metadata row, so the tests write their expected counts as 1 plus the rows that differ.
    const std::int64_t before = total_changes(store);
    const Status saved = save_roster_tables(store, state);
    EXPECT_TRUE(saved.ok()) << saved.error().full_text();
    return total_changes(store) - before;
  }
  RosterState load() {
    Result<RosterState> loaded = load_local_store(store);
    EXPECT_TRUE(loaded.ok()) << loaded.error().full_text();
    // A failed load is reported above and then gives the defaults, so the test goes on without
    // reading a missing value.
    return loaded.ok() ? *loaded : RosterState{};
  }
  std::string positions(std::string_view table) {
    // The inner query sorts before the rows are joined, so the string shows position order.
    // query_text wraps a text in single quotes, as in 'a:0 c:1'.
    return query_text(store, "SELECT group_concat(id || ':' || position, ' ') FROM (SELECT id, position FROM " +
                                 std::string(table) + " ORDER BY position)");
  }
};

TEST_F(RosterTablesTest, AnEmptyDatabaseLoadsTheDefaults) {
  const RosterState loaded = load();
  EXPECT_EQ(loaded, RosterState{});
  EXPECT_TRUE(loaded.auto_review.is_enabled);
  EXPECT_TRUE(loaded.auto_review.rules.empty());
  EXPECT_EQ(loaded.last_seq, 0);
  EXPECT_EQ(loaded.machine_blob_hash, std::nullopt);
  EXPECT_FALSE(loaded.credentials_uploaded);
}

// Compares a full round trip, then looks at the stored JSON itself, so that a matching error in
// both saving and loading would still show.
TEST_F(RosterTablesTest, SavesAndLoadsEveryPart) {
  RosterState state = testing::sample_state(3);
  save(state);
  EXPECT_EQ(load(), state);
  EXPECT_EQ(query_text(store, "SELECT json FROM bots WHERE id = 'bot-1'"),
            "'" + roster::bot_json(state.bots[0]) + "'");
  EXPECT_EQ(query_text(store, "SELECT auto_review_json FROM metadata"),
            R"('{"is_enabled":true,"rules":[{"id":"r1","text":"read files","behavior":"allow"}]}')");
  // The row is inserted by hand because a roster save does not write device_turns.
  execute_sql(store, R"(INSERT INTO device_turns VALUES ('dev-b', '[{"job_id":"j","chat_id":"c","bot_id":"b"}]'))");
  state.device_turns["dev-b"] = {roster::LiveTurn{"j", "c", "b", std::nullopt, std::nullopt}};
  EXPECT_EQ(load(), state);
  // device_turns belong to their own writer; a roster save leaves them.
  save(testing::sample_state(4));
  EXPECT_EQ(load().device_turns, state.device_turns);
}

// One undecodable row must refuse the load as a whole and not come back as a roster with that row
// left out. The message names the table or part, and the single cause carries the detail.
TEST_F(RosterTablesTest, ADamagedRowFailsTheWholeLoad) {
  struct Case {
    std::string_view sql;
    std::string_view message;
  };
  // The cases cover JSON that is cut short, JSON of the wrong kind, an object with missing fields,
  // and a column holding a BLOB.
  const Case cases[] = {
      {"INSERT INTO routines VALUES ('r', 0, '{')", "decoding routines row"},
      {"INSERT INTO devices VALUES ('d', 0, '[]')", "decoding devices row"},
      {"INSERT INTO bots VALUES ('b', 0, '{\"id\":\"b\"}')", "decoding bots row"},
      {"INSERT INTO chats VALUES ('c', 0, '5')", "decoding chats row"},
      {"INSERT INTO bots VALUES ('b', 0, x'7b7d')", "decoding bots row"},
      {"INSERT INTO metadata VALUES (1, 'nope', 0, NULL, 0)", "decoding Auto-review state"},
      {"INSERT INTO device_turns VALUES ('d', '{}')", "decoding a Device's turns"},
  };
  for (const Case& c : cases) {
    // Each case needs a new store, since the damaged row of an earlier case would fail the load
    // first.
    StoreFolder fresh;
    execute_sql(fresh.store(), c.sql);
    Result<RosterState> loaded = load_local_store(fresh.store());
    ASSERT_FALSE(loaded.ok()) << c.sql;
    EXPECT_EQ(loaded.error().message(), c.message) << c.sql;
    ASSERT_EQ(loaded.error().causes().size(), 1u) << c.sql;
    EXPECT_FALSE(loaded.error().causes()[0].empty());
  }
  StoreFolder blob;
  execute_sql(blob.store(), "INSERT INTO bots VALUES ('b', 0, x'7b7d')");
  EXPECT_EQ(load_local_store(blob.store()).error().causes()[0], "column json holds BLOB, expected TEXT");
}

// A save compares with what is stored, so a repeat costs one change, the metadata row, however
// many rows the state has.
TEST_F(RosterTablesTest, TheSameStateSavedTwiceWritesOnlyTheMetadataRow) {
  const RosterState state = testing::sample_state(1);
  EXPECT_GT(save(state), 10);
  EXPECT_EQ(save(state), 1);
  EXPECT_EQ(save(state), 1);
}

TEST_F(RosterTablesTest, WritesOnlyTheRowsThatDiffer) {
  RosterState state = testing::sample_state(1);
  state.bots = {testing::sample_bot("a"), testing::sample_bot("b"), testing::sample_bot("c"),
                testing::sample_bot("d")};
  save(state);
  const std::string other_tables = query_text(store, "SELECT group_concat(json) FROM chats");

  std::swap(state.bots[1], state.bots[2]);  // a, c, b, d
  // Swapping b and c changes the position of those two rows, while a and d keep theirs. With the
  // metadata row that makes three changes.
  EXPECT_EQ(save(state), 1 + 2);
  EXPECT_EQ(positions("bots"), "'a:0 c:1 b:2 d:3'");

  state.bots[3].name = "Renamed";
  EXPECT_EQ(save(state), 1 + 1);
  state.bots.insert(state.bots.begin(), state.bots.back());  // d to the front
  state.bots.pop_back();
  // The order goes from a, c, b, d to d, a, c, b. All four positions shift, so all four rows are
  // written although no bot changed.
  EXPECT_EQ(save(state), 1 + 4);
  EXPECT_EQ(positions("bots"), "'d:0 a:1 c:2 b:3'");
  EXPECT_EQ(query_text(store, "SELECT group_concat(json) FROM chats"), other_tables);

  // A message of chat-2 is stored first, to show that removing the chat's roster row does not
  // remove its messages.
  execute_sql(store, "INSERT INTO messages VALUES ('m', 'chat-2', 1, 1, 1, 'you', NULL, 'text', 1, 1, '{}', NULL)");
  state.chats.pop_back();  // chat-2 leaves the list
  // chat-2 was last, so its delete shifts no other position and costs one change besides the
  // metadata row.
  EXPECT_EQ(save(state), 1 + 1);
  EXPECT_EQ(positions("chats"), "'chat-1:0'");
  EXPECT_EQ(query_integer(store, "SELECT count(*) FROM messages"), 1) << "other tables are not touched";
  EXPECT_EQ(load(), state);
}

// Positions in the id tables start at 1 and are not renumbered when a row goes, unlike those of
// bots and chats. Ids are compared as a set: missing ones are deleted, new ones are appended after
// the stored ones.
TEST_F(RosterTablesTest, IdTablesKeepTheirPositions) {
  RosterState state;
  state.group_deletes = {"a", "b"};
  save(state);
  EXPECT_EQ(positions("group_deletes"), "'a:1 b:2'");
  state.group_deletes = {"b", "c"};
  // a is deleted and c is inserted at position 3. b keeps position 2 and is not written.
  EXPECT_EQ(save(state), 1 + 2);
  EXPECT_EQ(positions("group_deletes"), "'b:2 c:3'");
  state.group_deletes = {"c", "b"};
  EXPECT_EQ(save(state), 1) << "a new order of stored ids is not written";
  // The load follows the stored positions, so it gives b, c and not the c, b that was saved last.
  EXPECT_EQ(load().group_deletes, (std::vector<std::string>{"b", "c"}));

  // An id listed twice is stored once and does not fail the save.
  state.blob_deletes = {"x", "y", "x"};
  // x keeps the position of its first mention, so two rows are inserted for three entries.
  EXPECT_EQ(save(state), 1 + 2);
  EXPECT_EQ(positions("blob_deletes"), "'x:1 y:2'");
  EXPECT_EQ(save(state), 1);
  state.blob_deletes.clear();
  EXPECT_EQ(save(state), 1 + 2);
}

// Rows are matched by device id, and a row whose time is unchanged is not written.
TEST_F(RosterTablesTest, LastSeenTimesWriteOnlyChanges) {
  RosterState state;
  state.device_seen = {{"a", 10}, {"b", 20}};
  EXPECT_EQ(save(state), 1 + 2);
  EXPECT_EQ(save(state), 1);
  state.device_seen["b"] = 21;
  EXPECT_EQ(save(state), 1 + 1);
  state.device_seen.erase("a");
  state.device_seen["c"] = 5;
  // b is unchanged since the last save. The two changes are the delete of a and the insert of c.
  EXPECT_EQ(save(state), 1 + 2);
  EXPECT_EQ(load().device_seen, (std::map<std::string, std::int64_t>{{"b", 21}, {"c", 5}}));
}

// The table holds at most 2000 ids. Recording one gives it the next position after the highest,
// and the rows with the lowest positions make room.
TEST_F(RosterTablesTest, AppliedBlobsKeepTheNewest) {
  auto record = [&](std::string_view id) {
    const Status done = store.write_transaction([&](sqlite::Connection& c) { return record_applied_blob(c, id); });
    ASSERT_TRUE(done.ok()) << done.error().full_text();
  };
  record("first");
  EXPECT_EQ(positions("applied_blobs"), "'first:1'");
  // Fills the table exactly to its limit, id-1 at position 1 up to id-2000 at position 2000, so
  // that the next new id must push one out.
  execute_sql(store,
              "DELETE FROM applied_blobs;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
              "INSERT INTO applied_blobs SELECT 'id-' || i, i FROM n;");
  record("new");
  EXPECT_EQ(query_integer(store, "SELECT count(*) FROM applied_blobs"), 2000);
  // id-1 had the lowest position, so it is the one dropped for the new id.
  EXPECT_EQ(query_integer(store, "SELECT count(*) FROM applied_blobs WHERE id = 'id-1'"), 0);
  EXPECT_EQ(query_integer(store, "SELECT position FROM applied_blobs WHERE id = 'new'"), 2001);
  // Recording a known id moves it to the newest position, here from 500 to 2002. The number of
  // rows does not grow, so nothing is dropped and the lowest position stays 2.
  record("id-500");
  EXPECT_EQ(query_integer(store, "SELECT count(*) FROM applied_blobs"), 2000);
  EXPECT_EQ(query_integer(store, "SELECT position FROM applied_blobs WHERE id = 'id-500'"), 2002);
  EXPECT_EQ(query_integer(store, "SELECT min(position) FROM applied_blobs"), 2);
}

// Each failure is checked by comparing dumps of the tables from before and after, which would show
// a partly written save in any table dumped.
TEST_F(RosterTablesTest, AFailedSaveLeavesEveryTableAsItWas) {
  save(testing::sample_state(1));
  const std::string before = dump_tables(store);

  RosterState not_finite = testing::sample_state(2);
  // JSON has no form for NaN, so the save must refuse the row instead of storing text that a later
  // load could not decode.
  not_finite.chats[1].meta.created_at = std::numeric_limits<double>::quiet_NaN();
  const Status refused = save_roster_tables(store, not_finite);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "not storing chats row chat-2: a number is not finite");
  EXPECT_EQ(dump_tables(store), before);

  // A statement that fails after the metadata, devices, bots and chats were
  // written: every one of them is rolled back.
  execute_sql(store,
              "CREATE TRIGGER refuse_routines BEFORE UPDATE ON routines "
              "BEGIN SELECT RAISE(ABORT, 'routines are read-only'); END;");
  // Takes a new baseline once the trigger exists, so the comparison covers just the failed save.
  const std::string with_trigger = dump_tables(store);
  // The trigger fires on UPDATE, so this relies on the first save having left a routines row that
  // this state changes.
  const Status failed = save_roster_tables(store, testing::sample_state(3));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_text(), store.path().string() + ": routines are read-only");
  EXPECT_EQ(dump_tables(store), with_trigger);

  // The store stays usable.
  execute_sql(store, "DROP TRIGGER refuse_routines");
  save(testing::sample_state(3));
  EXPECT_EQ(load(), testing::sample_state(3));
}

// The refusal comes from a value that cannot be stored and not from a failing SQL statement, and
// it must undo earlier tables in the same way.
TEST_F(RosterTablesTest, ALaterTablesRefusalRollsBackTheEarlierOnes) {
  RosterState state;
  state.devices = {testing::sample_device("d")};
  save(state);
  const std::string before = dump_tables(store);
  // Routine times are doubles: the last table's refusal rolls back the rest.
  state.routines = {testing::sample_routine("rt-1", "b")};
  state.routines[0].last_run_at = std::numeric_limits<double>::infinity();
  // The new device is valid and would be stored by itself, so finding it in the dump would show
  // that the save had been split.
  state.devices.push_back(testing::sample_device("e"));
  const Status refused = save_roster_tables(store, state);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "not storing routines row rt-1: a number is not finite");
  EXPECT_EQ(dump_tables(store), before);
}

}  // namespace
}  // namespace zelto::store
