// Runs a method call that talks to a local server in real time: the test
// loop's jumps in time would end its transfer at once.
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::testing {

// Any task, to its value.
template <class T>
T run_task_real_time(Task<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> Task<void> { out.emplace(co_await std::move(task)); }, boost::asio::detached);
  io.run();
  return std::move(*out);
}

inline Result<json::Value> run_real_time(Task<Result<json::Value>> task) {
  return run_task_real_time(std::move(task));
}

}  // namespace zelto::testing
