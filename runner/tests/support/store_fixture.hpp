// Helpers for the local store's tests: a store in a temporary folder, a
// text dump of every table to compare states byte for byte, and small
// roster records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/roster_state.hpp"

namespace zelto::testing {

// A store opened on "zelto.sqlite3" in a temporary folder.
class StoreFolder {
 public:
  StoreFolder();

  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path database() const { return folder_.path() / "zelto.sqlite3"; }
  store::LocalStore& store() { return store_; }
  // Another connection on the same file, as another process has.
  store::LocalStore open_again() const;

 private:
  TempFolder folder_;
  store::LocalStore store_;
};

// Every row of every table (sqlite_% excluded), tables by name, rows in
// rowid order, each value as SQL quote() writes it.
std::string dump_tables(sqlite::Connection& connection);
std::string dump_tables(store::LocalStore& store);

// Runs one SQL text on the store's connection; a failure fails the test.
void execute_sql(store::LocalStore& store, std::string_view sql);
// The first column of the first row as text (quote() form), "" when none.
std::string query_text(store::LocalStore& store, std::string_view sql);
std::int64_t query_integer(store::LocalStore& store, std::string_view sql);

// Rows changed on the store's connection since it opened.
std::int64_t total_changes(store::LocalStore& store);

roster::Bot sample_bot(std::string_view id, std::string_view name = "Bot");
roster::Device sample_device(std::string_view id);
chat::Chat sample_chat(std::string_view id);
roster::Routine sample_routine(std::string_view id, std::string_view bot_id);

// A state holding a little of everything, its texts marked with `generation`.
store::RosterState sample_state(int generation = 1);

}  // namespace zelto::testing
