// Scripts stopped inside one long call of the engine's own C code (string
// searches over megabytes, sorts, fills, JSON) end soon after the interrupt,
// and leave neither a thread nor their memory behind. (The allocator may
// keep freed pages for reuse; what counts is what stays allocated.)
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "agent/src/codemode/sandbox/script_thread.hpp"
#include "agent/tests/support/script_host.hpp"
#include "base/tests/support/sanitizer_slowdown.hpp"

namespace zelto::codemode {
namespace {

using namespace std::chrono_literals;
using testing::message_line;
using testing::script_job;

// Each is one call that runs for minutes or hours without the engine
// asking its interrupt handler: a 2 MB needle that fails only at its last
// character, tried at each of 2 million places.
constexpr const char* kSetup = "const s = 'a'.repeat(4e6); const needle = 'a'.repeat(2e6) + 'b';";
constexpr const char* kLongCalls[] = {
    "s.indexOf(needle)",
    "s.lastIndexOf(needle)",
    "s.includes(needle)",
    "s.split(needle)",
    "s.replace(needle, '')",
    "s.replaceAll(needle, '')",
    "/(a+)+$/.test('a'.repeat(40) + 'b')",
    "Array.prototype.fill.call({ length: 2 ** 53 - 1 }, 0)",
    "JSON.stringify(Array(2 ** 32 - 1))",
    "Array.prototype.sort.call({ length: 2 ** 32 - 1 })",
};

// What the allocator has handed out and not had back, over every arena.
std::int64_t allocated_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

std::int64_t resident_bytes() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The thread's end after its interrupt, or nullopt past the guard. The
// thread is stopped well inside its long call, `inside` after its start.
std::optional<std::chrono::milliseconds> end_after_interrupt(ScriptThread& thread, const std::string& call,
                                                             std::chrono::milliseconds inside = 200ms) {
  auto first = thread.next_message_blocking();
  EXPECT_TRUE(first && message_line(*first) == "text start") << call;
  std::this_thread::sleep_for(inside);
  const auto interrupted_at = std::chrono::steady_clock::now();
  thread.interrupt();
  std::vector<std::string> rest;
  // Without the checks inside these calls each would run for minutes.
  const bool ended = testing::finishes_within(2s * zelto::testing::kSanitizerSlowdown, [&] {
    while (auto message = thread.next_message_blocking()) rest.push_back(message_line(*message));
  });
  if (!ended) return std::nullopt;
  EXPECT_TRUE(rest.empty()) << call << ": " << rest[0];
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - interrupted_at);
}

std::shared_ptr<ScriptThread> spawn_long_call(const std::string& call) {
  auto thread = spawn_script_thread(script_job(std::string(kSetup) + "console.log('start');" + call));
  EXPECT_TRUE(thread.ok());
  return thread.ok() ? std::make_shared<ScriptThread>(std::move(*thread)) : nullptr;
}

TEST(LongNativeCalls, EachEndsSoonAfterItsInterrupt) {
  for (const std::string call : kLongCalls) {
    auto thread = spawn_long_call(call);
    ASSERT_TRUE(thread);
    const auto took = end_after_interrupt(*thread, call);
    ASSERT_TRUE(took) << call << " ran on after its interrupt";
    std::cout << "ended " << took->count() << " ms after its interrupt: " << call << "\n";
  }
}

TEST(LongNativeCalls, TwentyInterruptedScriptsLeaveNoThreadAndTheirMemory) {
  ASSERT_TRUE(testing::script_threads_end_within(20s)) << "script threads of earlier tests still run";
  const std::int64_t before = resident_bytes();
  const std::int64_t held_before = allocated_bytes();

  constexpr int kScripts = 20;
  std::vector<std::shared_ptr<ScriptThread>> threads;
  std::vector<std::string> calls;
  for (int i = 0; i < kScripts; ++i) {
    calls.push_back(kLongCalls[i % std::size(kLongCalls)]);
    threads.push_back(spawn_long_call(calls.back()));
    ASSERT_TRUE(threads.back());
  }
  // All twenty run at once; each is stopped in turn while the rest go on.
  // Once the first has run well inside its call so have the others: a
  // further wait before each would let a fill run seconds, into the
  // script's memory limit, before its interrupt comes.
  for (int i = 0; i < kScripts; ++i) {
    ASSERT_TRUE(end_after_interrupt(*threads[i], calls[i], i == 0 ? 200ms : 0ms))
        << calls[i] << " ran on after its interrupt";
  }
  threads.clear();

  ASSERT_TRUE(testing::script_threads_end_within(5s)) << testing::script_threads_running() << " script threads left";
  const std::int64_t left = resident_bytes() - before;
  const std::int64_t held = allocated_bytes() - held_before;
  std::cout << "after " << kScripts << " scripts: " << held / 1024 << " KiB more allocated, " << left / 1024
            << " KiB more resident\n";
  EXPECT_LE(held, 16 << 20);
}

}  // namespace
}  // namespace zelto::codemode
