#include "base/src/base/async/blocking.hpp"

#include <boost/asio/execution_context.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "base/src/base/quit_signals.hpp"

namespace zelto {
namespace {

// Threads are started on demand up to the limit and end after a while
// without work, so an idle program keeps few of them.
class BlockingPool final : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline boost::asio::execution_context::id id;

  explicit BlockingPool(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  ~BlockingPool() override { shutdown(); }

  void set_limit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit == 0 ? 1 : limit;
  }

  void submit(std::shared_ptr<async_detail::BlockingJob> job) {
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;  // dropping the job unwinds its waiting task
      jobs_.push_back(std::move(job));
      if (idle_ >= jobs_.size()) {
        wake_.notify_one();
      } else if (threads_.size() < limit_) {
        auto slot = threads_.emplace(threads_.end());
        QuitSignalsBlocked quiet;
        *slot = std::thread([this, slot] { work(slot); });
      }
      finished = take_exited();
    }
    for (auto& thread : finished) thread.join();
  }

 private:
  using Slot = std::list<std::thread>::iterator;
  static constexpr auto kKeepAlive = std::chrono::seconds(10);

  void shutdown() override {
    std::deque<std::shared_ptr<async_detail::BlockingJob>> dropped;
    std::list<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(jobs_);
      threads.swap(threads_);
      exited_.clear();
      wake_.notify_all();
    }
    for (auto& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }

  void work(Slot slot) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job->run();
        job.reset();
        lock.lock();
        continue;
      }
      ++idle_;
      bool woken = wake_.wait_for(lock, kKeepAlive, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woken) {
        exited_.push_back(slot);
        return;
      }
    }
  }

  std::vector<std::thread> take_exited() {
    std::vector<std::thread> finished;
    for (Slot slot : exited_) {
      finished.push_back(std::move(*slot));
      threads_.erase(slot);
    }
    exited_.clear();
    return finished;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<async_detail::BlockingJob>> jobs_;
  std::list<std::thread> threads_;
  std::vector<Slot> exited_;
  std::size_t idle_ = 0;
  std::size_t limit_ = kDefaultBlockingThreads;
  bool stopping_ = false;
};

}  // namespace

void set_blocking_thread_limit(boost::asio::execution_context& context, std::size_t limit) {
  boost::asio::use_service<BlockingPool>(context).set_limit(limit);
}

namespace async_detail {

void submit_blocking(boost::asio::execution_context& context, std::shared_ptr<BlockingJob> job) {
  boost::asio::use_service<BlockingPool>(context).submit(std::move(job));
}

boost::asio::execution_context& context_of(const boost::asio::any_io_executor& executor) {
  return boost::asio::query(executor, boost::asio::execution::context);
}

}  // namespace async_detail
}  // namespace zelto
