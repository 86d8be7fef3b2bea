/*
 * Seeds one side row per table for a chat and counts a chat's rows through a separate sqlite3
 * process, which sees what is in the database file and not what the store object believes.
 */
#include "runner/tests/support/chat_rows_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/tests/support/shell_command.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::testing {

void put_chat_side_rows(store::LocalStore& store, std::string_view chat_id) {
  // Outbox rows carry no chat id here; the group name ties them to the chat, so seeding and
  // counting must derive it the same way.
  const std::string group = store::chat_group_name(chat_id);
  execute_sql(store, fmt::format("INSERT INTO chat_history (chat_id, before_place) VALUES ('{0}', 1);"
                                 "INSERT INTO codemode_store VALUES ('{0}', 'b1', 'k', '1');"
                                 "INSERT INTO outbox (id, kind, ciphertext, group_name)"
                                 " VALUES ('blob-{0}', 'chat', x'00', '{1}');",
                                 chat_id, group));
}

std::string shell_chat_row_counts(const std::filesystem::path& database, std::string_view chat_id) {
  const std::string group = store::chat_group_name(chat_id);
  // The four counts are joined into one string: two messages plus the seeded side rows give "2 1 1
  // 1".
  const std::string sql = fmt::format(
      "SELECT (SELECT count(*) FROM messages WHERE chat_id = '{0}') || ' ' ||"
      " (SELECT count(*) FROM chat_history WHERE chat_id = '{0}') || ' ' ||"
      " (SELECT count(*) FROM codemode_store WHERE chat_id = '{0}') || ' ' ||"
      " (SELECT count(*) FROM outbox WHERE group_name = '{1}');",
      chat_id, group);
  const auto shell = run_shell_command("sqlite3 -readonly " + shell_quote(database.string()) + " " + shell_quote(sql));
  if (!shell.ok()) {
    ADD_FAILURE() << shell.error().full_text();
    return {};
  }
  // The shell ends its output with a newline, which would break an exact comparison.
  std::string counts = *shell;
  while (!counts.empty() && counts.back() == '\n') counts.pop_back();
  return counts;
}

}  // namespace zelto::testing
