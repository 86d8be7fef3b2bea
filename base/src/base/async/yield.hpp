// Lets every other task that is ready run before this one goes on. A loop
// whose steps may all finish without waiting needs it, or nothing else on
// its executor ever runs.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/src/base/async/task.hpp"

namespace zelto {

inline Task<void> yield_to_others() {
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

}  // namespace zelto
