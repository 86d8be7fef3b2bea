// Strands over the runtime's executor, of the one kind the rest of the
// program recognises (the HTTP client finds its io_context under it, a race
// runs its branches on it).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace zelto {

// A new strand for a task whose objects must never be used from two threads
// at once: a socket, say, whose time limit fires on the socket's executor.
// Made over the io_context's own executor, also when `executor` is already
// a strand over it. A strand over an any_io_executor would not fit inside
// one and would be shared through a reference count that ThreadSanitizer
// cannot follow, so that kind is made only for foreign executors.
inline boost::asio::any_io_executor make_own_strand(const boost::asio::any_io_executor& executor) {
  using IoExecutor = boost::asio::io_context::executor_type;
  if (const auto* io = executor.target<IoExecutor>()) return boost::asio::make_strand(*io);
  if (const auto* strand = executor.target<boost::asio::strand<IoExecutor>>()) {
    return boost::asio::make_strand(strand->get_inner_executor());
  }
  return boost::asio::make_strand(executor);
}

// The runtime's executor under a strand that make_own_strand made, so that
// work which needs no serialising (a request a connection received) runs on
// any worker; any other executor unchanged.
inline boost::asio::any_io_executor unserialised_executor(const boost::asio::any_io_executor& executor) {
  using IoExecutor = boost::asio::io_context::executor_type;
  if (const auto* strand = executor.target<boost::asio::strand<IoExecutor>>()) return strand->get_inner_executor();
  return executor;
}

}  // namespace zelto
