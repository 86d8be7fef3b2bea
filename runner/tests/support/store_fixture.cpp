/*
 * Opens local stores in a temporary folder, reads them back as text or numbers, and builds sample
 * records to fill them. The SQL helpers work on the store's own connection through
 * with_connection. Reading helpers throw on a failing statement, while execute_sql reports a test
 * failure. The sample functions build on each other, with sample_state combining the small records
 * into one whole state.
 */
#include "runner/tests/support/store_fixture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace zelto::testing {
namespace {

store::LocalStore open_or_throw(const std::filesystem::path& path) {
  Result<store::LocalStore> opened = store::open_local_store(path);
  if (!opened.ok()) throw std::runtime_error("opening the test store: " + opened.error().full_text());
  return std::move(*opened);
}

// Steps the statement to its end and keeps column 0 of each row. A missing text becomes "", so
// callers that must tell NULL from an empty text wrap the value in quote().
std::vector<std::string> column_texts(sqlite::Connection& connection, std::string_view sql) {
  std::vector<std::string> texts;
  auto statement = connection.prepare(sql);
  if (!statement.ok()) throw std::runtime_error(statement.error().message());
  for (;;) {
    auto row = statement->step();
    if (!row.ok()) throw std::runtime_error(row.error().message());
    if (!*row) return texts;
    texts.emplace_back(statement->text(0).value_or(""));
  }
}

}  // namespace

// folder_ is declared before store_, so the folder exists when the store opens and outlives it on
// destruction.
StoreFolder::StoreFolder() : store_(open_or_throw(folder_.path() / "zelto.sqlite3")) {}

store::LocalStore StoreFolder::open_again() const { return open_or_throw(database()); }

std::string dump_tables(sqlite::Connection& connection) {
  std::string dump;
  const auto tables = column_texts(
      connection, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  for (const std::string& table : tables) {
    const auto columns = column_texts(connection, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    // For a table t with columns a and b this builds 't:' || '|' || quote("a") || '|' ||
    // quote("b"), so a row holding 1 and 'x' dumps as t:|1|'x'. The quote() is needed because
    // joining a bare NULL would turn the whole row into NULL, and because it keeps the number 1
    // apart from the text '1'.
    std::string row_text = "'" + table + ":'";
    for (const std::string& column : columns) row_text += " || '|' || quote(\"" + column + "\")";
    for (const std::string& row :
         column_texts(connection, "SELECT " + row_text + " FROM \"" + table + "\" ORDER BY rowid")) {
      dump += row;
      dump += '\n';
    }
  }
  return dump;
}

std::string dump_tables(store::LocalStore& store) {
  return store.with_connection([](sqlite::Connection& c) { return dump_tables(c); });
}

void execute_sql(store::LocalStore& store, std::string_view sql) {
  const Status done = store.with_connection([&](sqlite::Connection& c) { return c.execute_batch(sql); });
  // ASSERT_TRUE leaves just this function, so the calling test runs on after a failure.
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message();
}

std::string query_text(store::LocalStore& store, std::string_view sql) {
  return store.with_connection([&](sqlite::Connection& c) -> std::string {
    // The SQL becomes a scalar subquery, so it must be a single SELECT without a closing
    // semicolon. A text abc comes back as 'abc' with its quotes, and a query that finds no row
    // gives the text NULL.
    const auto texts = column_texts(c, "SELECT quote((" + std::string(sql) + "))");
    return texts.empty() ? "" : texts.front();
  });
}

std::int64_t query_integer(store::LocalStore& store, std::string_view sql) {
  return store.with_connection([&](sqlite::Connection& c) -> std::int64_t {
    auto statement = c.prepare(sql);
    if (!statement.ok()) throw std::runtime_error(statement.error().message());
    auto row = statement->step();
    if (!row.ok() || !*row) throw std::runtime_error("no row: " + std::string(sql));
    // A row without an integer reads as -1, while a query without a row throws above.
    return statement->integer(0).value_or(-1);
  });
}

std::int64_t total_changes(store::LocalStore& store) {
  return store.with_connection([](sqlite::Connection& c) { return c.total_changes(); });
}

roster::Bot sample_bot(std::string_view id, std::string_view name) {
  roster::Bot bot;
  bot.id = id;
  bot.name = name;
  bot.description = "Helps with " + std::string(name);
  bot.symbol_name = "sparkles";
  bot.accent = "indigo";
  bot.runner_id = "runner-1";
  bot.provider = "deepseek";
  // Halves and quarters are exact in a double, so these stamps can be compared for equality after
  // a round trip.
  bot.created_at = 1700000000.5;
  return bot;
}

roster::Device sample_device(std::string_view id) {
  roster::Device device;
  device.id = id;
  device.name = "Laptop " + std::string(id);
  device.model = "x86_64";
  device.os = "linux";
  device.os_version = "6.1";
  device.box_pubkey = "box-" + std::string(id);
  device.updated_at = 1700000000;
  return device;
}

chat::Chat sample_chat(std::string_view id) {
  chat::Chat chat;
  chat.meta.id = id;
  chat.meta.kind = "dm";
  chat.meta.bot_ids = {"bot-1"};
  chat.meta.created_at = 1700000001.25;
  chat.unread_count = 2;
  return chat;
}

roster::Routine sample_routine(std::string_view id, std::string_view bot_id) {
  roster::Routine routine;
  routine.id = id;
  routine.bot_id = bot_id;
  routine.name = "Morning news";
  routine.prompt = "Summarise the news";
  routine.schedule = "every 1d";
  routine.is_enabled = true;
  routine.enabled_at = 1700000002.0;
  routine.created_at = 1700000002.0;
  return routine;
}

// Ids such as dev-a and bot-1 stay the same across generations while marked values change. Saving
// generation 2 over 1 thus covers kept, changed, added and removed entries: g-kept stays, g-1 goes
// and g-2 comes.
store::RosterState sample_state(int generation) {
  const std::string mark = std::to_string(generation);
  store::RosterState state;
  state.devices = {sample_device("dev-a"), sample_device("dev-b")};
  state.bots = {sample_bot("bot-1", "Alpha " + mark), sample_bot("bot-2", "Beta " + mark)};
  state.chats = {sample_chat("chat-1"), sample_chat("chat-2")};
  state.chats[0].meta.title = "Generation " + mark;
  state.routines = {sample_routine("rt-1", "bot-1")};
  state.routines[0].prompt = "Run " + mark;
  state.auto_review.rules = {roster::AutoReviewRule{"r1", "read files", "allow", std::nullopt}};
  state.last_seq = generation;
  state.machine_blob_hash = "hash-" + mark;
  // Flips with each generation: false for 1, true for 2.
  state.credentials_uploaded = generation % 2 == 0;
  state.group_deletes = {"g-kept", "g-" + mark};
  state.blob_deletes = {"b-" + mark};
  state.applied_blobs = {"a-kept-1", "a-kept-2", "a-" + mark};
  // Only dev-a moves with the generation, so a save meets one changed and one unchanged entry.
  state.device_seen = {{"dev-a", 1700000000 + generation}, {"dev-b", 1700000000}};
  state.roster_stamp = 1700000000.25 + generation;
  state.deleted_chats = {{"chat-old", 1600000000.5}, {"chat-" + mark + "-gone", 1700000000.5 + generation}};
  state.machine_stamps = {{"dev-a", 1700000000.0 + generation}, {"dev-" + mark + "-gone", 1600000001}};
  return state;
}

}  // namespace zelto::testing
