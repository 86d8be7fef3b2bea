#include "runner/src/state/store/schema.hpp"

#include <cctype>
#include <string>
#include <utility>

#include "runner/src/state/sqlite/statement.hpp"

namespace zelto::store {

// Flags are INTEGER 0 or 1, times REAL seconds since the Unix epoch (but
// device_seen.seen_at, whole seconds), JSON columns the compact text of
// their record. messages.changed_at is the stamp of the change the row
// holds, NULL when the change came unstamped or the row predates stamps. messages_search serves the search's scan in creation
// order; it is the only index beside those every database had from the
// start, and older files gain it here.
//
// The writer's page cache may grow to 8 MiB (SQLite's default is 2 MiB):
// the pages a write touches again and again (the tables' and indexes' upper
// levels, the newest rows of the busy chats) stay in memory, and the rest
// come back from the system's file cache when read. Each MiB more is held
// by the process for as long as the store stays busy.
const std::string_view settings_batch = R"sql(
PRAGMA cache_size = -8192;
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
PRAGMA busy_timeout = 5000;
PRAGMA journal_size_limit = 16777216;
)sql";

const std::string_view tables_batch = R"sql(
CREATE TABLE IF NOT EXISTS metadata (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  auto_review_json TEXT NOT NULL,
  last_seq INTEGER NOT NULL,
  machine_blob_hash TEXT,
  credentials_uploaded INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS devices (
  id TEXT PRIMARY KEY NOT NULL,
  position INTEGER NOT NULL,
  json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS bots (
  id TEXT PRIMARY KEY NOT NULL,
  position INTEGER NOT NULL,
  json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS chats (
  id TEXT PRIMARY KEY NOT NULL,
  position INTEGER NOT NULL,
  json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS routines (
  id TEXT PRIMARY KEY NOT NULL,
  position INTEGER NOT NULL,
  json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS group_deletes (
  id TEXT PRIMARY KEY NOT NULL,
  position INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS blob_deletes (
  id TEXT PRIMARY KEY NOT NULL,
  position INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS device_seen (
  id TEXT PRIMARY KEY NOT NULL,
  seen_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS applied_blobs (
  id TEXT PRIMARY KEY NOT NULL,
  position INTEGER NOT NULL
);
-- Every queued or applied blob reads the newest position and trims to the
-- newest 2000: without this index each of those sorts the whole table.
CREATE INDEX IF NOT EXISTS applied_blobs_position ON applied_blobs (position);

CREATE TABLE IF NOT EXISTS chat_history (
  chat_id TEXT PRIMARY KEY NOT NULL,
  before_place INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY NOT NULL,
  chat_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  sort_at REAL NOT NULL,
  created_at REAL NOT NULL,
  author_kind TEXT NOT NULL,
  author_bot_id TEXT,
  body_kind TEXT NOT NULL,
  is_complete INTEGER NOT NULL,
  text_nonempty INTEGER NOT NULL,
  message_json TEXT NOT NULL,
  changed_at REAL,
  UNIQUE (chat_id, position)
);
CREATE INDEX IF NOT EXISTS messages_chat_order ON messages (chat_id, sort_at, position);
CREATE INDEX IF NOT EXISTS messages_author ON messages (author_kind, author_bot_id, created_at);
CREATE INDEX IF NOT EXISTS messages_unfinished ON messages (author_kind) WHERE is_complete = 0;
CREATE INDEX IF NOT EXISTS messages_search ON messages (created_at, position)
  WHERE body_kind IN ('text', 'handoff', 'notice', 'permission');

CREATE TABLE IF NOT EXISTS outbox (
  position INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT UNIQUE NOT NULL,
  kind TEXT NOT NULL,
  recipient TEXT,
  ciphertext BLOB NOT NULL,
  slot_name TEXT,
  slot_keep_first INTEGER NOT NULL DEFAULT 0,
  group_name TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS outbox_slot ON outbox (slot_name) WHERE slot_name IS NOT NULL;

CREATE TABLE IF NOT EXISTS codemode_store (
  chat_id TEXT NOT NULL,
  bot_id TEXT NOT NULL,
  key TEXT NOT NULL,
  json TEXT NOT NULL,
  PRIMARY KEY (chat_id, bot_id, key)
);

CREATE TABLE IF NOT EXISTS device_turns (
  id TEXT PRIMARY KEY NOT NULL,
  json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sent_jobs (
  id TEXT PRIMARY KEY NOT NULL,
  chat_id TEXT NOT NULL,
  bot_id TEXT NOT NULL,
  routine_id TEXT,
  runner_id TEXT NOT NULL,
  sent_at REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS handled_records (
  signer TEXT NOT NULL,
  id TEXT NOT NULL,
  kind TEXT NOT NULL,
  handled_at REAL NOT NULL,
  PRIMARY KEY (signer, id)
);
-- Pruning and capping walk one kind's pairs from the newest: without it
-- every record handled sorted the whole table.
CREATE INDEX IF NOT EXISTS handled_records_by_age ON handled_records (kind, handled_at);

-- Stamps of records taken in, by what they stamp ("roster"), and the
-- chats deleted here with when: a record older than these is a replay.
CREATE TABLE IF NOT EXISTS applied_stamps (
  id TEXT PRIMARY KEY NOT NULL,
  at REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS deleted_chats (
  id TEXT PRIMARY KEY NOT NULL,
  at REAL NOT NULL
);

-- Messages removed here, with the stamp of their removal: an older change
-- of one must not bring it back.
CREATE TABLE IF NOT EXISTS removed_messages (
  id TEXT PRIMARY KEY NOT NULL,
  at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS removed_messages_by_age ON removed_messages (at);

-- The turns running here, noted as each begins and forgotten once all it
-- wrote is stored.
CREATE TABLE IF NOT EXISTS begun_turns (
  job_id TEXT PRIMARY KEY NOT NULL,
  chat_id TEXT NOT NULL,
  bot_id TEXT NOT NULL,
  begun_at REAL NOT NULL
);

-- Once-only steps of this data folder, each by its name.
CREATE TABLE IF NOT EXISTS sync_marks (
  name TEXT PRIMARY KEY
);

)sql";

namespace {

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The batch is ASCII; its statements are read word by word.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}
  bool take(std::string_view word) {
    skip_blanks();
    if (!text_.starts_with(word) || text_.size() == word.size() || is_name_char(text_[word.size()])) return false;
    text_.remove_prefix(word.size());
    return true;
  }
  std::string_view name() {
    skip_blanks();
    std::size_t length = 0;
    while (length < text_.size() && is_name_char(text_[length])) ++length;
    return text_.substr(0, length);
  }
  bool done() {
    skip_blanks();
    return text_.empty();
  }

 private:
  void skip_blanks() {
    while (!text_.empty()) {
      if (is_blank(text_.front())) {
        text_.remove_prefix(1);
      } else if (text_.starts_with("--")) {
        const std::size_t end = text_.find('\n');
        text_.remove_prefix(end == std::string_view::npos ? text_.size() : end);
      } else {
        return;
      }
    }
  }
  std::string_view text_;
};

std::optional<std::string> created_name(std::string_view statement) {
  Words words(statement);
  if (!words.take("CREATE")) return std::nullopt;
  words.take("UNIQUE");
  if (!words.take("TABLE") && !words.take("INDEX")) return std::nullopt;
  if (!words.take("IF") || !words.take("NOT") || !words.take("EXISTS")) return std::nullopt;
  const std::string_view name = words.name();
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::optional<std::vector<std::string>> tables_batch_names() {
  // Each statement ends with a semicolon at its line's end; none holds a
  // comment with one.
  std::vector<std::string> names;
  std::string_view rest = tables_batch;
  while (!Words(rest).done()) {
    const std::size_t end = rest.find(";\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::optional<std::string> name = created_name(rest.substr(0, end));
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
    rest.remove_prefix(end + 2);
  }
  return names;
}

bool names_column(std::string_view sql, std::string_view column) {
  for (std::size_t at = sql.find(column); at != std::string_view::npos; at = sql.find(column, at + 1)) {
    const std::size_t end = at + column.size();
    if ((at == 0 || !is_name_char(sql[at - 1])) && (end == sql.size() || !is_name_char(sql[end]))) return true;
  }
  return false;
}

Status add_missing_columns(sqlite::Connection& connection) {
  const auto has_stamp = [&]() -> Result<bool> {
    sqlite::Statement column = ZELTO_TRY(
        connection.prepare("SELECT 1 FROM pragma_table_info('messages') WHERE name = ?1"));
    column.bind_all(message_stamp_column);
    return column.step();
  };
  if (ZELTO_TRY(has_stamp())) return ok_status();
  Status added = connection.execute("ALTER TABLE messages ADD COLUMN " + std::string(message_stamp_column) + " REAL");
  // Another process opening the same file may have added it first.
  if (!added.ok() && ZELTO_TRY(has_stamp())) return ok_status();
  return added;
}

}  // namespace zelto::store
