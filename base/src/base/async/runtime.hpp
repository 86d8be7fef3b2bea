// The multi-threaded runtime that runs zelto's tasks.
#pragma once

#include <cstddef>
#include <future>
#include <memory>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/task.hpp"

namespace boost::asio {
class execution_context;
}

namespace zelto {

// The most workers a runtime starts unless told otherwise.
inline constexpr std::size_t kMostDefaultWorkers = 4;

// Worker threads that run tasks (one per processor core the process may
// run on, at most kMostDefaultWorkers, unless told otherwise or
// ZELTO_WORKER_THREADS says), timers and I/O, plus a separate pool for blocking work
// (run_blocking), bounded at 512 threads. Each worker runs an event loop of
// its own (event_loops.hpp): what starts on a loop (a task, a timer, a
// socket's reads and writes, the result of blocking work) stays on its
// thread, so no ready handler has to wake another thread. Tasks spawned on
// executor() run on the first, the home loop; next_event_loop spreads new
// connections over all of them. The destructor stops the workers
// and joins every thread; tasks still suspended then are destroyed without
// resuming, their frames unwound. Construction throws std::system_error
// when the system gives no thread for a worker.
class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 0;  // 0: one per core the process may run on, at most four
    std::size_t max_blocking_threads = kDefaultBlockingThreads;
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The home loop's executor and context.
  boost::asio::any_io_executor executor() const;
  boost::asio::execution_context& context();
  std::size_t worker_count() const;

  // Runs `task` on the workers and blocks the calling thread until it ends;
  // gives its value. Never call it from a worker or a blocking-pool thread.
  template <class T>
  T block_on(Task<T> task) {
    std::promise<TaskValue<T>> promise;
    auto done = promise.get_future();
    spawn_detached(executor(), fulfil<T>(std::move(promise), std::move(task)));
    if constexpr (std::is_void_v<T>) {
      done.get();
    } else {
      return done.get();
    }
  }

 private:
  template <class T>
  static Task<void> fulfil(std::promise<TaskValue<T>> promise, Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise.set_value(std::monostate{});
    } else {
      promise.set_value(co_await std::move(task));
    }
  }

  void stop() noexcept;

  class Loop;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether the calling thread is a worker of some Runtime: code that may
// block (a store call, a file walk) checks it to keep off the workers.
bool on_runtime_worker();

}  // namespace zelto
