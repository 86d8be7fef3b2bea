#include "base/src/base/async/runtime.hpp"

#include <sched.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/event_loops.hpp"
#include "base/src/base/quit_signals.hpp"

namespace zelto {

namespace {

thread_local bool is_runtime_worker = false;

}  // namespace

bool on_runtime_worker() { return is_runtime_worker; }

// A loop whose services the runtime shuts down and destroys itself: every
// loop's services are shut down before any is destroyed, since a handler
// one loop drops may hold objects of another.
class Runtime::Loop final : public boost::asio::io_context {
 public:
  Loop() : boost::asio::io_context(1) {}
  using boost::asio::io_context::destroy;
  using boost::asio::io_context::shutdown;
};

struct Runtime::Impl {
  explicit Impl(std::size_t workers) {
    loops.reserve(workers);
    family.loops.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      loops.push_back(std::make_unique<Loop>());
      family.loops.push_back(loops.back().get());
      join_event_loops(*loops.back(), family);
      work.emplace_back(loops.back()->get_executor());
    }
  }

  ~Impl() {
    // The home loop first: its blocking pool waits for the work still
    // running, which hands its results to the other loops.
    for (auto& loop : loops) loop->shutdown();
    for (auto& loop : loops) loop->destroy();
  }

  // A worker's life: its loop, then, when the loop was stopped before the
  // runtime's end (serve stops them as it quits, then ends the process), a
  // wait for that end, so no worker ever ends unjoined.
  void run_worker(Loop& loop) {
    is_runtime_worker = true;
    loop.run();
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

  Loop& home() { return *loops.front(); }

  std::vector<std::unique_ptr<Loop>> loops;
  EventLoopFamily family;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;
  std::mutex ending_lock;
  std::condition_variable ending_wake;
  bool ending = false;
};

namespace {

// One worker per core this process may run on (started under `taskset` or
// in a cgroup with few cores it gets as many workers as it has cores; more
// only trade places), and at most kMostDefaultWorkers: past four, a
// `hello` round trip gained nothing and idle threads cost memory.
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
  set_blocking_thread_limit(impl_->home(), options.max_blocking_threads);
  impl_->workers.reserve(workers);
  QuitSignalsBlocked quiet;
  try {
    for (auto& loop : impl_->loops) {
      impl_->workers.emplace_back([impl = impl_.get(), loop = loop.get()] { impl->run_worker(*loop); });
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
  impl_->work.clear();
  for (auto& loop : impl_->loops) loop->stop();
  impl_->end_workers();
  for (auto& worker : impl_->workers) {
    if (worker.joinable()) worker.join();
  }
}

boost::asio::any_io_executor Runtime::executor() const { return impl_->home().get_executor(); }

boost::asio::execution_context& Runtime::context() { return impl_->home(); }

std::size_t Runtime::worker_count() const { return impl_->workers.size(); }

}  // namespace zelto
