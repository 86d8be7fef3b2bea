#include "runner/src/state/store/message_reads.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <limits>
#include <utility>

#include "base/src/base/quit_signals.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/records/chat/message_reader.hpp"
#include "runner/src/state/store/row_handoff.hpp"
#include "runner/src/state/store/rows.hpp"

namespace zelto::store {
namespace {

using sqlite::Connection;
using sqlite::Statement;

constexpr std::int64_t no_anchor_position = std::numeric_limits<std::int64_t>::max();

// The row's message text (column 0); a row that holds none fails as one
// that does not decode.
Result<std::string_view> row_message_text(const Statement& row) {
  Result<std::string_view> text = row.text(0);
  if (!text.ok()) return std::move(text).error().context(std::string(decoding_stored_message_text));
  return text;
}

// The row's message (column 0).
Result<chat::Message> decode_message(const Statement& row) {
  Result<chat::Message> message = chat::read_message_json(ZELTO_TRY(row_message_text(row)));
  if (!message.ok()) return std::move(message).error().context(std::string(decoding_stored_message_text));
  return message;
}

// Decodes a stored message's text into `out`, a message as its default
// constructor builds it, with `document` as the parse's storage.
Status read_stored_message(std::string_view text, chat::Message& out, json::Document& document) {
  return chat::read_message_into(text, out, document).context(std::string(decoding_stored_message_text));
}

// The same onto the end of `messages`, where it is built in place; after a
// fault `messages` is as it was.
Status append_stored_message(std::vector<chat::Message>& messages, std::string_view text, json::Document& document) {
  Status read = read_stored_message(text, messages.emplace_back(), document);
  if (!read.ok()) messages.pop_back();
  return read;
}

// Every row's message of column 0, in the statement's order; with
// `only_chat`, those whose JSON names another chat are dropped as they are
// read. Room for `expected` messages is made first: a message is large, and
// moving each one as the list grows costs more than counting the rows.
Result<std::vector<chat::Message>> decode_messages(Statement& statement, std::size_t expected = 0,
                                                   std::optional<std::string_view> only_chat = std::nullopt) {
  std::vector<chat::Message> messages;
  messages.reserve(expected);
  json::Document document;  // one parse's storage for every row
  ZELTO_TRY_STATUS(for_each_row(statement, [&](const Statement& row) -> Status {
    ZELTO_TRY_STATUS(append_stored_message(messages, ZELTO_TRY(row_message_text(row)), document));
    if (only_chat && messages.back().chat_id != *only_chat) messages.pop_back();
    return ok_status();
  }));
  return messages;
}

struct ReversedRows {
  std::vector<chat::Message> messages;  // oldest first
  std::size_t rows = 0;                 // the rows read, those not kept included
};

// Pages up to this many messages get their places made before the rows
// are read; a longer read copies the rows' texts out instead.
constexpr std::uint64_t kPageMadeInPlace = 1000;

// The rows of a statement that walks back from a point, as messages oldest
// first. Reversing decoded messages would move each one, and a message is
// large. A page gets its places made first and each row decoded straight
// from the row's text into its own, from the newest back; a longer read
// copies the rows' texts out as they come and decodes from the last, each
// straight into its place. Of more than `keep` rows the older ones are
// decoded too, so that a damaged one fails the read, but not kept.
Result<ReversedRows> decode_messages_reversed(Statement& statement, std::uint64_t keep) {
  json::Document document;  // one parse's storage for every row
  if (keep <= kPageMadeInPlace) {
    std::vector<chat::Message> messages(keep);
    std::size_t rows = 0;
    // Made afresh for each row past the page (a page reads one), as the
    // decode wants its message as built.
    std::optional<chat::Message> beyond;
    ZELTO_TRY_STATUS(for_each_row(statement, [&](const Statement& row) -> Status {
      const std::string_view text = ZELTO_TRY(row_message_text(row));
      chat::Message& place = rows < keep ? messages[keep - 1 - rows] : beyond.emplace();
      ++rows;
      return read_stored_message(text, place, document);
    }));
    if (rows < keep) messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(keep - rows));
    return ReversedRows{std::move(messages), rows};
  }
  // A text each: one buffer for a page's rows would grow past the size
  // that malloc maps afresh from the system on every read.
  std::vector<std::string> rows;
  ZELTO_TRY_STATUS(for_each_row(statement, [&](const Statement& row) -> Status {
    rows.emplace_back(ZELTO_TRY(row_message_text(row)));
    return ok_status();
  }));
  std::vector<chat::Message> messages;
  messages.reserve(std::min<std::uint64_t>(rows.size(), keep));
  std::vector<chat::Message> dropped;
  for (std::size_t i = rows.size(); i-- > 0;) {
    ZELTO_TRY_STATUS(append_stored_message(i < keep ? messages : dropped, rows[i], document));
    dropped.clear();
  }
  return ReversedRows{std::move(messages), rows.size()};
}

Result<std::optional<chat::Message>> first_message(Statement& statement) {
  if (!ZELTO_TRY(statement.step())) return std::optional<chat::Message>();
  return std::optional<chat::Message>(ZELTO_TRY(decode_message(statement)));
}

Result<std::int64_t> count(Statement& statement) { return single_integer(statement); }

Result<std::optional<std::int64_t>> anchor_position(Connection& connection, std::string_view chat_id,
                                                    std::string_view anchor_id) {
  Statement select = ZELTO_TRY(connection.prepare("SELECT position FROM messages WHERE chat_id = ?1 AND id = ?2"));
  select.bind_all(chat_id, anchor_id);
  if (!ZELTO_TRY(select.step())) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(ZELTO_TRY(select.integer(0)));
}

struct TimePlace {
  double sort_at = 0;
  std::int64_t position = 0;
};

Result<std::optional<TimePlace>> anchor_time(Connection& connection, std::string_view chat_id,
                                             std::string_view anchor_id) {
  Statement select =
      ZELTO_TRY(connection.prepare("SELECT sort_at, position FROM messages WHERE chat_id = ?1 AND id = ?2"));
  select.bind_all(chat_id, anchor_id);
  if (!ZELTO_TRY(select.step())) return std::optional<TimePlace>();
  return std::optional<TimePlace>(TimePlace{ZELTO_TRY(select.real(0)), ZELTO_TRY(select.integer(1))});
}

// The chat's messages after the anchor in time order; all without one.
Result<std::int64_t> count_after(Connection& connection, std::string_view chat_id,
                                 const std::optional<TimePlace>& anchor) {
  if (anchor) {
    Statement counted = ZELTO_TRY(connection.prepare(
        "SELECT COUNT(*) FROM messages\n"
        "WHERE chat_id = ?1 AND (sort_at > ?2 OR (sort_at = ?2 AND position > ?3))"));
    counted.bind_all(chat_id, anchor->sort_at, anchor->position);
    return count(counted);
  }
  Statement counted = ZELTO_TRY(connection.prepare("SELECT COUNT(*) FROM messages WHERE chat_id = ?1"));
  counted.bind_all(chat_id);
  return count(counted);
}

// SQLite's LIMIT is signed; a larger limit is no limit.
std::int64_t sql_limit(std::uint64_t limit) {
  return limit >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(limit);
}

// The transcript window's select, bound, with the number of rows it gives
// (counted in the same transaction, before the rows are read).
struct WindowQuery {
  Statement select;
  std::size_t rows = 0;
  bool anchored = false;
};

Result<WindowQuery> prepare_window_query(Connection& connection, std::string_view chat_id,
                                         std::optional<std::string_view> after_id,
                                         std::optional<std::uint64_t> limit) {
  std::optional<TimePlace> anchor;
  if (after_id) anchor = ZELTO_TRY(anchor_time(connection, chat_id, *after_id));
  if (anchor) {
    const auto rows = static_cast<std::size_t>(ZELTO_TRY(count_after(connection, chat_id, anchor)));
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT message_json FROM messages\n"
        "WHERE chat_id = ?1 AND (sort_at > ?2 OR (sort_at = ?2 AND position > ?3))\n"
        "ORDER BY sort_at, position"));
    select.bind_all(chat_id, anchor->sort_at, anchor->position);
    return WindowQuery{std::move(select), rows, true};
  }
  if (limit) {
    // Counting stops at the limit, so a small window costs a small count.
    Statement counted =
        ZELTO_TRY(connection.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM messages WHERE chat_id = ?1 LIMIT ?2)"));
    counted.bind_all(chat_id, sql_limit(*limit));
    const auto rows = static_cast<std::size_t>(ZELTO_TRY(count(counted)));
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT message_json FROM (\n"
        "  SELECT message_json, sort_at, position FROM messages\n"
        "  WHERE chat_id = ?1 ORDER BY sort_at DESC, position DESC LIMIT ?2)\n"
        "ORDER BY sort_at, position"));
    select.bind_all(chat_id, sql_limit(*limit));
    return WindowQuery{std::move(select), rows, false};
  }
  const auto rows = static_cast<std::size_t>(ZELTO_TRY(count_after(connection, chat_id, std::nullopt)));
  Statement select =
      ZELTO_TRY(connection.prepare("SELECT message_json FROM messages WHERE chat_id = ?1 ORDER BY sort_at, position"));
  select.bind_all(chat_id);
  return WindowQuery{std::move(select), rows, false};
}

