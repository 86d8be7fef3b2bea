// The event loops of one runtime seen from any of them: each loop is an
// io_context run by one thread, the first is the home loop whose services
// (the blocking pool, the clock) every loop shares, and connections are
// handed to the loops in turn.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <vector>

#include "base/src/base/async/context_service.hpp"

namespace zelto {

// The loops of one runtime, home first; the runtime owns them and outlives
// every EventLoops that points here.
struct EventLoopFamily {
  std::vector<boost::asio::io_context*> loops;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> next_worker{0};
};

// Held by each context: which family it belongs to, if any. A context no
// runtime made (a test's loop) belongs to none and is its own home.
class EventLoops final : public ContextService<EventLoops> {
 public:
  explicit EventLoops(boost::asio::execution_context& context, EventLoopFamily* family = nullptr)
      : ContextService(context), family_(family) {}

  EventLoopFamily* family() const { return family_; }

 private:
  void shutdown() override {}

  EventLoopFamily* const family_;
};

// Makes `context` one of `family`'s loops; called once, before it runs.
void join_event_loops(boost::asio::execution_context& context, EventLoopFamily& family);

// The context whose shared services serve `context`: its family's home
// loop, or the context itself.
boost::asio::execution_context& home_context(boost::asio::execution_context& context);

// The executor of the next loop of the family `executor` runs in, in turn,
// for a new connection; `executor` itself outside a family.
boost::asio::any_io_executor next_event_loop(const boost::asio::any_io_executor& executor);

// The executor of the next loop but the home one, in turn, for heavy work
// that must leave the home loop's one thread to the relay link and the
// sync it serves; the home loop when it is the only one, and `executor`
// itself outside a family.
boost::asio::any_io_executor next_worker_loop(const boost::asio::any_io_executor& executor);

// Stops every loop of the family `executor` runs in (only its own context
// outside a family): each loop's thread ends its run once its current
// handler returns.
void stop_event_loops(const boost::asio::any_io_executor& executor);

}  // namespace zelto
