// Per-chat rows of the store for deletion tests: seeding them, and counting
// them from outside the code under test with the sqlite3 shell.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "runner/src/state/store/local_store.hpp"

namespace zelto::testing {

// A history mark, a script value and a queued outbox row of the chat's
// relay group (messages are put by the test itself).
void put_chat_side_rows(store::LocalStore& store, std::string_view chat_id);

// "messages history_marks script_values outbox" of the chat, as the sqlite3
// shell counts them read-only on the store file; a failing shell fails the
// test.
std::string shell_chat_row_counts(const std::filesystem::path& database, std::string_view chat_id);

}  // namespace zelto::testing
