// The connections that are waiting for a whole request head. At the
// open-file limit they are what the accept loop may close to make room:
// a client that opens sockets and never sends a request would otherwise
// hold every descriptor until each one's time limit ran out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "base/src/base/async/task.hpp"

namespace zelto::local_api {

class HeadWaiters {
 public:
  // Enters a connection for as long as it lives; made and dropped on the
  // connection's own strand.
  class Waiting {
   public:
    Waiting(HeadWaiters& waiters, boost::asio::any_io_executor strand, boost::beast::tcp_stream& stream);
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting();

   private:
    HeadWaiters& waiters_;
    std::uint64_t id_;
  };

  // Closes the connection that has waited longest, on its strand, which
  // ends its read and gives its descriptor back. False when none waits.
  Task<bool> close_longest_waiting();

  std::size_t size() const;

 private:
  struct Entry {
    boost::asio::any_io_executor strand;
    boost::beast::tcp_stream* stream;
  };

  mutable std::mutex lock_;
  // By the order they began to wait: the first has waited longest.
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_id_ = 0;
};

}  // namespace zelto::local_api
