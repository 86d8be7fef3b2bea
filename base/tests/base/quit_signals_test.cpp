// The threads the program starts leave the quit signals to the main thread.
#include "base/src/base/quit_signals.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/runtime.hpp"

namespace zelto {
namespace {

// Which quit signals the calling thread blocks, as "INT TERM HUP" would read.
std::string blocked_quit_signals() {
  sigset_t current;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &current);
  std::string blocked;
  for (auto [signal, name] : {std::pair{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}}) {
    if (::sigismember(&current, signal) == 1) blocked += blocked.empty() ? name : std::string(" ") + name;
  }
  return blocked;
}

TEST(QuitSignals, TheRuntimesThreadsAndTheBlockingPoolBlockThem) {
  ASSERT_EQ(blocked_quit_signals(), "") << "the test's own thread takes them";
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  const auto [on_worker, on_pool] = runtime.block_on([]() -> Task<std::pair<std::string, std::string>> {
    std::string worker = blocked_quit_signals();
    std::string pool = co_await run_blocking([] { return blocked_quit_signals(); });
    co_return std::pair{worker, pool};
  }());
  EXPECT_EQ(on_worker, "INT TERM HUP");
  EXPECT_EQ(on_pool, "INT TERM HUP");
  EXPECT_EQ(blocked_quit_signals(), "") << "starting them leaves the caller's thread as it was";
}

}  // namespace
}  // namespace zelto
