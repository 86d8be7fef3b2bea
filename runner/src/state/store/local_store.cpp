#include "runner/src/state/store/local_store.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/state/data_folder/folders.hpp"
#include "runner/src/state/data_folder/system_error.hpp"
#include "runner/src/state/store/chat_row_memo.hpp"
#include "runner/src/state/store/checkpointer.hpp"
#include "runner/src/state/store/schema.hpp"
#include "runner/src/state/store/tables.hpp"

namespace zelto::store {
namespace {

constexpr std::string_view log_target = "zelto::local_store";

// The tables that emptying clears, in this order.
constexpr Table cleared_tables[] = {
    Table::metadata,      Table::devices,      Table::bots,        Table::chats,         Table::routines,
    Table::group_deletes, Table::blob_deletes, Table::device_seen, Table::applied_blobs, Table::messages,
    Table::chat_history,  Table::outbox,       Table::sent_jobs,   Table::device_turns,  Table::handled_records,
    Table::applied_stamps, Table::deleted_chats, Table::removed_messages, Table::begun_turns,
};

// SQLite creates a missing file with a mode of its own; a file created here
// first, private to the user, keeps 0600, and SQLite gives its -wal and
// -shm files the database file's mode. Nothing is created through a link:
// a link at the path is refused, so the database never lands outside the
// data folder.
Status create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return ok_status();
  }
  if (errno != EEXIST) return fail(data_folder::last_system_error());
  struct stat info{};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return fail(data_folder::system_error(ELOOP));
  return ok_status();  // there already: SQLite opens it
}

// Where a call came from, as "file+0xoffset" per frame, innermost first:
// `addr2line -f -C -e file offset` names each. Read from the stack itself,
// so it needs no symbols exported and costs nothing until asked.
std::string call_frames() {
  constexpr int most_frames = 24;
  void* frames[most_frames];
  const int count = ::backtrace(frames, most_frames);
  std::string text;
  for (int i = 1; i < count; ++i) {
    Dl_info where{};
    std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(frames[i]);
    if (!text.empty()) text += ' ';
    if (::dladdr(frames[i], &where) != 0 && where.dli_fname != nullptr) {
      offset -= reinterpret_cast<std::uintptr_t>(where.dli_fbase);
      text += std::filesystem::path(where.dli_fname).filename().string() + "+";
    }
    char hex[2 + 2 * sizeof offset + 1];
    std::snprintf(hex, sizeof hex, "0x%jx", static_cast<std::uintmax_t>(offset));
    text += hex;
  }
  return text;
}

Status checkpoint_to_empty_log(sqlite::Connection& connection) {
  Result<sqlite::Statement> checkpoint = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!checkpoint.ok()) return std::move(checkpoint).error();
  Result<bool> row = checkpoint->step();
  if (!row.ok()) return std::move(row).error();
  if (*row && checkpoint->integer(0).value_or(0) != 0) {
    // Another connection still reads from the log; it is written back and
    // cut at a later checkpoint.
    log::warn(log_target, "emptied store's log is still in use; not truncated");
  }
  return ok_status();
}

Status set_schema_version(sqlite::Connection& connection) {
  Result<sqlite::Statement> read = connection.prepare("PRAGMA user_version");
  if (!read.ok()) return std::move(read).error();
  Result<bool> row = read->step();
  if (!row.ok()) return std::move(row).error();
  if (*row && read->integer(0).value_or(0) == schema_version) return ok_status();
  return connection.execute("PRAGMA user_version = " + std::to_string(schema_version));
}

