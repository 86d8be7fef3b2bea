// Waiting for the tool steps of a run, which are never abandoned.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <utility>
#include <vector>

#include "agent/src/agent_loop/event_channel.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto::agent {

// Gives the values of spawned steps in handle order once every one has
// ended. A started tool is never abandoned: when the waiting coroutine is
// cancelled (a run cut off by its time limit), the run's events are muted
// and its token cancelled, so the tools stop through the token; the wait
// goes on until every step has ended, and only then is the cancellation
// rethrown, so nothing the steps borrow goes away under them.
template <class T>
Task<std::vector<T>> join_steps(std::vector<JoinHandle<T>> handles, const EventChannel& events,
                                const CancellationToken& cancel) {
  std::vector<T> values;
  values.reserve(handles.size());
  std::exception_ptr cancelled;
  for (JoinHandle<T>& handle : handles) {
    for (;;) {
      try {
        values.push_back(co_await handle.join());
        break;
      } catch (const boost::system::system_error& error) {
        if (error.code() != boost::asio::error::operation_aborted) throw;
        if (!cancelled) {
          cancelled = std::current_exception();
          events.mute();
          cancel.cancel();
        }
      }
      // A cancelled coroutine throws at every later co_await until its
      // state is reset; the cancellation is kept above.
      co_await boost::asio::this_coro::reset_cancellation_state();
    }
  }
  if (cancelled) std::rethrow_exception(cancelled);
  co_return values;
}

}  // namespace zelto::agent
