#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/blocking_work.hpp"

#include <boost/asio/execution_context.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/src/base/async/context_service.hpp"
#include "base/src/base/async/event_loops.hpp"
#include "base/src/base/quit_signals.hpp"

namespace zelto {
namespace {

// Threads are started on demand up to the limit and end after a while
// without work, so an idle program keeps few of them. Each is detached from
// its start and counted instead: a thread that ended by itself is then never
// left unjoined (the process may end at any moment, serve by _exit), and
// shutdown waits until the count is zero. A thread's last touch of the pool
// is the release of its mutex.
class BlockingPool final : public ContextService<BlockingPool> {
 public:
  using ContextService::ContextService;

  ~BlockingPool() override { shutdown(); }

  std::size_t unfinished() {
    std::lock_guard lock(mutex_);
    return unfinished_;
  }

  void set_limit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit == 0 ? 1 : limit;
  }

  void submit(std::shared_ptr<async_detail::BlockingJob> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // dropping the job unwinds its waiting task
    jobs_.push_back(std::move(job));
    ++unfinished_;
    if (idle_ >= jobs_.size()) {
      wake_.notify_one();
    } else if (running_ < limit_) {
      QuitSignalsBlocked quiet;
      std::thread([this] { work(); }).detach();
      ++running_;
    }
  }

 private:
  static constexpr auto kKeepAlive = std::chrono::seconds(10);

  void shutdown() override {
    std::deque<std::shared_ptr<async_detail::BlockingJob>> dropped;
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    unfinished_ -= dropped.size();
    wake_.notify_all();
    ended_.wait(lock, [this] { return running_ == 0; });
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) break;
      if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job->run();
        job.reset();
        lock.lock();
        --unfinished_;
        continue;
      }
      ++idle_;
      bool woken = wake_.wait_for(lock, kKeepAlive, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woken) break;
    }
    if (--running_ == 0) ended_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::shared_ptr<async_detail::BlockingJob>> jobs_;
  std::size_t running_ = 0;
  std::size_t idle_ = 0;
  std::size_t unfinished_ = 0;
  std::size_t limit_ = kDefaultBlockingThreads;
  bool stopping_ = false;
};

// Every loop of a runtime shares its home loop's pool.
BlockingPool& pool_of(boost::asio::execution_context& context) {
  return boost::asio::use_service<BlockingPool>(home_context(context));
}

}  // namespace

void set_blocking_thread_limit(boost::asio::execution_context& context, std::size_t limit) {
  pool_of(context).set_limit(limit);
}

std::size_t unfinished_blocking_work(boost::asio::execution_context& context) {
  return pool_of(context).unfinished();
}

namespace async_detail {

void submit_blocking(boost::asio::execution_context& context, std::shared_ptr<BlockingJob> job) {
  pool_of(context).submit(std::move(job));
}

boost::asio::execution_context& context_of(const boost::asio::any_io_executor& executor) {
  return boost::asio::query(executor, boost::asio::execution::context);
}

}  // namespace async_detail
}  // namespace zelto