// True when the database holds every table and index of tables_batch and
// the columns added since, and none of the retired indexes, so that running the batch, each statement `IF
// NOT EXISTS`, and add_missing_columns would change nothing. SQLite
// compiling those statements was a tenth of a one-shot command's work;
// looking up the names is a small part of that.
Result<bool> holds_whole_schema(sqlite::Connection& connection) {
  const std::optional<std::vector<std::string>> names = tables_batch_names();
  if (!names) return false;
  Result<sqlite::Statement> listed =
      connection.prepare("SELECT name, sql FROM sqlite_master WHERE type IN ('table', 'index')");
  if (!listed.ok()) return std::move(listed).error();
  std::set<std::string, std::less<>> held;
  bool messages_stamped = false;
  while (true) {
    Result<bool> row = listed->step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) break;
    const std::string_view name = listed->text(0).value_or("");
    if (name == "messages") messages_stamped = names_column(listed->text(1).value_or(""), message_stamp_column);
    held.emplace(name);
  }
  for (const std::string& name : *names) {
    if (!held.contains(name)) return false;
  }
  for (const std::string_view retired : retired_indexes) {
    if (held.contains(retired)) return false;
  }
  return messages_stamped;
}

Status apply_schema(sqlite::Connection& connection) {
  ZELTO_TRY_STATUS(connection.execute_batch(settings_batch));
  Result<bool> held = holds_whole_schema(connection);
  if (!held.ok()) return std::move(held).error();
  if (*held) return ok_status();
  ZELTO_TRY_STATUS(connection.execute_batch(tables_batch));
  for (const std::string_view retired : retired_indexes) {
    ZELTO_TRY_STATUS(connection.execute("DROP INDEX IF EXISTS " + std::string(retired)));
  }
  return add_missing_columns(connection);
}

enum class WorkerCheck { off, log, abort };

// A commit's wait for the restart of the log, made when it goes (outside the
// store's lock). It holds the checkpointer, so that one a reopen lets go of
// meanwhile still serves it.
class RestartWait {
 public:
  RestartWait(std::shared_ptr<Checkpointer> checkpointer, std::uint64_t ask)
      : checkpointer_(std::move(checkpointer)), ask_(ask) {}
  RestartWait(RestartWait&&) noexcept = default;
  RestartWait& operator=(RestartWait&&) = delete;
  ~RestartWait() {
    if (checkpointer_) checkpointer_->wait_for_restart(ask_);
  }

 private:
  std::shared_ptr<Checkpointer> checkpointer_;
  std::uint64_t ask_;
};

}  // namespace

