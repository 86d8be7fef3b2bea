// Waiting on work that may not stop when asked: it runs as a task of its
// own and hands its value over a one-shot channel, so a waiter that gives up
// (a lost race, a time limit) returns at once and the work finishes, or
// lingers, on its own.
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto::sap {

namespace detached_detail {

template <class T>
Task<void> deliver(Task<T> work, OneshotSender<T> sender) {
  T value = co_await std::move(work);
  sender.send(std::move(value));
}

}  // namespace detached_detail

// The work's value; nullopt only when the work ended without one.
template <class T>
Task<std::optional<T>> run_detached(Task<T> work) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto [sender, receiver] = oneshot<T>();
  spawn_detached(executor, detached_detail::deliver<T>(std::move(work), std::move(sender)));
  std::optional<T> value = co_await receiver.receive();
  co_return value;
}

}  // namespace zelto::sap
