/*
 * Gives race() its random start order and the strand its branches run on.
 */
#include "base/src/base/async/race.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <random>

#include "base/src/base/async/strand.hpp"

namespace zelto::async_detail {

// `n` must be at least 1: for 0, n - 1 wraps round to the largest value.
std::size_t random_index(std::size_t n) {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

boost::asio::any_io_executor serial_executor(const boost::asio::any_io_executor& executor) {
  using IoExecutor = boost::asio::io_context::executor_type;
  // target() gives null unless the stored type is exactly this strand.
  if (executor.target<boost::asio::strand<IoExecutor>>()) return executor;
  return make_own_strand(executor);
}

}  // namespace zelto::async_detail