// Decodes one row's message at a time into a reused slot and hands it to
// the visitor, unless it names another chat.
class RowVisit {
 public:
  RowVisit(std::string_view chat_id, TranscriptVisitor& visitor) : chat_id_(chat_id), visitor_(visitor) {}

  Status operator()(std::string_view text) {
    slot_.clear();
    Status decoded = append_stored_message(slot_, text, document_);
    if (!decoded.ok()) return visitor_.unreadable(decoded.error()) ? ok_status() : decoded;
    if (slot_.back().chat_id == chat_id_) visitor_.visit(slot_.back());
    return ok_status();
  }

 private:
  std::string_view chat_id_;
  TranscriptVisitor& visitor_;
  std::vector<chat::Message> slot_;
  json::Document document_;
};

// From this many rows on, a second thread steps SQLite while this one
// decodes: decoding a long window takes more than twice as long as reading
// it, and the two then overlap. Below it, the thread costs more than it
// saves.
constexpr std::size_t kOverlapFromRows = 2000;
constexpr std::size_t kRowsPerBatch = 256;

// The second thread copies the rows out in batches; this one decodes them
// in order and alone calls the visitor, so what it makes is allocated and
// later freed on the same thread. A row that does not decode stops the
// reading; its error wins over a later one of the reading itself, since it
// belongs to an earlier row. The connection is used by one thread at a
// time: the second one from its start to its end, while this one touches
// only the batches. Nullopt when no thread can be had: the caller then
// reads on its own.
std::optional<Status> visit_overlapped(Statement& select, RowVisit& visit) {
  RowHandoff handoff;
  Status read = ok_status();
  std::exception_ptr thrown;
  const auto read_rows = [&] {
    try {
      RowBatch batch = handoff.blank();
      read = for_each_row(select, [&](const Statement& row) -> Status {
        batch.add(ZELTO_TRY(row_message_text(row)));
        if (batch.size() < kRowsPerBatch) return ok_status();
        // A refused batch means decoding stopped with its own error.
        if (!handoff.give(std::exchange(batch, handoff.blank()))) return fail("decoding stopped");
        return ok_status();
      });
      // The rows before a failed one are decoded still, as they would be
      // without the second thread.
      if (batch.size() > 0) handoff.give(std::move(batch));
    } catch (...) {
      thrown = std::current_exception();
    }
    handoff.close();
  };
  std::thread reader;
  try {
    QuitSignalsBlocked quiet;
    reader = std::thread(read_rows);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  Status decoded = ok_status();
  {
    // However decoding ends, even by an exception, the reader is stopped
    // and waited for here, before its results are looked at.
    struct Joined {
      RowHandoff& handoff;
      std::thread& reader;
      ~Joined() {
        handoff.stop();
        reader.join();
      }
    } joined{handoff, reader};
    while (std::optional<RowBatch> batch = handoff.take()) {
      for (std::size_t i = 0; i < batch->size() && decoded.ok(); ++i) decoded = visit(batch->row(i));
      if (!decoded.ok()) break;
      handoff.hand_back(std::move(*batch));
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  if (!decoded.ok()) return decoded;
  return read;
}

}  // namespace

Result<std::optional<chat::Message>> read_message_row(LocalStore& store, std::string_view chat_id,
                                                      std::string_view message_id) {
  return store.with_connection([&](Connection& connection) -> Result<std::optional<chat::Message>> {
    Statement select =
        ZELTO_TRY(connection.prepare("SELECT message_json FROM messages WHERE chat_id = ?1 AND id = ?2"));
    select.bind_all(chat_id, message_id);
    return first_message(select);
  });
}

Result<std::optional<chat::Message>> read_message_by_id(LocalStore& store, std::string_view message_id) {
  return store.with_connection([&](Connection& connection) -> Result<std::optional<chat::Message>> {
    Statement select = ZELTO_TRY(connection.prepare("SELECT message_json FROM messages WHERE id = ?1"));
    select.bind_all(message_id);
    return first_message(select);
  });
}

Result<std::vector<chat::Message>> read_chat_messages(LocalStore& store, std::string_view chat_id) {
  return store.with_connection([&](Connection& connection) -> Result<std::vector<chat::Message>> {
    Statement select =
        ZELTO_TRY(connection.prepare("SELECT message_json FROM messages WHERE chat_id = ?1 ORDER BY position"));
    select.bind_all(chat_id);
    return decode_messages(select);
  });
}

Result<TranscriptWindow> read_transcript_window(LocalStore& store, std::string_view chat_id,
                                                std::optional<std::string_view> after_id,
                                                std::optional<std::uint64_t> limit) {
  return store.read_transaction([&](Connection& connection) -> Result<TranscriptWindow> {
    WindowQuery query = ZELTO_TRY(prepare_window_query(connection, chat_id, after_id, limit));
    TranscriptWindow read;
    read.messages = ZELTO_TRY(decode_messages(query.select, query.rows, chat_id));
    read.anchored = query.anchored;
    return read;
  });
}

Status visit_transcript_window(LocalStore& store, std::string_view chat_id, std::optional<std::string_view> after_id,
                               std::optional<std::uint64_t> limit, TranscriptVisitor& visitor) {
  // A turn's window is read, and made into its context, while every other
  // store call goes on: turns starting together would otherwise queue on
  // the store's lock for each other's windows.
  return store.snapshot_read([&](Connection& connection) -> Status {
    WindowQuery query = ZELTO_TRY(prepare_window_query(connection, chat_id, after_id, limit));
    visitor.begin(query.rows, query.anchored);
    RowVisit visit(chat_id, visitor);
    if (query.rows >= kOverlapFromRows) {
      if (std::optional<Status> overlapped = visit_overlapped(query.select, visit)) return std::move(*overlapped);
    }
    return for_each_row(query.select,
                        [&](const Statement& row) -> Status { return visit(ZELTO_TRY(row_message_text(row))); });
  });
}

Result<MessagePage> read_messages_before(LocalStore& store, std::string_view chat_id,
                                         std::optional<std::string_view> before_id, std::uint64_t limit) {
  return store.read_transaction([&](Connection& connection) -> Result<MessagePage> {
    std::int64_t before = no_anchor_position;
    if (before_id) {
      if (auto position = ZELTO_TRY(anchor_position(connection, chat_id, *before_id))) before = *position;
    }
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT message_json FROM messages WHERE chat_id = ?1 AND position < ?2\n"
        "ORDER BY position DESC LIMIT ?3"));
    const std::int64_t page = sql_limit(limit);
    select.bind_all(chat_id, before, page == std::numeric_limits<std::int64_t>::max() ? page : page + 1);
    MessagePage read;
    // One row more than the page was asked for tells whether older rows
    // lie beyond.
    ReversedRows rows = ZELTO_TRY(decode_messages_reversed(select, limit));
    read.messages = std::move(rows.messages);
    read.has_more = rows.rows > limit;
    return read;
  });
}

