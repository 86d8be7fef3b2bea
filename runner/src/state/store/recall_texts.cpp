/*
 * Fetches the rows of all the wanted chats with one query, sorts them into one bucket per chat as
 * they arrive, and then orders each bucket by position. The buckets, the unreadable flags and the
 * result all share the index of chat_ids. A message that cannot be decoded empties only its own
 * chat, while a failure to read a chat id or a position ends the whole read.
 */
#include "runner/src/state/store/recall_texts.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "runner/src/state/store/rows.hpp"

namespace zelto::store {

Result<std::vector<std::vector<chat::Message>>> read_texts_of_chats_in_range(
    LocalStore& store, std::span<const std::string> chat_ids, std::optional<double> from, std::optional<double> to,
    TextsReadPlan plan, const Regex* stored_json_filter) {
  std::vector<std::vector<std::pair<std::int64_t, chat::Message>>> rows(chat_ids.size());
  std::vector<bool> unreadable(chat_ids.size(), false);
  if (chat_ids.empty()) return std::vector<std::vector<chat::Message>>();
  // The keys are views into chat_ids, so no id is copied. For an id given twice, emplace keeps the
  // first index, and the later one gets an empty list.
  std::map<std::string_view, std::size_t, std::less<>> slot_of;
  for (std::size_t i = 0; i < chat_ids.size(); ++i) slot_of.emplace(chat_ids[i], i);

  // The chats' ids go in as parameters ?3, ?4, …; each chat's rows are put
  // in position order afterwards.
  std::string sql = "SELECT chat_id, position, message_json FROM messages";
  // NOT INDEXED makes SQLite scan the table itself; without it the query planner is free to use an
  // index.
  if (plan == TextsReadPlan::one_pass) sql += " NOT INDEXED";
  sql +=
      "\nWHERE body_kind = 'text' AND is_complete = 1\n"
      "  AND (?1 IS NULL OR created_at >= ?1) AND (?2 IS NULL OR created_at <= ?2)\n"
      "  AND chat_id IN (";
  // Three chats give "?3, ?4, ?5", since ?1 and ?2 are the time bounds. The number of chats is
  // therefore bound by SQLite's limit on parameters.
  for (std::size_t i = 0; i < chat_ids.size(); ++i) sql += (i ? ", ?" : "?") + std::to_string(i + 3);
  sql += ")";

  ZELTO_TRY_STATUS(store.with_connection([&](sqlite::Connection& connection) -> Status {
    sqlite::Statement select = ZELTO_TRY(connection.prepare(sql));
    select.bind_all(from, to);
    for (std::size_t i = 0; i < chat_ids.size(); ++i) select.bind(static_cast<int>(i + 3), chat_ids[i]);
    return for_each_row(select, [&](const sqlite::Statement& row) -> Status {
      const auto found = slot_of.find(ZELTO_TRY(row.text(0)));
      if (found == slot_of.end()) return ok_status();
      const std::size_t slot = found->second;
      // Without this check, later readable rows would refill a bucket that was emptied for a
      // damaged one.
      if (unreadable[slot]) return ok_status();
      const std::int64_t position = ZELTO_TRY(row.integer(1));
      const auto text = row.text(2);
      // A damaged row that the filter does not match is skipped here and leaves its chat readable.
      // A text that could not be read at all passes on, so that it marks the chat below.
      if (text.ok() && stored_json_filter != nullptr && !stored_json_filter->search(*text)) return ok_status();
      auto message = text.ok() ? chat::read_message_json(*text) : Result<chat::Message>(text.error());
      if (!message.ok()) {
        unreadable[slot] = true;
        rows[slot].clear();
        return ok_status();
      }
      rows[slot].emplace_back(position, std::move(*message));
      return ok_status();
    });
  }));

  std::vector<std::vector<chat::Message>> out(chat_ids.size());
  for (std::size_t i = 0; i < chat_ids.size(); ++i) {
    auto& chat_rows = rows[i];
    std::sort(chat_rows.begin(), chat_rows.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    out[i].reserve(chat_rows.size());
    for (auto& [position, message] : chat_rows) out[i].push_back(std::move(message));
  }
  return out;
}

}  // namespace zelto::store
