// Opening the store: folders, file modes, the schema batch, its settings
// and constraints, and the errors of a file that cannot serve.
#include "runner/src/state/store/local_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/src/state/store/schema.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

namespace fs = std::filesystem;
using testing::query_integer;
using testing::query_text;
using testing::StoreFolder;
using testing::TempFolder;

// The inner query sorts and the outer one joins, so the result is a single string in name order
// that a test can compare whole. Names starting with sqlite_, such as SQLite's automatic indexes,
// are left out. The type is pasted into the SQL as it stands, so pass only a plain literal such as
// "table" or "index".
std::string names_of(LocalStore& store, std::string_view type) {
  return query_text(store, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = '" +
                               std::string(type) + "' AND name NOT LIKE 'sqlite_%' ORDER BY name)");
}

TEST(OpenLocalStore, CreatesFoldersAPrivateFileAndTheWholeSchema) {
  TempFolder folder;
  // With the mask cleared, the modes checked below come from the open itself: a strict mask such
  // as 077 would turn even a 0777 folder into 0700 and hide a wrong mode. The mask belongs to the
  // whole process, so it is put back before the first ASSERT, which can leave the test early.
  const mode_t old_mask = ::umask(0);
  const fs::path path = folder.path() / "a" / "b" / "zelto.sqlite3";
  Result<LocalStore> store = open_local_store(path);
  ::umask(old_mask);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  EXPECT_EQ(testing::file_mode(folder.path() / "a"), 0700u);
  EXPECT_EQ(testing::file_mode(folder.path() / "a" / "b"), 0700u);
  EXPECT_EQ(testing::file_mode(path), 0600u);
  // This write puts content in the log while the store is still open. The -wal and -shm files have
  // to be checked now, because SQLite normally removes them when the last connection closes.
  testing::execute_sql(*store, "INSERT INTO device_seen (id, seen_at) VALUES ('d', 1)");
  ASSERT_TRUE(fs::exists(path.string() + "-wal"));
  EXPECT_EQ(testing::file_mode(path.string() + "-wal"), 0600u);
  EXPECT_EQ(testing::file_mode(path.string() + "-shm"), 0600u);

  EXPECT_EQ(names_of(*store, "table"),
            "'applied_blobs applied_stamps begun_turns blob_deletes bots chat_history chats codemode_store "
            "deleted_chats device_seen device_turns devices group_deletes handled_records messages metadata outbox "
            "removed_messages routines sent_jobs sync_marks'");
  // The count repeats the list above as a number, so a new table has to be entered in both places.
  EXPECT_EQ(query_integer(*store, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            21);
  EXPECT_EQ(names_of(*store, "index"),
            "'applied_blobs_position handled_records_by_age messages_author messages_chat_order "
            "messages_search messages_unfinished outbox_slot removed_messages_by_age'");
  // WAL mode and user_version are stored in the file, while synchronous, foreign_keys,
  // busy_timeout and journal_size_limit belong to a connection and have to be set again at each
  // open. Here synchronous 1 is NORMAL, the timeout is in milliseconds, and the size limit is 16 *
  // 1024 * 1024 bytes.
  EXPECT_EQ(query_text(*store, "SELECT journal_mode FROM pragma_journal_mode"), "'wal'");
  EXPECT_EQ(query_integer(*store, "PRAGMA synchronous"), 1);
  EXPECT_EQ(query_integer(*store, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_integer(*store, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(query_integer(*store, "PRAGMA journal_size_limit"), 16777216);
  EXPECT_EQ(query_integer(*store, "PRAGMA user_version"), 1);
  EXPECT_EQ(store->path(), path);
}

TEST(OpenLocalStore, ReopeningKeepsRowsAndAFileKeepsItsMode) {
  StoreFolder folder;
  testing::execute_sql(folder.store(), "INSERT INTO bots (id, position, json) VALUES ('b', 0, '{}')");
  ::chmod(folder.database().c_str(), 0640);
  // The second round shows that the first reopening left the row and the schema usable. The query
  // glues the columns together: id b, position 0 and json {} give b0{}.
  for (int i = 0; i < 2; ++i) {
    LocalStore again = folder.open_again();
    EXPECT_EQ(query_text(again, "SELECT id || position || json FROM bots"), "'b0{}'");
  }
  EXPECT_EQ(testing::file_mode(folder.database()), 0640u) << "an existing file is not changed";
}

// An open that finds the schema in place writes nothing, so a one-shot
// command that only reads has nothing to sync.
TEST(OpenLocalStore, ReopeningWritesNothing) {
  StoreFolder folder;
  const std::filesystem::path log = folder.database().string() + "-wal";
  // A log that does not exist counts as 0 bytes, since file_size would throw for it. That lets the
  // comparison work whether or not the fixture has left a log behind.
  const auto log_size = [&]() -> std::uintmax_t { return fs::exists(log) ? fs::file_size(log) : 0; };
  const std::uintmax_t before = log_size();
  LocalStore again = folder.open_again();
  // A commit in WAL mode normally appends frames to the log, so an open that rewrote the schema or
  // a setting kept in the file would show up as growth.
  EXPECT_EQ(log_size(), before);
  EXPECT_EQ(query_integer(again, "PRAGMA user_version"), 1);
}

TEST(OpenLocalStore, AnOlderFileGainsTheSearchIndexAndTheStampColumn) {
  TempFolder folder;
  const fs::path path = folder.path() / "zelto.sqlite3";
  {
    // The raw connection goes round open_local_store, so the file holds just this one table,
    // without changed_at or any named index. Its user_version is already 1, the same as a current
    // file's, so the version number alone cannot tell the open that something is missing. The
    // block closes the connection before the store opens the file.
    auto raw = sqlite::Connection::open(path);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->execute_batch("CREATE TABLE messages (id TEXT PRIMARY KEY NOT NULL, chat_id TEXT NOT NULL, "
                                   "position INTEGER NOT NULL, sort_at REAL NOT NULL, created_at REAL NOT NULL, "
                                   "author_kind TEXT NOT NULL, author_bot_id TEXT, body_kind TEXT NOT NULL, "
                                   "is_complete INTEGER NOT NULL, text_nonempty INTEGER NOT NULL, message_json TEXT "
                                   "NOT NULL, UNIQUE (chat_id, position));"
                                   "INSERT INTO messages VALUES ('m', 'c', 1, 1, 1, 'you', NULL, 'text', 1, 1, '{}');"
                                   "PRAGMA user_version = 1;")
                    .ok());
  }
  {
    Result<LocalStore> store = open_local_store(path);
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    EXPECT_EQ(query_integer(*store, "SELECT count(*) FROM sqlite_master WHERE name = 'messages_search'"), 1);
    // The row written through the raw connection is still there, so the table was extended in
    // place and not made anew.
    EXPECT_EQ(query_integer(*store, "SELECT count(*) FROM messages"), 1);
    // The row it held has no stamp: a change of it from anywhere is taken.
    EXPECT_EQ(query_integer(*store, "SELECT count(*) FROM messages WHERE changed_at IS NULL"), 1);
    EXPECT_EQ(query_integer(*store, "PRAGMA user_version"), 1);
  }
  // Opened again, it has the column already.
  Result<LocalStore> again = open_local_store(path);
  ASSERT_TRUE(again.ok()) << again.error().full_text();
  // SQLite refuses to add a column whose name is taken, so the open has to look for changed_at
  // before adding it. Without that check this second open would fail.
  EXPECT_EQ(query_integer(*again, "SELECT count(*) FROM pragma_table_info('messages') WHERE name = 'changed_at'"), 1);
}

// The index that doubled the table's own UNIQUE (chat_id, position) goes
// from a file that has it, whose rows stay.
TEST(OpenLocalStore, AnOlderFileLosesTheDuplicatePositionIndex) {
  StoreFolder folder;
  // The current schema no longer has this index, so the test adds it by hand to get the older
  // layout. The row goes in while the index exists, which makes its removal act on a table that is
  // in use.
  testing::execute_sql(folder.store(), "CREATE INDEX messages_chat_position ON messages (chat_id, position)");
  testing::execute_sql(folder.store(), "INSERT INTO messages (id, chat_id, position, sort_at, created_at, author_kind, "
                                       "body_kind, is_complete, text_nonempty, message_json) "
                                       "VALUES ('m', 'c', 1, 1, 1, 'you', 'text', 1, 1, '{}')");
  LocalStore again = folder.open_again();
  EXPECT_EQ(query_integer(again, "SELECT count(*) FROM sqlite_master WHERE name = 'messages_chat_position'"), 0);
  EXPECT_EQ(query_integer(again, "SELECT count(*) FROM messages WHERE chat_id = 'c' AND position = 1"), 1);
  // Origin 'u' marks an index that SQLite made for a UNIQUE constraint. Those from CREATE INDEX
  // have 'c' and the primary key's has 'pk', so the other indexes on messages do not disturb the
  // count.
  EXPECT_EQ(query_integer(again, "SELECT count(*) FROM pragma_index_list('messages') WHERE origin = 'u'"), 1)
      << "the constraint's own index stays";
}

// A file of an earlier version has no replay marks: it gains their tables
// empty, loads as knowing none, and keeps the rest.
TEST(OpenLocalStore, AnOlderFileGainsEmptyReplayMarks) {
  StoreFolder folder;
  store::RosterState saved = testing::sample_state();
  ASSERT_TRUE(save_roster_tables(folder.store(), saved).ok());
  // The sample state is saved in full first and the two tables dropped afterwards, so whatever the
  // load returns for the marks cannot come from rows left behind.
  testing::execute_sql(folder.store(), "DROP TABLE applied_stamps; DROP TABLE deleted_chats;");
  LocalStore again = folder.open_again();
  Result<RosterState> loaded = load_local_store(again);
  ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
  EXPECT_EQ(loaded->roster_stamp, 0);
  EXPECT_TRUE(loaded->deleted_chats.empty());
  EXPECT_TRUE(loaded->machine_stamps.empty());
  // Clearing just these three fields in the expected state turns the comparison into a check of
  // everything else: any other field that the missing tables had disturbed would make it fail.
  saved.roster_stamp = 0;
  saved.deleted_chats.clear();
  saved.machine_stamps.clear();
  EXPECT_EQ(*loaded, saved);
  // Saving a stamp of 5 and reading it back shows that the regained tables can be written, not
  // just that they exist.
  saved.roster_stamp = 5;
  ASSERT_TRUE(save_roster_tables(again, saved).ok());
  EXPECT_EQ(load_local_store(again).value().roster_stamp, 5);
}

TEST(OpenLocalStore, ReportsWhatStandsInTheWay) {
  TempFolder folder;
  // A folder stands where the database file should be. The error keeps its two parts separate: the
  // message says what was being tried, and the causes hold SQLite's own text.
  const fs::path in_the_way = folder.path() / "zelto.sqlite3";
  fs::create_directories(in_the_way);
  Result<LocalStore> folder_store = open_local_store(in_the_way);
  ASSERT_FALSE(folder_store.ok());
  EXPECT_EQ(folder_store.error().message(), "opening " + in_the_way.string());
  EXPECT_EQ(folder_store.error().causes(), std::vector<std::string>{"unable to open database file"});

  // These 4096 bytes lack SQLite's file header. SQLite reads the header on first use and not when
  // it opens the file, so the failure comes from a later statement and its text starts with the
  // path, without "opening".
  const fs::path not_a_database = folder.write("other.sqlite3", std::string(4096, 'x'));
  Result<LocalStore> garbage = open_local_store(not_a_database);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().full_text(), not_a_database.string() + ": file is not a database");

  // A plain file takes the place of the parent folder, so the failure comes before SQLite is
  // involved. The text is the system's alone, with no path in front.
  folder.write("plain-file", "x");
  Result<LocalStore> no_folder = open_local_store(folder.path() / "plain-file" / "zelto.sqlite3");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().full_text(), "File exists");
}

TEST(OpenLocalStore, NeverFollowsALinkAtTheDatabasePath) {
  TempFolder folder;
  const fs::path elsewhere = folder.path() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    std::string name;
    fs::path target;  // what the link points at
  };
  // The two targets would go wrong in different ways if the link were followed. The dangling one
  // would have a new database created at its far end, and the other would open without complaint
  // because its target is a valid store.
  const Case cases[] = {
      {"dangling", elsewhere / "stolen.sqlite3"},
      {"to a database", elsewhere / "real.sqlite3"},
  };
  {
    // The real store has to exist before the loop, or the second link would dangle too. The block
    // closes it again, so no open connection plays a part in the refusal.
    Result<LocalStore> real = open_local_store(elsewhere / "real.sqlite3");
    ASSERT_TRUE(real.ok());
  }
  for (const Case& c : cases) {
    // The pointer difference is the case's index, giving home-0 and home-1. It works only because
    // c is a reference into the array; a copy would have an unrelated address.
    const fs::path home = folder.path() / ("home-" + std::to_string(&c - cases));
    fs::create_directories(home);
    const fs::path path = home / "zelto.sqlite3";
    fs::create_symlink(c.target, path);
    Result<LocalStore> store = open_local_store(path);
    ASSERT_FALSE(store.ok()) << c.name;
    EXPECT_EQ(store.error().full_text(), "opening " + path.string() + ": Too many levels of symbolic links") << c.name;
  }
  // The refusal must also come before anything is created: neither the database nor its log may
  // appear at the dangling link's target.
  EXPECT_FALSE(fs::exists(elsewhere / "stolen.sqlite3"));
  EXPECT_FALSE(fs::exists(elsewhere / "stolen.sqlite3-wal"));

  // The reader connection refuses a link put in place after the open.
  const fs::path home = folder.path() / "swapped";
  fs::create_directories(home);
  Result<LocalStore> store = open_local_store(home / "zelto.sqlite3");
  ASSERT_TRUE(store.ok());
  // Renaming does not disturb the connection that is already open, which stays on the moved file.
  // The path now leads through a link to a valid database, so a reader that followed it would open
  // the wrong store and report no error.
  fs::rename(home / "zelto.sqlite3", home / "moved.sqlite3");
  fs::create_symlink(elsewhere / "real.sqlite3", home / "zelto.sqlite3");
  // The callback returns a constant and runs no SQL, so a failure here can come only from getting
  // the reader connection.
  const Result<std::int64_t> read = store->snapshot_read(
      [](sqlite::Connection& c) -> Result<std::int64_t> { return std::int64_t{0}; });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "opening " + (home / "zelto.sqlite3").string());
}

