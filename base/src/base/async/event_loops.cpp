/*
 * Finds the family of a runtime's loops by going from an executor or context to its EventLoops
 * service. Asio creates a missing service on first use, here with a null family, so a context that
 * never joined takes each lookup's fallback. The family's atomic counters hand out turns without a
 * lock.
 */
#include "base/src/base/async/event_loops.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

namespace zelto {

void join_event_loops(boost::asio::execution_context& context, EventLoopFamily& family) {
  // Must come before any lookup on this context: a lookup creates the service without a family,
  // and make_service throws when one already exists.
  boost::asio::make_service<EventLoops>(context, &family);
}

boost::asio::execution_context& home_context(boost::asio::execution_context& context) {
  const EventLoopFamily* family = boost::asio::use_service<EventLoops>(context).family();
  if (family == nullptr) return context;
  return *family->loops.front();
}

boost::asio::any_io_executor next_event_loop(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  EventLoopFamily* family = boost::asio::use_service<EventLoops>(context).family();
  if (family == nullptr) return executor;
  const std::size_t turn = family->next.fetch_add(1, std::memory_order_relaxed);
  // With three loops, turns 0, 1, 2, 3 give loops 0, 1, 2, 0.
  return family->loops[turn % family->loops.size()]->get_executor();
}

boost::asio::any_io_executor next_worker_loop(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  EventLoopFamily* family = boost::asio::use_service<EventLoops>(context).family();
  if (family == nullptr) return executor;
  // With a lone loop the modulus below would be zero.
  if (family->loops.size() == 1) return family->loops.front()->get_executor();
  const std::size_t turn = family->next_worker.fetch_add(1, std::memory_order_relaxed);
  // With three loops, turns 0, 1, 2 give loops 1, 2, 1.
  return family->loops[1 + turn % (family->loops.size() - 1)]->get_executor();
}

void stop_event_loops(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  if (const EventLoopFamily* family = boost::asio::use_service<EventLoops>(context).family()) {
    for (boost::asio::io_context* loop : family->loops) loop->stop();
    return;
  }
  // Outside a family only an io_context can be stopped.
  using IoExecutor = boost::asio::io_context::executor_type;
  // target() matches only the exact stored type, so any other executor is left running.
  if (const auto* io = executor.target<IoExecutor>()) {
    io->context().stop();
  } else if (const auto* strand = executor.target<boost::asio::strand<IoExecutor>>()) {
    strand->get_inner_executor().context().stop();
  }
}

}  // namespace zelto
