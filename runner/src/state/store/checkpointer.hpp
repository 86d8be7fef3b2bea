// Writes the database's log back into its file on a thread of its own, so
// that no write waits for a checkpoint.
//
// SQLite's own checkpoints run inside the commit that grows the log past
// 1000 pages: that commit copies the log into the database file and syncs
// both, and while a long read pins the log, the first commit after the
// read copies everything written meanwhile. Here the writer's commit only
// asks (a flag and a wake-up) and this thread runs the passive checkpoint
// on its own connection: it takes no write lock and waits for no reader,
// so writers and readers go on meanwhile. Durability is the log's: a
// committed transaction is in the log whether or not it was copied back,
// and SQLite replays the log after a crash.
//
// While commits keep coming, a checkpoint that starts right after the last
// one finds only the few pages written meanwhile and still syncs the
// database and the log: back to back, these syncs contend with the
// writer's own log writes. So checkpoints start at least `kSpacing` apart;
// the asks in between share the next one, and the last ask of a burst is
// always served.
//
// A writer that never pauses keeps a passive checkpoint from ever catching
// up: each one copies what was in the log when it began while more is
// appended, the log is never wholly copied, so it never starts over and
// grows without bound. Once it holds kRestartLogBytes, passive checkpoints
// run back to back until at most kRestartLeftFrames are left to copy, and
// then one restarts the log: it takes the write lock, copies those few
// frames and waits for readers to leave the log, so that the next commit
// writes from the log's start again (and cuts the file to
// journal_size_limit). New writers wait while it holds the lock, so it
// tries for the writer's lock and waits for readers only kRestartWait and
// else gives up until the next ask. On a large database the passive ones
// may copy more slowly than such a writer appends and never get down to
// those few frames; once the log holds kForceRestartLogBytes the restart
// copies all that is left under the lock. The restart needs a moment
// between two of the writer's transactions, which a writer that never
// pauses hardly leaves: so from that size the writer's commit itself waits
// (holding no lock) until the checkpoint that serves its ask has tried the
// restart, at most kWriterWait. Only a reader can then hold the restart
// off; the writer goes on and waits again only kReaderRetry later, so it
// never waits behind a long reader for more than one try in that time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "base/src/base/result.hpp"
#include "runner/src/state/sqlite/connection.hpp"

namespace zelto::store {

class Checkpointer {
 public:
  // A commit that leaves at least this many pages in the log asks for a
  // checkpoint (SQLite's default threshold).
  static constexpr int kLogPages = 1000;
  // The least time from the start of one checkpoint to the next.
  static constexpr std::chrono::milliseconds kSpacing{100};
  // The log size from which a checkpoint also restarts the log.
  static constexpr std::int64_t kRestartLogBytes = 32 << 20;
  // The most frames a restart may copy while it holds the write lock.
  static constexpr std::int64_t kRestartLeftFrames = 256;
  // The log size from which the restart copies all that is left, and the
  // writer's commit waits for it.
  static constexpr std::int64_t kForceRestartLogBytes = 64 << 20;
  // The longest a commit waits for that restart.
  static constexpr std::chrono::milliseconds kWriterWait{1000};
  // After a reader held such a restart off, how long commits go on without
  // waiting for the next.
  static constexpr std::chrono::milliseconds kReaderRetry{1000};
  // Passive checkpoints run back to back for one ask at most this many times.
  static constexpr int kCatchUpRounds = 8;
  // How long a restarting checkpoint waits for the writer and for readers.
  static constexpr std::chrono::milliseconds kRestartWait{20};

  // Opens a connection of its own to the database at `path` and starts
  // the thread.
  static Result<std::unique_ptr<Checkpointer>> start(const std::filesystem::path& path);
  // Stops the thread after the checkpoint it may be running.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Makes the commits of `writer` ask this checkpointer instead of
  // checkpointing themselves; detach() before either goes.
  void attach(sqlite::Connection& writer);
  static void detach(sqlite::Connection& writer);

  // Called by the writer's connection after each commit that leaves
  // `log_pages` in the log: asks for a checkpoint from kLogPages, and from
  // kForceRestartLogBytes waits for a restart.
  void after_writer_commit(int log_pages);
  // Asks for a checkpoint; asks that come while one runs, or while the
  // spacing holds the next one back, share the next. An ask while one is
  // already waiting costs no lock.
  void request();
  // Waits until every checkpoint asked for so far has run.
  void wait_idle();

 private:
  explicit Checkpointer(sqlite::Connection connection);
  void run();
  void checkpoint();
  struct Outcome {
    bool finished = false;  // false: busy
    std::int64_t log_frames = 0;
    std::int64_t copied_frames = 0;
  };
  // Runs one wal_checkpoint pragma; nullopt when it failed.
  std::optional<Outcome> run_checkpoint(std::string_view mode);

  sqlite::Connection connection_;
  std::int64_t page_bytes_ = 4096;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::uint64_t asked_ = 0;
  std::uint64_t done_ = 0;
  // Set by an ask, cleared when a checkpoint starts serving it.
  std::atomic<bool> waiting_{false};
  bool stopping_ = false;
  // A commit waits for a restart; served without the spacing.
  bool writer_waiting_ = false;
  // Counts those waits, so that a checkpoint tells the wait it began in
  // from a later one, after the writer committed again.
  std::uint64_t writer_waits_ = 0;
  std::chrono::steady_clock::time_point writer_free_until_{};
  std::thread thread_;
};

}  // namespace zelto::store
