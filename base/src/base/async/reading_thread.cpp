#include "base/src/base/async/reading_thread.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/src/base/async/context_service.hpp"
#include "base/src/base/quit_signals.hpp"

namespace zelto {
namespace {

// Owned by the runtime's context as one of its services: shut down, it
// stops its loop, joins the thread, and then unwinds the tasks left there
// while the runtime's other services still stand (it is made after them,
// so it is shut down before them).
class ReadingThread final : public ContextService<ReadingThread> {
 public:
  using ContextService::ContextService;

  ~ReadingThread() override { shutdown(); }

  boost::asio::any_io_executor executor() {
    std::lock_guard lock(mutex_);
    if (!loop_) {
      // One thread runs it, so the loop needs no more than that.
      loop_ = std::make_unique<boost::asio::io_context>(1);
      // Once shut down, what is still sent here never runs: it is
      // destroyed with the service, as the runtime's own late work is.
      if (!stopped_) {
        work_.emplace(loop_->get_executor());
        QuitSignalsBlocked quiet;
        thread_ = std::thread([loop = loop_.get()] { loop->run(); });
      }
    }
    return loop_->get_executor();
  }

 private:
  void shutdown() override {
    std::unique_ptr<boost::asio::io_context> loop;
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      if (!loop_) return;
      work_.reset();
      loop_->stop();
      loop = std::move(loop_);
      thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
    loop.reset();
  }

  std::mutex mutex_;
  std::unique_ptr<boost::asio::io_context> loop_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace

boost::asio::any_io_executor reading_thread_executor(boost::asio::execution_context& context) {
  return boost::asio::use_service<ReadingThread>(context).executor();
}

}  // namespace zelto
