/*
 * Wraps a command's task in a second coroutine that turns what it throws into a Status, and blocks
 * the calling thread on that wrapper.
 */
#include "cli/src/entry/command_task.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <string>

#include "base/src/base/async/runtime.hpp"

namespace zelto::cli {
namespace {

Task<Status> caught(std::string command, Task<Status> body) {
  try {
    co_return co_await std::move(body);
  } catch (const boost::system::system_error& error) {
    // This handler stands before the one for std::exception, its base class; the other way round a
    // cancellation would read as a failure.
    if (error.code() == boost::asio::error::operation_aborted) co_return fail("zelto " + command + " was cancelled");
    co_return fail("zelto " + command + " failed: " + error.what());
  } catch (const std::exception& error) {
    co_return fail("zelto " + command + " failed: " + error.what());
  } catch (...) {
    co_return fail("zelto " + command + " failed");
  }
}

}  // namespace

Status run_command_task(Runtime& runtime, std::string_view command, Task<Status> body) {
  return runtime.block_on(caught(std::string(command), std::move(body)));
}

}  // namespace zelto::cli
