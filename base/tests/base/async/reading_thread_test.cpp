/*
 * Checks that reads spawned on a runtime's reading_thread_executor share one thread apart from the
 * one running the main task, and that ending the runtime destroys a read still waiting for data.
 * Each read takes one chunk from a pipe through an asio stream descriptor. A promise set just
 * before the read tells the test that the coroutine is under way, so the test writes to the pipe,
 * or ends the runtime, only after that.
 */
#include "base/src/base/async/reading_thread.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <memory>
#include <thread>

#include "base/src/base/async/runtime.hpp"

namespace zelto {
namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    std::array<int, 2> fds{};
    EXPECT_EQ(::pipe(fds.data()), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  // Closes only the write end. The descriptor in read_once takes over read_end, and closing it
  // twice could hit another file that has since been given the same number.
  ~Pipe() {
    if (write_end >= 0) ::close(write_end);
  }
};

// Reads one chunk of `fd` (which it then owns) and gives the thread that read it.
Task<std::thread::id> read_once(int fd, std::shared_ptr<std::promise<void>> waiting) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor stream(executor, fd);
  std::array<char, 16> buffer{};
  waiting->set_value();
  // as_tuple turns an error into a returned value, so a failed read also goes on to report its
  // thread instead of throwing.
  co_await stream.async_read_some(boost::asio::buffer(buffer), boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return std::this_thread::get_id();
}

TEST(AsyncReadingThread, EveryReaderOfARuntimeRunsOnOneThreadBesideTheWorkers) {
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  Pipe first;
  Pipe second;
  auto reading = reading_thread_executor(runtime.context());
  auto first_waiting = std::make_shared<std::promise<void>>();
  auto second_waiting = std::make_shared<std::promise<void>>();
  auto first_started = first_waiting->get_future();
  auto second_started = second_waiting->get_future();
  JoinHandle<std::thread::id> first_read = spawn(reading, read_once(first.read_end, first_waiting));
  JoinHandle<std::thread::id> second_read = spawn(reading, read_once(second.read_end, second_waiting));
  first_started.wait();
  second_started.wait();
  ASSERT_EQ(::write(first.write_end, "a", 1), 1);
  ASSERT_EQ(::write(second.write_end, "b", 1), 1);
  auto [worker, first_thread, second_thread] =
      runtime.block_on([&]() -> Task<std::tuple<std::thread::id, std::thread::id, std::thread::id>> {
        // Taken inside the main task, so it names the thread of the loop that runs it, not the
        // test's own thread, which block_on keeps waiting.
        const auto worker = std::this_thread::get_id();
        const auto a = co_await first_read.join();
        const auto b = co_await second_read.join();
        co_return std::tuple(worker, a, b);
      }());
  EXPECT_EQ(first_thread, second_thread);
  EXPECT_NE(first_thread, worker);
  EXPECT_NE(first_thread, std::this_thread::get_id());
}

// Sets its flag when the frame that holds it is unwound.
struct Unwound {
  // Shared with the test, which reads the flag after the frame and the runtime are gone.
  std::shared_ptr<std::atomic<bool>> flag;
  ~Unwound() { flag->store(true); }
};

TEST(AsyncReadingThread, TheRuntimesEndUnwindsAReadThatNeverCompletes) {
  Pipe pipe;  // its write end stays open past the runtime: the read never ends
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  {
    Runtime runtime(Runtime::Options{.worker_threads = 2});
    auto waiting = std::make_shared<std::promise<void>>();
    auto started = waiting->get_future();
    spawn_detached(reading_thread_executor(runtime.context()),
                   [](int fd, std::shared_ptr<std::promise<void>> waiting,
                      std::shared_ptr<std::atomic<bool>> flag) -> Task<void> {
                     Unwound guard{std::move(flag)};
                     co_await read_once(fd, std::move(waiting));
                     ADD_FAILURE() << "the read completed";
                   }(pipe.read_end, waiting, unwound));
    // Without this wait the runtime could end before the coroutine started. The guard would then
    // never have been made, and the flag would stay false.
    started.wait();
    EXPECT_FALSE(unwound->load());
  }
  // The runtime's destructor has returned by now, so the frame must have been destroyed before
  // that, with the pipe still open and nothing written to it.
  EXPECT_TRUE(unwound->load());
}

}  // namespace
}  // namespace zelto
