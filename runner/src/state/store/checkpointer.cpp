#include "runner/src/state/store/checkpointer.hpp"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/src/base/log.hpp"
#include "base/src/base/quit_signals.hpp"
#include "runner/src/state/store/schema.hpp"

namespace zelto::store {
namespace {

constexpr std::string_view log_target = "zelto::local_store";

int after_commit(void* checkpointer, sqlite3*, const char*, int log_pages) {
  static_cast<Checkpointer*>(checkpointer)->after_writer_commit(log_pages);
  return SQLITE_OK;
}

// The busy handler of a restarting checkpoint: retries at once, yielding,
// until kRestartWait has passed. A writer that never pauses frees its lock
// only between two transactions; the sleeps of a busy time-out (1 to 10 ms
// apart) would almost never land in such a gap.
int retry_until_deadline(void* deadline, int) {
  if (std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(deadline)) return 0;
  std::this_thread::yield();
  return 1;
}

}  // namespace

Result<std::unique_ptr<Checkpointer>> Checkpointer::start(const std::filesystem::path& path) {
  Result<sqlite::Connection> connection = sqlite::Connection::open(path);
  if (!connection.ok()) return std::move(connection).error().context("opening " + path.string());
  connection->set_busy_timeout(std::chrono::milliseconds(busy_timeout_ms));
  return std::unique_ptr<Checkpointer>(new Checkpointer(std::move(*connection)));
}

Checkpointer::Checkpointer(sqlite::Connection connection) : connection_(std::move(connection)) {
  if (Result<sqlite::Statement> size = connection_.prepare("PRAGMA page_size"); size.ok() && size->step().value_or(false))
    page_bytes_ = size->integer(0).value_or(page_bytes_);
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

void Checkpointer::after_writer_commit(int log_pages) {
  if (log_pages < kLogPages) return;
  request();
  if (log_pages * page_bytes_ < kForceRestartLogBytes) return;
  // The checkpoints did not keep up with this writer: it waits, holding no
  // lock of the database, while the log is copied and restarted.
  std::unique_lock lock(mutex_);
  if (std::chrono::steady_clock::now() < writer_free_until_) return;
  // The checkpoint that serves this commit's ask restarts the log, or
  // finds it restarted already.
  const std::uint64_t target = asked_;
  writer_waiting_ = true;
  ++writer_waits_;
  wake_.notify_one();
  idle_.wait_for(lock, kWriterWait, [&] { return done_ >= target || stopping_; });
  writer_waiting_ = false;
}

void Checkpointer::wait_idle() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = asked_;
  idle_.wait(lock, [&] { return done_ >= target || stopping_; });
}

std::optional<Checkpointer::Outcome> Checkpointer::run_checkpoint(std::string_view mode) {
  // The pragma, unlike the bare call, first opens the log on a connection
  // that has read nothing. Its row: busy (1 when it could not finish), the
  // frames in the log, the frames copied back.
  Result<sqlite::Statement> statement = connection_.prepare("PRAGMA wal_checkpoint(" + std::string(mode) + ")");
  Result<bool> row = statement.ok() ? statement->step() : Result<bool>(std::move(statement).error());
  if (!row.ok()) {
    log::warn(log_target, "checkpoint failed", {{"mode", std::string(mode)}, {"error", row.error().message()}});
    return std::nullopt;
  }
  if (!*row) return std::nullopt;
  return Outcome{statement->integer(0).value_or(1) == 0, statement->integer(1).value_or(0),
                 statement->integer(2).value_or(0)};
}

void Checkpointer::checkpoint() {
  // Passive: copies what no reader still needs, waits for nobody, and
  // leaves restarting the log to the next writer.
  std::optional<Outcome> passive = run_checkpoint("PASSIVE");
  // A log past the restart size: passive ones, back to back, until little
  // is left to copy, then the restart copies that little while it holds the
  // write lock.
  for (int round = 0; passive && passive->log_frames * page_bytes_ >= kRestartLogBytes; ++round) {
    // Past the forced size the restart copies what is left however much it
    // is: the passive ones did not catch up with the writer, which now waits
    // for the copy instead of the log growing on.
    const bool forced = passive->log_frames * page_bytes_ >= kForceRestartLogBytes;
    if (!forced && passive->log_frames - passive->copied_frames > kRestartLeftFrames) {
      if (round == kCatchUpRounds) return;  // the next ask goes on
      passive = run_checkpoint("PASSIVE");
      continue;
    }
    // The writer's wait the restart begins in, if it begins in one.
    const std::optional<std::uint64_t> writer_wait = [&]() -> std::optional<std::uint64_t> {
      std::lock_guard lock(mutex_);
      return writer_waiting_ ? std::optional(writer_waits_) : std::nullopt;
    }();
    auto deadline = std::chrono::steady_clock::now() + kRestartWait;
    sqlite3_busy_handler(connection_.handle(), retry_until_deadline, &deadline);
    // Busy: a reader or the writer held on; the next ask tries again.
    const std::optional<Outcome> restart = run_checkpoint("RESTART");
    connection_.set_busy_timeout(std::chrono::milliseconds(busy_timeout_ms));
    std::lock_guard lock(mutex_);
    // With the writer in the same wait from before the restart to after it,
    // holding no lock, only a reader can have held the restart off: the
    // writer goes on, and waits again only after kReaderRetry. A writer
    // whose wait ran out meanwhile (a loaded machine slowed the copy) may
    // have held the lock itself with its next commit: it is not let go, and
    // that commit waits for the next try.
    const bool same_wait = writer_wait && writer_waiting_ && writer_waits_ == *writer_wait;
    if (same_wait && !(restart && restart->finished)) {
      writer_free_until_ = std::chrono::steady_clock::now() + kReaderRetry;
    }
    return;
  }
}

void Checkpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || asked_ > done_ || writer_waiting_; });
    if (stopping_) break;
    const std::uint64_t serving = asked_;
    waiting_ = false;
    const auto started = std::chrono::steady_clock::now();
    lock.unlock();
    checkpoint();
    lock.lock();
    done_ = serving;
    idle_.notify_all();
    // A waiting writer is served at once.
    if (wake_.wait_until(lock, started + kSpacing, [&] { return stopping_ || writer_waiting_; }) && stopping_) break;
  }
  idle_.notify_all();
}

}  // namespace zelto::store
