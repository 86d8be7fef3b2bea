#include "runner/src/api/local_api/head_waiters.hpp"

#include <optional>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelto::local_api {

HeadWaiters::Waiting::Waiting(HeadWaiters& waiters, boost::asio::any_io_executor strand,
                              boost::beast::tcp_stream& stream)
    : waiters_(waiters) {
  const std::lock_guard held(waiters_.lock_);
  id_ = waiters_.next_id_++;
  waiters_.entries_.emplace(id_, Entry{std::move(strand), &stream});
}

HeadWaiters::Waiting::~Waiting() {
  const std::lock_guard held(waiters_.lock_);
  waiters_.entries_.erase(id_);
}

Task<bool> HeadWaiters::close_longest_waiting() {
  for (;;) {
    std::optional<std::pair<std::uint64_t, boost::asio::any_io_executor>> oldest;
    {
      const std::lock_guard held(lock_);
      if (entries_.empty()) co_return false;
      oldest.emplace(entries_.begin()->first, entries_.begin()->second.strand);
    }
    // The stream is only touched on its own strand, where its connection
    // cannot run meanwhile; there it is found again, unless its head came
    // in or it ended first, and then the next in line is taken.
    co_await boost::asio::post(boost::asio::bind_executor(oldest->second, boost::asio::use_awaitable));
    boost::beast::tcp_stream* stream = nullptr;
    {
      const std::lock_guard held(lock_);
      const auto found = entries_.find(oldest->first);
      if (found != entries_.end()) {
        stream = found->second.stream;
        entries_.erase(found);
      }
    }
    if (stream != nullptr) {
      stream->close();
      co_return true;
    }
  }
}

std::size_t HeadWaiters::size() const {
  const std::lock_guard held(lock_);
  return entries_.size();
}

}  // namespace zelto::local_api
