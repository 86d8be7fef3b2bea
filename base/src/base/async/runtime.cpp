#include "base/src/base/async/runtime.hpp"

#include <sched.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/quit_signals.hpp"

namespace zelto {

namespace {

thread_local bool is_runtime_worker = false;

}  // namespace

bool on_runtime_worker() { return is_runtime_worker; }

struct Runtime::Impl {
  explicit Impl(std::size_t workers) : context(static_cast<int>(workers)) {}

  // A worker's life: the loop, then, when the loop was stopped before the
  // runtime's end (serve stops it as it quits, then ends the process), a
  // wait for that end, so no worker ever ends unjoined.
  void run_worker() {
    is_runtime_worker = true;
    context.run();
    std::unique_lock lock(ending_lock);
    ending_wake.wait(lock, [this] { return ending; });
  }

  void end_workers() {
    {
      std::lock_guard lock(ending_lock);
      ending = true;
    }
    ending_wake.notify_all();
  }

  boost::asio::io_context context;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;
  std::mutex ending_lock;
  std::condition_variable ending_wake;
  bool ending = false;
};

namespace {

// One worker per core this process may run on (started under `taskset` or
// in a cgroup with few cores it gets as many workers as it has cores; more
// only trade places), and at most kMostDefaultWorkers. The workers share
// one event loop: every ready handler wakes one of them, and with many
// workers the wake-ups and the hand-offs between cores cost more than the
// work. On 15 cores, 10 clients' `hello` had a p99 of 11.6 ms on 15 workers,
// 2.4 ms on four and 2.7 ms on two, where two let a stream of store writes
// triple that p99 and four let it grow by a quarter.
std::size_t default_workers() {
  // Set by hand to compare worker counts on one machine.
  if (const char* chosen = std::getenv("ZELTO_WORKER_THREADS")) {
    const long count = std::strtol(chosen, nullptr, 10);
    if (count > 0 && count <= 1024) return static_cast<std::size_t>(count);
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::size_t cores = 0;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) cores = static_cast<std::size_t>(count);
  }
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, kMostDefaultWorkers);
}

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) {
  // The system clock is a function-local static that tasks read. Made
  // before this runtime is complete, it is destroyed after it: a runtime
  // that is itself static (the tests' shared one) stops its threads at
  // exit while they may still read the clock.
  (void)system_clock();
  std::size_t workers = options.worker_threads == 0 ? default_workers() : options.worker_threads;
  impl_ = std::make_unique<Impl>(workers);
  set_blocking_thread_limit(impl_->context, options.max_blocking_threads);
  impl_->work.emplace(impl_->context.get_executor());
  impl_->workers.reserve(workers);
  QuitSignalsBlocked quiet;
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      impl_->workers.emplace_back([impl = impl_.get()] { impl->run_worker(); });
    }
  } catch (...) {
    // A thread the system would not start: the ones that did start end
    // before the context they run goes away with the error.
    stop();
    throw;
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() noexcept {
  impl_->work.reset();
  impl_->context.stop();
  impl_->end_workers();
  for (auto& worker : impl_->workers) {
    if (worker.joinable()) worker.join();
  }
}

boost::asio::any_io_executor Runtime::executor() const { return impl_->context.get_executor(); }

boost::asio::execution_context& Runtime::context() { return impl_->context; }

std::size_t Runtime::worker_count() const { return impl_->workers.size(); }

}  // namespace zelto
