/*
 * Runs small task bodies through run_command_task on a fresh Runtime and looks at the Status that
 * comes back. The first test fixes how a returned failure or an escaped exception becomes text,
 * the second fixes that the body does not run on the thread that waits for it.
 */
#include "cli/src/entry/command_task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <functional>
#include <stdexcept>
#include <thread>

#include "base/src/base/async/runtime.hpp"

namespace zelto::cli {
namespace {

// The exception of a throwing step is raised inside the coroutine, so it reaches run_command_task
// through the task and not at the call of body_of.
Task<Status> body_of(std::function<Status()> step) { co_return step(); }

TEST(CommandTask, TheBodysResultOrItsFailureAsATask) {
  struct Case {
    std::function<Status()> step;
    std::string expected;  // "" for success
  };
  // A returned failure keeps its text unchanged. Exceptions get the command's name in front:
  // "boom" becomes "zelto mcp failed: boom", operation_aborted counts as a cancel, and a thrown 7
  // has no text to add.
  const Case cases[] = {
      {[] { return ok_status(); }, ""},
      {[] { return Status(fail("zelto mcp is not available in this build yet.")); },
       "zelto mcp is not available in this build yet."},
      {[]() -> Status { throw std::runtime_error("boom"); }, "zelto mcp failed: boom"},
      {[]() -> Status { throw boost::system::system_error(boost::asio::error::operation_aborted); },
       "zelto mcp was cancelled"},
      {[]() -> Status { throw 7; }, "zelto mcp failed"},
  };
  Runtime runtime;
  for (const Case& c : cases) {
    const Status status = run_command_task(runtime, "mcp", body_of(c.step));
    EXPECT_EQ(status.ok() ? "" : status.error().message(), c.expected);
  }
}

TEST(CommandTask, RunsOffTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  // Starts as the caller's id, so the last check also fails if the body never ran.
  std::thread::id ran_on = caller;
  Runtime runtime;
  ASSERT_TRUE(run_command_task(runtime, "mcp", body_of([&] {
                ran_on = std::this_thread::get_id();
                return ok_status();
              })).ok());
  EXPECT_NE(ran_on, caller);
}

}  // namespace
}  // namespace zelto::cli