// An open runs the tables' statements only when one of these names is
// missing: a table or index the batch creates but the list lacks would
// never reach an older file.
TEST(StoreSchema, ItsNamesAreEveryTableAndIndexTheBatchCreates) {
  StoreFolder folder;
  std::optional<std::vector<std::string>> names = tables_batch_names();
  ASSERT_TRUE(names.has_value());
  // ORDER BY name compares bytes by default, as std::sort does for these strings, so both sides
  // list the names in the same order. A name listed twice would also break the equality.
  std::sort(names->begin(), names->end());
  std::string joined;
  for (const std::string& name : *names) joined += (joined.empty() ? "" : " ") + name;
  EXPECT_EQ("'" + joined + "'",
            query_text(folder.store(), "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE "
                                       "type IN ('table', 'index') AND name NOT LIKE 'sqlite_%' ORDER BY name)"));
}

TEST(StoreSchema, KeepsItsConstraints) {
  StoreFolder folder;
  LocalStore& store = folder.store();
  // Statements go through the store's own connection call, which is what puts the file's path in
  // front of SQLite's text in the messages compared below.
  auto run = [&](std::string_view sql) {
    return store.with_connection([&](sqlite::Connection& c) { return c.execute_batch(sql); });
  };
  const Status second_metadata =
      run("INSERT INTO metadata (id, auto_review_json, last_seq, credentials_uploaded) VALUES (2, '{}', 0, 0)");
  ASSERT_FALSE(second_metadata.ok());
  // Store errors name the file they come from.
  const std::string file = store.path().string() + ": ";
  EXPECT_EQ(second_metadata.error().message(), file + "CHECK constraint failed: id = 1");
  EXPECT_TRUE(
      run("INSERT INTO metadata (id, auto_review_json, last_seq, credentials_uploaded) VALUES (1, '{}', 0, 0)").ok());

  // The id is quoted by the format but the slot is not, so the caller can pass either a quoted
  // name or a bare NULL. The line has to fit the 256 bytes below, as snprintf would cut a longer
  // one short.
  const char* insert = "INSERT INTO outbox (id, kind, ciphertext, slot_name) VALUES ('%s', 'chat', x'00', %s)";
  auto outbox = [&](std::string_view id, std::string_view slot) {
    char sql[256];
    std::snprintf(sql, sizeof sql, insert, std::string(id).c_str(), std::string(slot).c_str());
    return run(sql);
  };
  ASSERT_TRUE(outbox("a", "'roster'").ok());
  const Status same_slot = outbox("b", "'roster'");
  ASSERT_FALSE(same_slot.ok());
  EXPECT_EQ(same_slot.error().message(), file + "UNIQUE constraint failed: outbox.slot_name");
  // A UNIQUE index treats NULLs as different from each other, so any number of entries without a
  // slot can wait together.
  EXPECT_TRUE(outbox("c", "NULL").ok());
  EXPECT_TRUE(outbox("d", "NULL").ok());
  EXPECT_TRUE(outbox("e", "NULL").ok());
  // The rows are a:1, c:2, d:3 and e:4. The refused b used up no position.
  EXPECT_EQ(query_integer(store, "SELECT max(position) FROM outbox"), 4);
  // Deleting the highest row is the telling case: a table that took its next position from the
  // largest one present would give 4 out again.
  ASSERT_TRUE(run("DELETE FROM outbox WHERE position = 4").ok());
  ASSERT_TRUE(outbox("f", "NULL").ok());
  EXPECT_EQ(query_integer(store, "SELECT position FROM outbox WHERE id = 'f'"), 5) << "positions are never reused";
}

}  // namespace
}  // namespace zelto::store