Result<std::vector<chat::Message>> read_messages_after(LocalStore& store, std::string_view chat_id,
                                                       std::string_view anchor_id) {
  return store.read_transaction([&](Connection& connection) -> Result<std::vector<chat::Message>> {
    const std::optional<std::int64_t> after = ZELTO_TRY(anchor_position(connection, chat_id, anchor_id));
    if (!after) return std::vector<chat::Message>();
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT message_json FROM messages WHERE chat_id = ?1 AND position > ?2 ORDER BY position"));
    select.bind_all(chat_id, *after);
    return decode_messages(select);
  });
}

Result<RecentMessages> read_recent_after(LocalStore& store, std::string_view chat_id, std::string_view anchor_id,
                                         std::uint64_t limit) {
  return store.read_transaction([&](Connection& connection) -> Result<RecentMessages> {
    RecentMessages read;
    const std::optional<std::int64_t> after = ZELTO_TRY(anchor_position(connection, chat_id, anchor_id));
    if (!after) return read;
    Statement counted =
        ZELTO_TRY(connection.prepare("SELECT COUNT(*) FROM messages WHERE chat_id = ?1 AND position > ?2"));
    counted.bind_all(chat_id, *after);
    const std::int64_t later = ZELTO_TRY(count(counted));
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT message_json FROM messages WHERE chat_id = ?1 AND position > ?2\n"
        "ORDER BY position DESC LIMIT ?3"));
    select.bind_all(chat_id, *after, sql_limit(limit));
    read.messages = ZELTO_TRY(decode_messages_reversed(select, limit)).messages;
    const auto returned = static_cast<std::int64_t>(read.messages.size());
    read.omitted = later > returned ? static_cast<std::uint64_t>(later - returned) : 0;
    return read;
  });
}

