// A single-threaded event loop on a manual clock, for deterministic tests of
// async code: nothing runs until the test runs the loop, and time moves only
// when the test (or run(), when everything waits on time) moves it.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/task.hpp"
#include "base/tests/support/manual_clock.hpp"

namespace zelto::testing {

class TestLoop {
 public:
  TestLoop();
  ~TestLoop();

  boost::asio::io_context& context() { return context_; }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  ManualClock& clock() { return clock_; }

  // Runs ready handlers until none is left; gives how many ran.
  std::size_t run_until_idle();

  // Moves time forward by `duration`, stopping at each pending deadline on
  // the way and running what became ready, so a task that sleeps again on
  // waking sees the time it asked for.
  void advance(Clock::Duration duration);

  // Starts `task` on the loop (it runs when the loop runs).
  template <class T>
  JoinHandle<T> start(Task<T> task) {
    return spawn(executor(), std::move(task));
  }

  // Runs `task` to its end and gives its value. Whenever nothing can run,
  // time jumps to the next pending deadline; with none left (and no work of
  // the blocking pool in flight) the task is stuck and the test fails.
  // An exception that escapes the task is rethrown here.
  template <class T>
  TaskValue<T> run(Task<T> task) {
    std::optional<TaskValue<T>> result;
    std::exception_ptr error;
    spawn_detached(executor(), keep<T>(result, error, std::move(task)));
    drive([&] { return result.has_value() || error; });
    if (error) std::rethrow_exception(error);
    if (!result) {
      ADD_FAILURE() << "task did not finish: it waits on something that never comes";
      throw std::runtime_error("stuck task");
    }
    return std::move(*result);
  }

 private:
  template <class T>
  static Task<void> keep(std::optional<TaskValue<T>>& result, std::exception_ptr& error, Task<T> task) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result.emplace();
      } else {
        result.emplace(co_await std::move(task));
      }
    } catch (...) {
      error = std::current_exception();
    }
  }

  template <class Done>
  void drive(Done done) {
    for (;;) {
      run_until_idle();
      if (done()) return;
      if (auto next = clock_.next_deadline()) {
        clock_.advance_to(*next);
        continue;
      }
      // Work handed to another thread (the blocking pool) posts back.
      context_.restart();
      if (context_.run_one_for(std::chrono::seconds(10)) == 0) return;
    }
  }

  // The clock outlives the context: unwinding a sleeping task touches it.
  ManualClock clock_;
  boost::asio::io_context context_;
};

}  // namespace zelto::testing