struct LocalStore::State {
  State(std::filesystem::path path, sqlite::Connection connection)
      : path(std::move(path)), connection(std::move(connection)) {
    sqlite3_wal_hook(this->connection.handle(), after_commit, this);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { Checkpointer::detach(connection); }

  // The writer's commits call this. The checkpoint thread, with its own
  // connection, starts at the first commit that leaves enough of the log
  // to ask for a checkpoint: a one-shot command that writes a few pages
  // never needs it, and starting it was a good part of such a command's
  // start.
  static int after_commit(void* erased, sqlite3* database, const char*, int log_pages) {
    auto* state = static_cast<State*>(erased);
    if (log_pages < Checkpointer::kLogPages) return SQLITE_OK;
    if (!state->checkpointer) {
      Result<std::unique_ptr<Checkpointer>> started = Checkpointer::start(state->path);
      if (!started.ok()) {
        // SQLite's own checkpoints in the commits serve from now on,
        // this one's first.
        log::warn(log_target, "no checkpoint thread; commits checkpoint the log themselves",
                  {{"error", started.error().message()}});
        sqlite3_wal_autocheckpoint(database, Checkpointer::kLogPages);
        sqlite3_wal_checkpoint_v2(database, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
      }
      state->checkpointer = std::move(*started);
    }
    if (const std::optional<std::uint64_t> ask = state->checkpointer->after_writer_commit(log_pages)) {
      state->restart_waits.emplace_back(state->checkpointer, *ask);
    }
    return SQLITE_OK;
  }

  std::filesystem::path path;
  sqlite::Connection connection;
  // Runs the checkpoints the writer's commits ask for, once one has;
  // stopped before the connection closes (closing the last connection
  // writes the log back).
  std::shared_ptr<Checkpointer> checkpointer;
  // The restarts this call's commits are to wait for, taken out before the
  // lock is let go and waited for after: the wait may take up to a second,
  // and no other store call waits with it.
  std::vector<RestartWait> restart_waits;
  std::mutex mutex;
  bool poisoned = false;
  // The calls made on either connection, for whoever watches for a
  // store left idle.
  std::atomic<std::uint64_t> calls{0};
  // The read-only connection of snapshot_read, behind its own lock.
  std::mutex reader_mutex;
  std::optional<sqlite::Connection> reader;
  ChatRowMemo chat_rows;
  // Set by tests: every write transaction rolls back with this error.
  std::optional<Error> write_fault;
  // From the environment at opening: whether a call on a runtime worker
  // is logged, or logged and stops the process (for tests).
  WorkerCheck worker_check = WorkerCheck::off;
  // The file's change time when a reopen last left the store read-only.
  std::optional<struct timespec> read_only_change;
};

LocalStore::LocalStore(std::unique_ptr<State> state) : state_(std::move(state)) {}
LocalStore::LocalStore(LocalStore&&) noexcept = default;
LocalStore& LocalStore::operator=(LocalStore&&) noexcept = default;

ChatRowMemo& LocalStore::chat_row_memo() { return state_->chat_rows; }
LocalStore::~LocalStore() = default;

const std::filesystem::path& LocalStore::path() const { return state_->path; }

void LocalStore::fail_writes(std::optional<std::string> message) {
  std::lock_guard lock(state_->mutex);
  state_->write_fault = message ? std::optional(Error(state_->path.string() + ": " + *message)) : std::nullopt;
}

const Error* LocalStore::write_fault() const { return state_->write_fault ? &*state_->write_fault : nullptr; }

void LocalStore::reopen_if_read_only() {
  State& state = *state_;
  if (sqlite3_db_readonly(state.connection.handle(), "main") != 1) return;
  struct stat info{};
  if (::access(state.path.c_str(), W_OK) != 0 || ::stat(state.path.c_str(), &info) != 0) return;
  if (state.read_only_change && state.read_only_change->tv_sec == info.st_ctim.tv_sec &&
      state.read_only_change->tv_nsec == info.st_ctim.tv_nsec) {
    return;
  }
  // SQLite shares one view of the log's index among the process's
  // connections to a file, opened as the first of them could: every one
  // closes before the new one opens. A scan on the reader holds it; the
  // next call tries again.
  std::unique_lock reader(state.reader_mutex, std::try_to_lock);
  if (!reader.owns_lock()) return;
  state.reader.reset();
  state.checkpointer.reset();
  Checkpointer::detach(state.connection);
  // The connection in its place is opened the way open_local_store opened
  // the first; a failure leaves the store as it was, read-only.
  {
    sqlite::Connection closing = std::move(state.connection);
  }
  // The read-only connection made the log and its index with the mode the
  // file had then; they take the file's mode now, or the next connection
  // would find them read-only in turn.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string side = state.path.string() + suffix;
    struct stat side_info{};
    if (::lstat(side.c_str(), &side_info) == 0 && S_ISREG(side_info.st_mode) && side_info.st_uid == info.st_uid) {
      (void)::chmod(side.c_str(), info.st_mode & 0777);
    }
  }
  auto reopen = [&]() -> Result<sqlite::Connection> {
    Result<sqlite::Connection> opened = sqlite::Connection::open(state.path);
    if (!opened.ok()) return opened;
    opened->set_busy_timeout(std::chrono::milliseconds(busy_timeout_ms));
    ZELTO_TRY_STATUS(opened->execute_batch(settings_batch));
    return opened;
  };
  Result<sqlite::Connection> opened = reopen();
  if (!opened.ok()) opened = reopen();
  if (!opened.ok()) {
    // No connection is left to run the next call on, as with a poisoned
    // lock: the process stops rather than run a store it cannot reach.
    log::error(log_target, store_reopen_failed_text, {{"error", opened.error().message()}});
    std::abort();
  }
  state.connection = std::move(*opened);
  sqlite3_wal_hook(state.connection.handle(), State::after_commit, &state);
  if (sqlite3_db_readonly(state.connection.handle(), "main") == 1) {
    state.read_only_change = info.st_ctim;
    return;
  }
  state.read_only_change.reset();
  log::info(log_target, store_reopened_text, {{"path", state.path.string()}});
}

void LocalStore::run_locked_erased(void* body, void (*call)(void*, sqlite::Connection&)) {
  refuse_on_worker();
  // Destroyed after the lock is let go: the commits' waits for a restart.
  std::vector<RestartWait> restart_waits;
  std::lock_guard lock(state_->mutex);
  if (state_->poisoned) {
    log::error(log_target, store_lock_poisoned_text);
    std::abort();
  }
  reopen_if_read_only();
  state_->calls.fetch_add(1, std::memory_order_relaxed);
  try {
    call(body, state_->connection);
  } catch (...) {
    state_->poisoned = true;
    restart_waits = std::move(state_->restart_waits);
    throw;
  }
  restart_waits = std::move(state_->restart_waits);
}

std::uint64_t LocalStore::calls_made() const { return state_->calls.load(std::memory_order_relaxed); }

void LocalStore::release_cache() {
  refuse_on_worker();
  {
    std::lock_guard lock(state_->mutex);
    (void)sqlite3_db_release_memory(state_->connection.handle());
  }
  std::lock_guard reader(state_->reader_mutex);
  if (state_->reader) (void)sqlite3_db_release_memory(state_->reader->handle());
}

void LocalStore::refuse_on_worker() const {
  if (state_->worker_check == WorkerCheck::off || !on_runtime_worker()) return;
  log::error(log_target, store_call_on_worker_text,
             {{"path", state_->path.string()}, {"frames", call_frames()}});
  if (state_->worker_check == WorkerCheck::abort) std::abort();
}

Status LocalStore::run_reader_erased(void* body, void (*call)(void*, sqlite::Connection&)) {
  refuse_on_worker();
  std::lock_guard lock(state_->reader_mutex);
  state_->calls.fetch_add(1, std::memory_order_relaxed);
  if (!state_->reader) {
    Result<sqlite::Connection> connection = sqlite::Connection::open(state_->path);
    if (!connection.ok()) return std::move(connection).error().context("opening " + state_->path.string());
    connection->set_busy_timeout(std::chrono::milliseconds(busy_timeout_ms));
    ZELTO_TRY_STATUS(connection->execute("PRAGMA query_only = 1"));
    state_->reader.emplace(std::move(*connection));
  }
  call(body, *state_->reader);
  return ok_status();
}

Result<LocalStore> open_local_store(const std::filesystem::path& path) {
  ZELTO_TRY_STATUS(data_folder::create_folder_all(path.parent_path()));
  ZELTO_TRY_STATUS(create_private_file(path).context("opening " + path.string()));
  Result<sqlite::Connection> connection = sqlite::Connection::open(path);
  if (!connection.ok()) return std::move(connection).error().context("opening " + path.string());
  // Before the batch, so that its first statements already wait out a
  // lock held by another process.
  connection->set_busy_timeout(std::chrono::milliseconds(busy_timeout_ms));
  ZELTO_TRY_STATUS(apply_schema(*connection));
  ZELTO_TRY_STATUS(set_schema_version(*connection));
  auto state = std::make_unique<LocalStore::State>(path, std::move(*connection));
  if (const char* check = std::getenv(store_worker_check_variable); check != nullptr && *check != '\0') {
    state->worker_check = std::string_view(check) == "abort" ? WorkerCheck::abort : WorkerCheck::log;
  }
  return LocalStore(std::move(state));
}

Status clear_local_store(LocalStore& store) {
  return store.with_connection([](sqlite::Connection& connection) -> Status {
    ZELTO_TRY_STATUS(sqlite::run_transaction(connection, sqlite::TransactionKind::write,
                                             [](sqlite::Connection& c) -> Status {
                                               for (Table table : cleared_tables) {
                                                 ZELTO_TRY_STATUS(c.execute("DELETE FROM " +
                                                                            std::string(table_name(table))));
                                               }
                                               return ok_status();
                                             }));
    return checkpoint_to_empty_log(connection);
  });
}

}  // namespace zelto::store