Result<std::int64_t> count_messages_after(LocalStore& store, std::string_view chat_id,
                                          std::optional<std::string_view> anchor_id) {
  return store.read_transaction([&](Connection& connection) -> Result<std::int64_t> {
    std::optional<TimePlace> anchor;
    if (anchor_id) anchor = ZELTO_TRY(anchor_time(connection, chat_id, *anchor_id));
    return count_after(connection, chat_id, anchor);
  });
}

Result<std::int64_t> count_messages_since_reply(LocalStore& store, std::string_view chat_id,
                                                std::string_view bot_id) {
  return store.read_transaction([&](Connection& connection) -> Result<std::int64_t> {
    Statement reply = ZELTO_TRY(connection.prepare(
        "SELECT position FROM messages\n"
        "WHERE chat_id = ?1 AND author_kind = 'bot' AND author_bot_id = ?2 AND body_kind = 'text'\n"
        "ORDER BY position DESC LIMIT 1"));
    reply.bind_all(chat_id, bot_id);
    const std::int64_t since = ZELTO_TRY(reply.step()) ? ZELTO_TRY(reply.integer(0)) : 0;
    Statement counted = ZELTO_TRY(connection.prepare(
        "SELECT COUNT(*) FROM messages\n"
        "WHERE chat_id = ?1 AND position > ?2 AND is_complete = 1 AND body_kind IN ('text', 'handoff')"));
    counted.bind_all(chat_id, since);
    return count(counted);
  });
}

