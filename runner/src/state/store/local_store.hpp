// The Runner's SQLite database: one connection behind one lock. Every
// store operation holds the lock from its first statement to its last; the
// operations are free functions over the store, built on with_connection
// and the two transaction forms:
//
//   Status save(LocalStore& store, const RosterState& state) {
//     return store.write_transaction([&](sqlite::Connection& c) { return write_metadata_row(c, state); });
//   }
//
// The lock is a blocking one: call the store from the blocking pool, never
// while holding a lock of the App's. Other processes on the same data
// folder have connections of their own; SQLite's locking, with a busy
// time-out of 5000 ms, arbitrates between them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/src/base/result.hpp"
#include "runner/src/state/sqlite/connection.hpp"
#include "runner/src/state/sqlite/transaction.hpp"

namespace zelto::store {

class ChatRowMemo;

class LocalStore {
 public:
  LocalStore(LocalStore&&) noexcept;
  LocalStore& operator=(LocalStore&&) noexcept;
  ~LocalStore();

  // Runs fn(connection) under the lock, without a transaction: each
  // statement commits by itself.
  template <class Fn>
  auto with_connection(Fn&& fn) -> std::invoke_result_t<Fn&, sqlite::Connection&> {
    using Outcome = std::invoke_result_t<Fn&, sqlite::Connection&>;
    if constexpr (std::is_void_v<Outcome>) {
      run_locked([&](sqlite::Connection& connection) { fn(connection); });
    } else {
      std::optional<Outcome> outcome;
      run_locked([&](sqlite::Connection& connection) { outcome.emplace(fn(connection)); });
      return std::move(*outcome);
    }
  }

  // Under the lock, in one BEGIN IMMEDIATE transaction: fn gives a Status or
  // a Result; it commits on success and rolls back on any failure, whose
  // first error is returned. The store stays usable either way.
  template <class Fn>
  auto write_transaction(Fn&& fn) -> std::invoke_result_t<Fn&, sqlite::Connection&> {
    using Outcome = std::invoke_result_t<Fn&, sqlite::Connection&>;
    return with_connection([&](sqlite::Connection& connection) {
      return sqlite::run_transaction(connection, sqlite::TransactionKind::write,
                                     [&](sqlite::Connection& c) -> Outcome {
                                       Outcome outcome = fn(c);
                                       if (const Error* fault = write_fault(); fault != nullptr && outcome.ok()) {
                                         return *fault;
                                       }
                                       return outcome;
                                     });
    });
  }

  // For tests of failed writes: from now on every write transaction runs
  // its body and then rolls back with "{path}: {message}", as a full disk
  // would; none clears the fault.
  void fail_writes(std::optional<std::string> message);

  // Under the lock, in one read transaction (plain BEGIN): several reads
  // that see one committed state and block no writer.
  template <class Fn>
  auto read_transaction(Fn&& fn) -> std::invoke_result_t<Fn&, sqlite::Connection&> {
    return with_connection([&](sqlite::Connection& connection) {
      return sqlite::run_transaction(connection, sqlite::TransactionKind::read, fn);
    });
  }

  // On a second connection of this process that only reads (PRAGMA
  // query_only), opened on first use, in one read transaction: a long scan
  // sees one committed state while it holds neither the store's lock nor
  // any write lock, so every other store call goes on meanwhile. Scans on
  // it take turns among themselves. Opening it can fail; that error is
  // returned.
  template <class Fn>
  auto snapshot_read(Fn&& fn) -> std::invoke_result_t<Fn&, sqlite::Connection&> {
    using Outcome = std::invoke_result_t<Fn&, sqlite::Connection&>;
    std::optional<Outcome> outcome;
    auto body = [&](sqlite::Connection& connection) {
      outcome.emplace(sqlite::run_transaction(connection, sqlite::TransactionKind::read, fn));
    };
    Status opened = run_reader_erased(&body, [](void* erased, sqlite::Connection& connection) {
      (*static_cast<decltype(body)*>(erased))(connection);
    });
    if (!opened.ok()) return fail(std::move(opened).error());
    return std::move(*outcome);
  }

  const std::filesystem::path& path() const;

  // How many calls ran on the store's connections so far; release_cache
  // is not one of them.
  std::uint64_t calls_made() const;
  // Hands back the pages both connections keep cached between calls: the
  // next reads come from the file (or the kernel's cache of it) again.
  void release_cache();

  // The chats table's row texts of earlier writes; only for use inside a
  // transaction body, under the lock.
  ChatRowMemo& chat_row_memo();

 private:
  friend Result<LocalStore> open_local_store(const std::filesystem::path& path);
  struct State;
  explicit LocalStore(std::unique_ptr<State> state);

  // Takes the lock and runs `body`. An exception that leaves `body` poisons
  // the lock: the store's state may be half-changed, so every later call
  // logs "store lock poisoned" and stops the process.
  template <class Body>
  void run_locked(Body&& body) {
    run_locked_erased(&body, [](void* erased, sqlite::Connection& connection) {
      (*static_cast<std::remove_reference_t<Body>*>(erased))(connection);
    });
  }
  void run_locked_erased(void* body, void (*call)(void*, sqlite::Connection&));
  // Under the lock: a connection SQLite opened read-only stays so, and so
  // does every later one of this process while any is open; once the file
  // may be written again the store's connections close and it reopens.
  void reopen_if_read_only();
  // Read under the lock.
  const Error* write_fault() const;
  Status run_reader_erased(void* body, void (*call)(void*, sqlite::Connection&));
  // With store_worker_check_variable set when the store opened: logs
  // store_call_on_worker_text when called on a runtime worker, and with it
  // set to "abort" stops the process there.
  void refuse_on_worker() const;

  std::unique_ptr<State> state_;
};

inline constexpr std::string_view store_lock_poisoned_text = "store lock poisoned";
// A store call blocks its thread on the lock, on SQLite and on the disk: on
// a runtime worker it stalls every task queued there.
inline constexpr std::string_view store_call_on_worker_text = "store call on a runtime worker";
inline constexpr const char* store_worker_check_variable = "ZELTO_STORE_WORKER_CHECK";

// A store whose file could not be written when it opened works once the
// file can be written again, without a restart: the first call after the
// file changed (its mode, owner or anything else that moves its change
// time) and lets this user write reopens it; "store reopened for writing"
// is logged.
inline constexpr std::string_view store_reopened_text = "store reopened for writing";
inline constexpr std::string_view store_reopen_failed_text = "reopening the store failed";

// Opens the database at `path`: creates its folder with missing parents
// (0700; a failure is returned unchanged) and a new file private to the
// user (0600, which SQLite gives the -wal and -shm files too), opens it
// ("opening {path}" with SQLite's error as cause; a symbolic link at the
// path fails so, on both connections), sets the busy time-out
// and runs the schema batch statement by statement (its first failure is
// returned unchanged: a file that is not a database is found here).
Result<LocalStore> open_local_store(const std::filesystem::path& path);

// Empties every table but codemode_store (whose orphans the next start's
// prune removes) in one transaction, then checkpoints the log to zero
// bytes. A checkpoint kept from finishing by another connection's reader
// is logged, not returned.
Status clear_local_store(LocalStore& store);

}  // namespace zelto::store
