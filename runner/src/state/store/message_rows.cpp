#include "runner/src/state/store/message_rows.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/src/text/white_space.hpp"
#include "runner/src/state/data_folder/safe_file_key.hpp"
#include "runner/src/state/store/json_row.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/src/state/store/rows.hpp"

namespace zelto::store {
namespace {

using sqlite::Connection;
using sqlite::Statement;

// The columns of a row but its position, from the message and its JSON.
struct RowColumns {
  const chat::Message& message;
  const std::string& json;

  double sort_at() const { return chat::sort_time(message); }
  std::string_view author_kind() const { return chat::author_kind(message.author); }
  const std::string* author_bot_id() const { return chat::author_bot_id(message.author); }
  std::string_view body_kind() const { return chat::body_kind(message.body); }
  bool is_complete() const { return chat::is_complete(message.state); }
  bool text_nonempty() const {
    const auto* text = std::get_if<chat::TextBody>(&message.body);
    return text != nullptr && !text::trim_unicode(text->text).empty();
  }
};

// Without a place (?3 null) the row goes after the chat's last one.
constexpr std::string_view upsert_row_sql =
    "INSERT INTO messages (id, chat_id, position, sort_at, created_at, author_kind, author_bot_id,\n"
    "  body_kind, is_complete, text_nonempty, message_json, changed_at)\n"
    "VALUES (?1, ?2, COALESCE(?3, (SELECT COALESCE(MAX(position), 0) + 1 FROM messages WHERE chat_id = ?2)),\n"
    "  ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "  chat_id = excluded.chat_id,\n"
    "  position = excluded.position,\n"
    "  sort_at = excluded.sort_at,\n"
    "  created_at = excluded.created_at,\n"
    "  author_kind = excluded.author_kind,\n"
    "  author_bot_id = excluded.author_bot_id,\n"
    "  body_kind = excluded.body_kind,\n"
    "  is_complete = excluded.is_complete,\n"
    "  text_nonempty = excluded.text_nonempty,\n"
    "  message_json = excluded.message_json,\n"
    "  changed_at = excluded.changed_at";

constexpr std::string_view insert_history_row_sql =
    "INSERT INTO messages (id, chat_id, position, sort_at, created_at, author_kind, author_bot_id,\n"
    "  body_kind, is_complete, text_nonempty, message_json, changed_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)\n"
    "ON CONFLICT(id) DO UPDATE SET chat_id = excluded.chat_id, position = excluded.position";

// A millisecond: far above the rounding of a stamp's text, far below any
// clock difference that matters to a person.
constexpr double change_stamp_step = 0.001;

Status write_row(Connection& connection, std::string_view sql, const RowColumns& row,
                 std::optional<std::int64_t> position, std::optional<double> stamp) {
  Statement statement = ZELTO_TRY(connection.prepare(sql));
  const std::string* bot_id = row.author_bot_id();
  statement.bind_all(row.message.id, row.message.chat_id, position, row.sort_at(), row.message.created_at,
                     row.author_kind());
  if (bot_id != nullptr) {
    statement.bind(7, *bot_id);
  } else {
    statement.bind(7, nullptr);
  }
  statement.bind(8, row.body_kind()).bind(9, row.is_complete()).bind(10, row.text_nonempty()).bind(11, row.json);
  statement.bind(12, stamp);
  return statement.run();
}

// The first column of a statement's first row as a stamp: none when there
// is no row or the column is null.
Result<std::optional<double>> first_stamp(Statement& select) {
  if (!ZELTO_TRY(select.step()) || select.is_null(0)) return std::optional<double>();
  return std::optional<double>(ZELTO_TRY(select.real(0)));
}

// The stamp of the message's removal here, none when it was not removed.
Result<std::optional<double>> removal_stamp(Connection& connection, std::string_view message_id) {
  Statement select = ZELTO_TRY(connection.prepare("SELECT at FROM removed_messages WHERE id = ?1"));
  select.bind_all(message_id);
  return first_stamp(select);
}

// Whether a change stamped so is no newer than `held`, what this Device
// holds of the message (its row's stamp, or its removal's).
bool is_older_change(const ChangeStamp& stamp, std::optional<double> held) {
  if (stamp.is_made_here || !held) return false;
  return !stamp.at || !(*stamp.at > *held);
}

// The stamp a change is written with: a change made here goes past what
// is held, so that every other Device takes it as the newer.
std::optional<double> written_stamp(const ChangeStamp& stamp, std::optional<double> held) {
  if (!stamp.is_made_here || !held) return stamp.at;
  return std::max(*stamp.at, *held + change_stamp_step);
}

Result<std::int64_t> next_history_position(Connection& connection, std::string_view chat_id) {
  Statement next =
      ZELTO_TRY(connection.prepare("SELECT COALESCE(MIN(position), 1) - 1 FROM messages WHERE chat_id = ?1"));
  next.bind_all(chat_id);
  return single_integer(next);
}

// Where a stored message whose time moved later (a trigger promoted past
// the reply that ended as it came, here or on another Device, or a reply
// that completed after a message the user sent while it streamed) stands: past
// the messages stored after it that now sort before it, so that reads in
// position order (chats.messages, a review's history) and in time order
// agree on it. The messages it passes each move one place back and no other
// moves; a message with nothing to pass keeps its place.
Result<std::int64_t> position_past_earlier(Connection& connection, std::string_view chat_id,
                                           std::string_view message_id, std::int64_t position, double sort_at) {
  Statement last = ZELTO_TRY(connection.prepare(
      "SELECT MAX(position) FROM messages WHERE chat_id = ?1 AND position > ?2 AND sort_at < ?3"));
  last.bind_all(chat_id, position, sort_at);
  if (!ZELTO_TRY(last.step()) || last.is_null(0)) return position;
  const std::int64_t target = ZELTO_TRY(last.integer(0));
  std::vector<std::string> passed;
  {
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT id FROM messages WHERE chat_id = ?1 AND position > ?2 AND position <= ?3 ORDER BY position"));
    select.bind_all(chat_id, position, target);
    ZELTO_TRY_STATUS(for_each_row(select, [&](const Statement& row) -> Status {
      passed.emplace_back(ZELTO_TRY(row.text(0)));
      return ok_status();
    }));
  }
  // The moving row waits past every place while the passed ones step back,
  // lowest first, so that no two rows of the chat ever share a place.
  Statement park = ZELTO_TRY(connection.prepare(
      "UPDATE messages SET position = (SELECT MAX(position) + 1 FROM messages WHERE chat_id = ?1) WHERE id = ?2"));
  ZELTO_TRY_STATUS(park.bind_all(chat_id, message_id).run());
  for (const std::string& id : passed) {
    Statement step_back = ZELTO_TRY(connection.prepare("UPDATE messages SET position = position - 1 WHERE id = ?1"));
    ZELTO_TRY_STATUS(step_back.bind_all(id).run());
  }
  return target;
}

Result<std::string> finite_message_json(const chat::Message& message) {
  JsonRow row = json_row(Table::messages, message.id, message);
  return std::move(row.json);
}

Status delete_chat_rows(Connection& connection, std::string_view sql, std::string_view key) {
  Statement statement = ZELTO_TRY(connection.prepare(sql));
  return statement.bind_all(key).run();
}

// The distinct values of a text column (a statement of one column).
Result<std::vector<std::string>> distinct_texts(Connection& connection, std::string_view sql) {
  Statement select = ZELTO_TRY(connection.prepare(sql));
  std::vector<std::string> texts;
  ZELTO_TRY_STATUS(for_each_row(select, [&](const Statement& row) -> Status {
    texts.emplace_back(ZELTO_TRY(row.text(0)));
    return ok_status();
  }));
  return texts;
}

// upsert_message_row's body, inside the caller's transaction.
Result<MessageUpsert> write_message_row(Connection& connection, const RowColumns& columns, const ChangeStamp& stamp) {
  const chat::Message& message = columns.message;
  MessageUpsert outcome;
  std::optional<std::int64_t> position;
  std::optional<double> held;
  double stored_sort_at = 0;
  bool same_json = false;
  {
    // The row and, for a message with none, the stamp of its removal, in
    // one step: a new message, the usual write, finds both missing.
    Statement stored = ZELTO_TRY(connection.prepare(
        "SELECT m.message_json, m.chat_id, m.position, m.changed_at, m.sort_at, r.at\n"
        "FROM (SELECT ?1 AS id) AS wanted\n"
        "LEFT JOIN messages AS m ON m.id = wanted.id\n"
        "LEFT JOIN removed_messages AS r ON r.id = wanted.id"));
    stored.bind_all(message.id);
    if (!ZELTO_TRY(stored.step())) return fail("a statement gave no row");
    if (stored.is_null(0)) {
      if (!stored.is_null(5)) held = ZELTO_TRY(stored.real(5));
    } else {
      const std::string_view stored_json = ZELTO_TRY(stored.text(0));
      Result<chat::Message> previous = chat::read_message_json(stored_json);
      if (!previous.ok()) return std::move(previous).error().context(std::string(decoding_stored_message_text));
      outcome.previous = std::move(*previous);
      same_json = stored_json == columns.json;
      if (!stored.is_null(3)) held = ZELTO_TRY(stored.real(3));
      if (!same_json && ZELTO_TRY(stored.text(1)) == message.chat_id) {
        position = ZELTO_TRY(stored.integer(2));
        stored_sort_at = ZELTO_TRY(stored.real(4));
      }
    }
  }
  if (is_older_change(stamp, held)) {
    outcome.refused = !same_json;
    if (outcome.previous) outcome.stamp = held;
    return outcome;
  }
  if (same_json) {
    // The same content newly stamped from elsewhere raises the row's stamp:
    // an older change listed later must find it.
    outcome.stamp = held;
    if (stamp.is_made_here || !stamp.at) return outcome;
    Statement raise = ZELTO_TRY(connection.prepare("UPDATE messages SET changed_at = ?1 WHERE id = ?2"));
    ZELTO_TRY_STATUS(raise.bind_all(*stamp.at, message.id).run());
    outcome.stamp = stamp.at;
    return outcome;
  }
  outcome.stamp = written_stamp(stamp, held);
  if (position && columns.sort_at() > stored_sort_at) {
    position = ZELTO_TRY(position_past_earlier(connection, message.chat_id, message.id, *position, columns.sort_at()));
  }
  ZELTO_TRY_STATUS(write_row(connection, upsert_row_sql, columns, position, outcome.stamp));
  outcome.changed = true;
  return outcome;
}

// Deletes the rows of `table` (messages, codemode_store: tables whose index
// leads with chat_id) whose chat is not among `chats`. The chats are found
// with one index seek each instead of a walk over every row: a folder of
// 20 000 messages has only a few hundred chats.
Status delete_orphan_chat_rows(Connection& connection, std::string_view table,
                               const std::unordered_set<std::string_view>& chats) {
  const std::string name(table);
  const std::string distinct_chats =
      "WITH RECURSIVE chats(id) AS (\n"
      "  SELECT min(chat_id) FROM " + name + "\n"
      "  UNION ALL\n"
      "  SELECT (SELECT chat_id FROM " + name + " WHERE chat_id > chats.id ORDER BY chat_id LIMIT 1)\n"
      "  FROM chats WHERE chats.id IS NOT NULL)\n"
      "SELECT id FROM chats WHERE id IS NOT NULL";
  const std::string delete_chat = "DELETE FROM " + name + " WHERE chat_id = ?1";
  for (const std::string& chat : ZELTO_TRY(distinct_texts(connection, distinct_chats))) {
    if (chats.contains(chat)) continue;
    ZELTO_TRY_STATUS(delete_chat_rows(connection, delete_chat, chat));
  }
  return ok_status();
}

}  // namespace

std::string chat_group_name(std::string_view chat_id) { return data_folder::safe_file_key(chat_id); }

Result<MessageUpsert> upsert_message_row(LocalStore& store, const chat::Message& message, ChangeStamp stamp) {
  // Encoded before the lock is taken: a refused message never touches the store.
  const std::string json = ZELTO_TRY(finite_message_json(message));
  return store.write_transaction(
      [&](Connection& connection) { return write_message_row(connection, RowColumns{message, json}, stamp); });
}

Result<MessageUpsert> upsert_message_row(Connection& connection, const chat::Message& message, ChangeStamp stamp) {
  const std::string json = ZELTO_TRY(finite_message_json(message));
  return write_message_row(connection, RowColumns{message, json}, stamp);
}

Result<std::optional<double>> read_message_stamp(LocalStore& store, std::string_view message_id) {
  return store.with_connection([&](Connection& connection) -> Result<std::optional<double>> {
    Statement select = ZELTO_TRY(connection.prepare("SELECT changed_at FROM messages WHERE id = ?1"));
    select.bind_all(message_id);
    return first_stamp(select);
  });
}

Result<std::map<std::string, double>> read_chat_stamps(LocalStore& store, std::string_view chat_id) {
  return store.with_connection([&](Connection& connection) -> Result<std::map<std::string, double>> {
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT id, changed_at FROM messages WHERE chat_id = ?1 AND changed_at IS NOT NULL"));
    select.bind_all(chat_id);
    std::map<std::string, double> stamps;
    ZELTO_TRY_STATUS(for_each_row(select, [&](const Statement& row) -> Status {
      std::string id(ZELTO_TRY(row.text(0)));
      stamps[std::move(id)] = ZELTO_TRY(row.real(1));
      return ok_status();
    }));
    return stamps;
  });
}

Status insert_history_page(LocalStore& store, std::span<const chat::Message> newest_first,
                           std::span<const std::optional<double>> stamps) {
  std::vector<std::string> texts;
  texts.reserve(newest_first.size());
  for (const chat::Message& message : newest_first) texts.push_back(ZELTO_TRY(finite_message_json(message)));
  return store.write_transaction([&](Connection& connection) -> Status {
    for (std::size_t index = 0; index < newest_first.size(); ++index) {
      const chat::Message& message = newest_first[index];
      if (ZELTO_TRY(removal_stamp(connection, message.id))) continue;
      const std::int64_t position = ZELTO_TRY(next_history_position(connection, message.chat_id));
      const std::optional<double> stamp = index < stamps.size() ? stamps[index] : std::nullopt;
      ZELTO_TRY_STATUS(write_row(connection, insert_history_row_sql, RowColumns{message, texts[index]}, position, stamp));
    }
    return ok_status();
  });
}

Result<bool> delete_message_row(LocalStore& store, std::string_view chat_id, std::string_view message_id) {
  return store.with_connection(
      [&](Connection& connection) { return delete_message_row(connection, chat_id, message_id); });
}

Result<bool> delete_message_row(Connection& connection, std::string_view chat_id, std::string_view message_id) {
  Statement remove = ZELTO_TRY(connection.prepare("DELETE FROM messages WHERE chat_id = ?1 AND id = ?2"));
  const std::int64_t before = connection.total_changes();
  ZELTO_TRY_STATUS(remove.bind_all(chat_id, message_id).run());
  return connection.total_changes() > before;
}

Result<MessageRemoval> remove_message_row(LocalStore& store, std::string_view chat_id, std::string_view message_id,
                                          ChangeStamp stamp, double now) {
  return store.write_transaction([&](Connection& connection) -> Result<MessageRemoval> {
    bool stored_row = false;
    std::optional<double> held;
    {
      Statement stored =
          ZELTO_TRY(connection.prepare("SELECT changed_at FROM messages WHERE chat_id = ?1 AND id = ?2"));
      stored.bind_all(chat_id, message_id);
      stored_row = ZELTO_TRY(stored.step());
      if (stored_row && !stored.is_null(0)) held = ZELTO_TRY(stored.real(0));
    }
    const std::optional<double> marked = ZELTO_TRY(removal_stamp(connection, message_id));
    MessageRemoval removal;
    if (!stamp.is_made_here && held) {
      removal.refused = stamp.at ? *stamp.at < *held : marked && *held > *marked;
      if (removal.refused) return removal;
    }
    double at = stamp.is_made_here || !stamp.at ? now : *stamp.at;
    if (held && (stamp.is_made_here || !stamp.at)) at = std::max(at, *held + change_stamp_step);
    // An unstamped removal of a message already removed here moves no mark:
    // listed again and again, it would keep out changes made after the
    // first removal.
    if (!stamp.is_made_here && !stamp.at && !stored_row && marked) at = *marked;
    removal.at = marked ? std::max(at, *marked) : at;
    if (stored_row) removal.deleted = ZELTO_TRY(delete_message_row(connection, chat_id, message_id));
    Statement mark = ZELTO_TRY(connection.prepare(
        "INSERT INTO removed_messages (id, at) VALUES (?1, ?2)\n"
        "ON CONFLICT(id) DO UPDATE SET at = excluded.at"));
    ZELTO_TRY_STATUS(mark.bind_all(message_id, removal.at).run());
    Statement trim = ZELTO_TRY(connection.prepare(
        "DELETE FROM removed_messages WHERE at < (SELECT at FROM removed_messages ORDER BY at DESC LIMIT 1 OFFSET ?1)"));
    ZELTO_TRY_STATUS(trim.bind_all(static_cast<std::int64_t>(max_removed_messages - 1)).run());
    return removal;
  });
}

Result<std::optional<std::int64_t>> read_history_cursor(LocalStore& store, std::string_view chat_id) {
  return store.with_connection([&](Connection& connection) -> Result<std::optional<std::int64_t>> {
    Statement select = ZELTO_TRY(connection.prepare("SELECT before_place FROM chat_history WHERE chat_id = ?1"));
    select.bind_all(chat_id);
    if (!ZELTO_TRY(select.step())) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(ZELTO_TRY(select.integer(0)));
  });
}

Status write_history_cursor(LocalStore& store, std::string_view chat_id, std::optional<std::int64_t> place) {
  return store.with_connection([&](Connection& connection) -> Status {
    if (!place) return delete_chat_rows(connection, "DELETE FROM chat_history WHERE chat_id = ?1", chat_id);
    Statement upsert = ZELTO_TRY(connection.prepare(
        "INSERT INTO chat_history (chat_id, before_place) VALUES (?1, ?2)\n"
        "ON CONFLICT(chat_id) DO UPDATE SET before_place = excluded.before_place"));
    return upsert.bind_all(chat_id, *place).run();
  });
}

Status prune_orphan_chat_data(LocalStore& store, std::span<const std::string> chat_ids) {
  // Every command's opening prunes; most folders hold no chat's rows at all,
  // and one look then spares the write transaction and each table's walk.
  const bool holds_chat_rows = ZELTO_TRY(store.with_connection([](Connection& connection) -> Result<bool> {
    Statement any = ZELTO_TRY(connection.prepare(
        "SELECT EXISTS (SELECT 1 FROM messages) OR EXISTS (SELECT 1 FROM codemode_store)\n"
        "  OR EXISTS (SELECT 1 FROM outbox WHERE group_name IS NOT NULL)"));
    return ZELTO_TRY(single_integer(any)) != 0;
  }));
  if (!holds_chat_rows) return ok_status();
  const std::unordered_set<std::string_view> chats(chat_ids.begin(), chat_ids.end());
  std::unordered_set<std::string> groups;
  for (const std::string& id : chat_ids) groups.insert(chat_group_name(id));
  return store.write_transaction([&](Connection& connection) -> Status {
    ZELTO_TRY_STATUS(delete_orphan_chat_rows(connection, "messages", chats));
    ZELTO_TRY_STATUS(delete_orphan_chat_rows(connection, "codemode_store", chats));
    for (const std::string& group : ZELTO_TRY(distinct_texts(
             connection, "SELECT DISTINCT group_name FROM outbox WHERE group_name IS NOT NULL"))) {
      if (groups.contains(group)) continue;
      ZELTO_TRY_STATUS(delete_chat_rows(connection, "DELETE FROM outbox WHERE group_name = ?1", group));
    }
    return ok_status();
  });
}

Status save_roster_dropping_chats(LocalStore& store, const RosterState& state,
                                  std::span<const std::string> removed_chat_ids) {
  return store.write_transaction([&](Connection& connection) -> Status {
    ZELTO_TRY_STATUS(write_state_tables(connection, state, store.chat_row_memo()));
    for (const std::string& chat : removed_chat_ids) {
      ZELTO_TRY_STATUS(delete_chat_rows(connection, "DELETE FROM messages WHERE chat_id = ?1", chat));
      ZELTO_TRY_STATUS(delete_chat_rows(connection, "DELETE FROM chat_history WHERE chat_id = ?1", chat));
      ZELTO_TRY_STATUS(delete_chat_rows(connection, "DELETE FROM codemode_store WHERE chat_id = ?1", chat));
      ZELTO_TRY_STATUS(delete_chat_rows(connection, "DELETE FROM outbox WHERE group_name = ?1", chat_group_name(chat)));
    }
    return ok_status();
  });
}

}  // namespace zelto::store
