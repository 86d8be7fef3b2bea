#include "base/src/base/async/branch_wait.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"

namespace zelto {
namespace {

using namespace std::chrono_literals;

// How a task that was cancelled from outside ended: its exception, if any.
struct Ended {
  bool done = false;
  std::exception_ptr error;
};

// Runs `task` on a context of its own with the system clock, cancels it
// (terminal, as a race cancels a loser) once it waits, and runs it out.
template <class T>
Ended cancelled_run(std::function<Task<T>()> task) {
  boost::asio::io_context context;
  boost::asio::cancellation_signal signal;
  Ended ended;
  boost::asio::co_spawn(context, task(),
                        boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, auto&&...) {
                          ended.done = true;
                          ended.error = error;
                        }));
  context.poll();
  EXPECT_FALSE(ended.done) << "the task did not wait";
  signal.emit(boost::asio::cancellation_type::terminal);
  context.run();
  return ended;
}

bool is_operation_aborted(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& thrown) {
    return thrown.code() == boost::asio::error::operation_aborted;
  } catch (...) {
  }
  return false;
}

TEST(BranchWait, ACancelledBranchWaitEndsWithoutAnException) {
  const CancellationToken token;
  struct Case {
    const char* name;
    std::function<Task<BranchWait>()> wait;
  };
  const Case cases[] = {
      {"the token's wait", [token] { return token.cancelled_as_branch(); }},
      {"the system clock's sleep", [] { return sleep_for_as_branch(1h); }},
  };
  for (const Case& each : cases) {
    std::optional<BranchWait> value;
    const Ended ended = cancelled_run<void>([&]() -> Task<void> { value = co_await each.wait(); });
    EXPECT_TRUE(ended.done) << each.name;
    EXPECT_FALSE(ended.error) << each.name;
    ASSERT_TRUE(value.has_value()) << each.name;
    EXPECT_TRUE(value->cancelled) << each.name;
  }
  // The waits made for anything else still unwind their callers.
  EXPECT_TRUE(is_operation_aborted(cancelled_run<void>([token] { return token.cancelled(); }).error));
  EXPECT_TRUE(is_operation_aborted(cancelled_run<void>([] { return sleep_for(1h); }).error));
}

TEST(BranchWait, ARaceCancelledBeforeAnyBranchWonStillThrows) {
  // Both branches end quietly by the cancel; the race is cancelled all the
  // same, as it was when they threw.
  const CancellationToken token;
  const Ended ended = cancelled_run<std::variant<BranchWait, BranchWait>>(
      [token] { return race(token.cancelled_as_branch(), sleep_for_as_branch(1h)); });
  EXPECT_TRUE(ended.done);
  EXPECT_TRUE(is_operation_aborted(ended.error));
}

TEST(BranchWait, TheOtherBranchWinsAndAFiredWaitWinsAsBefore) {
  boost::asio::io_context context;
  const CancellationToken token;
  std::optional<std::size_t> won_by_work;
  std::optional<std::size_t> won_by_token;
  boost::asio::co_spawn(
      context,
      [&]() -> Task<void> {
        auto work = []() -> Task<int> { co_return 7; };
        won_by_work = (co_await race(work(), sleep_for_as_branch(1h))).index();
        token.cancel();
        won_by_token = (co_await race(sleep_for_as_branch(1h), token.cancelled_as_branch())).index();
      },
      [](std::exception_ptr error) { EXPECT_FALSE(error); });
  context.run();
  EXPECT_EQ(won_by_work, 0u);
  EXPECT_EQ(won_by_token, 1u);
}

}  // namespace
}  // namespace zelto