Result<std::int64_t> count_messages_from_others(LocalStore& store, std::string_view chat_id,
                                                std::string_view bot_id) {
  return store.with_connection([&](Connection& connection) -> Result<std::int64_t> {
    Statement counted = ZELTO_TRY(connection.prepare(
        "SELECT COUNT(*) FROM messages\n"
        "WHERE chat_id = ?1 AND is_complete = 1 AND body_kind IN ('text', 'handoff')\n"
        "  AND NOT (author_kind = 'bot' AND author_bot_id = ?2)"));
    counted.bind_all(chat_id, bot_id);
    return count(counted);
  });
}

Result<std::optional<chat::Message>> find_turn_request(LocalStore& store, std::string_view chat_id,
                                                       std::string_view anchor_id) {
  return store.with_connection([&](Connection& connection) -> Result<std::optional<chat::Message>> {
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT message_json FROM messages\n"
        "WHERE chat_id = ?1\n"
        "  AND position <= (SELECT position FROM messages WHERE chat_id = ?1 AND id = ?2)\n"
        "  AND ((author_kind = 'you' AND body_kind = 'text') OR body_kind = 'handoff'\n"
        "       OR (author_kind = 'system' AND body_kind = 'notice'))\n"
        "ORDER BY position DESC"));
    select.bind_all(chat_id, anchor_id);
    while (ZELTO_TRY(select.step())) {
      chat::Message message = ZELTO_TRY(decode_message(select));
      const auto* notice = std::get_if<chat::NoticeBody>(&message.body);
      if (notice != nullptr && !notice->routine_id) continue;
      return std::optional<chat::Message>(std::move(message));
    }
    return std::optional<chat::Message>();
  });
}

