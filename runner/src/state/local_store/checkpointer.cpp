/*
 * Moves SQLite's write-ahead log back into the database on a thread and connection of its own, so
 * a committing writer only leaves a request. The commit hook calls request once the log is long
 * enough; run serves it, and wait_idle blocks until the asks counted so far are done or the thread
 * is stopping. The counters and the stop flag are shared under mutex_. A writer has to be detached
 * before the Checkpointer dies, because the hook keeps a bare pointer to it.
 */
#include "runner/src/state/local_store/checkpointer.hpp"

#include <sqlite3.h>

#include <chrono>
#include <string>

#include "base/src/base/log.hpp"
#include "base/src/base/quit_signals.hpp"
#include "runner/src/state/local_store/schema.hpp"

namespace zelto::store {
namespace {

constexpr std::string_view log_target = "zelto::local_store";

int after_commit(void* checkpointer, sqlite3*, const char*, int log_pages) {
  if (log_pages >= Checkpointer::kLogPages) static_cast<Checkpointer*>(checkpointer)->request();
  return SQLITE_OK;
}

}  // namespace

Result<std::unique_ptr<Checkpointer>> Checkpointer::start(const std::filesystem::path& path) {
  Result<sqlite::Connection> connection = sqlite::Connection::open(path);
  if (!connection.ok()) return std::move(connection).error().context("opening " + path.string());
  connection->set_busy_timeout(std::chrono::milliseconds(busy_timeout_ms));
  return std::unique_ptr<Checkpointer>(new Checkpointer(std::move(*connection)));
}

Checkpointer::Checkpointer(sqlite::Connection connection) : connection_(std::move(connection)) {
  QuitSignalsBlocked quiet;
  thread_ = std::thread([this] { run(); });
}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

// SQLite keeps one such hook per connection, so this also replaces its built-in automatic
// checkpoint.
void Checkpointer::attach(sqlite::Connection& writer) { sqlite3_wal_hook(writer.handle(), after_commit, this); }

void Checkpointer::detach(sqlite::Connection& writer) { sqlite3_wal_hook(writer.handle(), nullptr, nullptr); }

void Checkpointer::request() {
  // A waiting ask is served by a checkpoint that starts after this commit.
  if (waiting_.exchange(true)) return;
  {
    std::lock_guard lock(mutex_);
    ++asked_;
  }
  wake_.notify_one();
}

void Checkpointer::wait_idle() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = asked_;
  idle_.wait(lock, [&] { return done_ >= target || stopping_; });
}

void Checkpointer::checkpoint() {
  // Passive: copies what no reader still needs, waits for nobody, and
  // leaves restarting the log to the next writer. The pragma, unlike the
  // bare call, first opens the log on a connection that has read nothing.
  Result<sqlite::Statement> statement = connection_.prepare("PRAGMA wal_checkpoint(PASSIVE)");
  Result<bool> row = statement.ok() ? statement->step() : Result<bool>(std::move(statement).error());
  if (!row.ok()) log::warn(log_target, "checkpoint failed", {{"error", row.error().message()}});
}

void Checkpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || asked_ > done_; });
    if (stopping_) break;
    const std::uint64_t serving = asked_;
    // Cleared before the checkpoint starts, so a commit landing during it can ask anew: while
    // serving 3, asked_ becomes 4, done_ ends at 3 and the loop goes round again.
    waiting_ = false;
    const auto started = std::chrono::steady_clock::now();
    lock.unlock();
    checkpoint();
    lock.lock();
    done_ = serving;
    idle_.notify_all();
    // Asks arriving in this gap do not end it; one later checkpoint serves them together.
    if (wake_.wait_until(lock, started + kSpacing, [&] { return stopping_; })) break;
  }
  idle_.notify_all();
}

}  // namespace zelto::store