Result<std::optional<std::string>> find_latest_user_text(LocalStore& store, std::string_view chat_id,
                                                         std::string_view anchor_id) {
  const std::optional<chat::Message> found =
      ZELTO_TRY(store.with_connection([&](Connection& connection) -> Result<std::optional<chat::Message>> {
        Statement select = ZELTO_TRY(connection.prepare(
            "SELECT message_json FROM messages\n"
            "WHERE chat_id = ?1 AND author_kind = 'you' AND body_kind = 'text' AND text_nonempty = 1\n"
            "  AND position >= (SELECT position FROM messages WHERE chat_id = ?1 AND id = ?2)\n"
            "ORDER BY position DESC LIMIT 1"));
        select.bind_all(chat_id, anchor_id);
        return first_message(select);
      }));
  if (!found) return std::optional<std::string>();
  const auto* body = std::get_if<chat::TextBody>(&found->body);
  if (body == nullptr) return std::optional<std::string>();
  const std::string_view trimmed = text::trim_unicode(body->text);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

Result<std::optional<chat::Message>> find_last_bot_reply(LocalStore& store, std::string_view chat_id,
                                                         std::string_view bot_id) {
  return store.with_connection([&](Connection& connection) -> Result<std::optional<chat::Message>> {
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT message_json FROM messages\n"
        "WHERE chat_id = ?1 AND author_kind = 'bot' AND author_bot_id = ?2 AND body_kind = 'text'\n"
        "  AND is_complete = 1\n"
        "ORDER BY position DESC LIMIT 1"));
    select.bind_all(chat_id, bot_id);
    return first_message(select);
  });
}

Result<std::optional<std::string>> find_message_at_time(LocalStore& store, std::string_view chat_id, double time_ms) {
  if (std::isnan(time_ms)) return std::optional<std::string>();
  // floor(sort_at * 1000) <= t holds exactly when sort_at * 1000 < floor(t) + 1.
  const double bound = std::floor(time_ms) + 1.0;
  return store.with_connection([&](Connection& connection) -> Result<std::optional<std::string>> {
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT id FROM messages WHERE chat_id = ?1 AND sort_at * 1000.0 < ?2\n"
        "ORDER BY sort_at DESC, position DESC LIMIT 1"));
    select.bind_all(chat_id, bound);
    if (!ZELTO_TRY(select.step())) return std::optional<std::string>();
    return std::optional<std::string>(std::string(ZELTO_TRY(select.text(0))));
  });
}

Result<std::vector<chat::Message>> read_texts_in_range(LocalStore& store, std::string_view chat_id,
                                                       std::optional<double> from, std::optional<double> to) {
  return store.with_connection([&](Connection& connection) -> Result<std::vector<chat::Message>> {
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT message_json FROM messages\n"
        "WHERE chat_id = ?1 AND body_kind = 'text' AND is_complete = 1\n"
        "  AND (?2 IS NULL OR created_at >= ?2) AND (?3 IS NULL OR created_at <= ?3)\n"
        "ORDER BY position"));
    select.bind_all(chat_id, from, to);
    return decode_messages(select);
  });
}

Result<std::vector<ConnectRequest>> list_connect_requests(LocalStore& store, std::optional<std::string_view> chat_id,
                                                          std::string_view plugin_id) {
  return store.with_connection([&](Connection& connection) -> Result<std::vector<ConnectRequest>> {
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT m.message_json, m.position > COALESCE(\n"
        "  (SELECT u.position FROM messages u WHERE u.chat_id = m.chat_id AND u.author_kind = 'you'\n"
        "   ORDER BY u.position DESC LIMIT 1),\n"
        "  m.position - 1)\n"
        "FROM messages m\n"
        "WHERE (?1 IS NULL OR m.chat_id = ?1) AND m.body_kind = 'permission'\n"
        "  AND m.message_json LIKE '%\"tool\":\"connect\"%'\n"
        "ORDER BY m.chat_id, m.position"));
    select.bind_all(chat_id);
    std::vector<ConnectRequest> cards;
    ZELTO_TRY_STATUS(for_each_row(select, [&](const Statement& row) -> Status {
      chat::Message message = ZELTO_TRY(decode_message(row));
      const bool after = ZELTO_TRY(row.integer(1)) != 0;
      const auto* card = std::get_if<chat::PermissionBody>(&message.body);
      if (card == nullptr || card->plugin_id != plugin_id || card->tool != chat::sign_in_tool) return ok_status();
      cards.push_back(ConnectRequest{std::move(message), after});
      return ok_status();
    }));
    return cards;
  });
}

Result<std::vector<chat::Message>> read_command_run_messages(LocalStore& store) {
  std::vector<chat::Message> messages = ZELTO_TRY(
      store.with_connection([](Connection& connection) -> Result<std::vector<chat::Message>> {
        Statement select = ZELTO_TRY(connection.prepare(
            "SELECT message_json FROM messages WHERE body_kind = 'tool' AND message_json LIKE '%\"run\":{%'"));
        return decode_messages(select);
      }));
  // LIKE ignores ASCII case and also meets a "run" object inside a call's
  // arguments: only the card's own run counts.
  std::erase_if(messages, [](const chat::Message& message) {
    const auto* tool = std::get_if<chat::ToolBody>(&message.body);
    return tool == nullptr || !tool->run;
  });
  return messages;
}

Result<std::vector<chat::Message>> read_streaming_bot_messages(LocalStore& store) {
  std::vector<chat::Message> messages = ZELTO_TRY(
      store.with_connection([](Connection& connection) -> Result<std::vector<chat::Message>> {
        // The unfinished rows have an index of their own: a few rows, never
        // a scan of the whole table.
        Statement select = ZELTO_TRY(connection.prepare(
            "SELECT message_json FROM messages WHERE is_complete = 0 AND author_kind = 'bot'"));
        return decode_messages(select);
      }));
  std::erase_if(messages, [](const chat::Message& message) {
    return !std::holds_alternative<chat::StreamingState>(message.state);
  });
  return messages;
}

Result<std::optional<std::int64_t>> read_last_user_message_time(LocalStore& store) {
  return store.with_connection([](Connection& connection) -> Result<std::optional<std::int64_t>> {
    // author_bot_id IS NULL holds for every user row; it lets the author
    // index answer at once.
    Statement select = ZELTO_TRY(connection.prepare(
        "SELECT CAST(MAX(created_at) AS INTEGER) FROM messages\n"
        "WHERE author_kind = 'you' AND author_bot_id IS NULL"));
    if (!ZELTO_TRY(select.step())) return std::optional<std::int64_t>();
    return select.optional_integer(0);
  });
}

}  // namespace zelto::store
