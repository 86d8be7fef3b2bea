/*
 * Exercises cancellation tokens: copies share one state, a cancel passes down to children but not
 * up to parents, and it both wakes waiting coroutines and runs registered callbacks. The TestLoop
 * cases let the tasks park with run_until_idle before they cancel, so that a wake is tested and
 * not just an early return. Callback registrations are owned objects, and the later cases check
 * what moving, replacing or dropping one does, also while its callback is running.
 */
#include "base/src/base/async/cancellation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto {
namespace {

using testing::TestLoop;

// The token is held by value in the coroutine frame, but woken is a reference and must outlive the
// task. The count rises only when cancelled() returns normally, since an exception would skip the
// increment.
Task<void> wait_and_count(CancellationToken token, int& woken) {
  co_await token.cancelled();
  ++woken;
}

TEST(AsyncCancellation, ClonesShareOneStateAndCancelIsIdempotent) {
  CancellationToken token;
  CancellationToken clone = token;
  EXPECT_FALSE(token.is_cancelled());
  clone.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(clone.is_cancelled());
  token.cancel();
  EXPECT_TRUE(token.is_cancelled());
}

TEST(AsyncCancellation, CancelledWakesEveryWaiterAndCompletesAtOnceAfterwards) {
  TestLoop loop;
  CancellationToken token;
  int woken = 0;
  for (int i = 0; i < 3; ++i) loop.start(wait_and_count(token, woken));
  loop.run_until_idle();
  EXPECT_EQ(woken, 0);

  token.cancel();
  loop.run_until_idle();
  EXPECT_EQ(woken, 3);

  // This waiter starts after the cancel and must finish with no further one.
  loop.start(wait_and_count(token, woken));
  loop.run_until_idle();
  EXPECT_EQ(woken, 4);
}

TEST(AsyncCancellation, ChildFollowsItsParentButNotTheOtherWayRound) {
  struct Case {
    const char* name;
    bool cancel_parent;
    bool expect_parent;
    bool expect_child;
    bool expect_grandchild;
  };
  const Case cases[] = {
      {"cancel parent", true, true, true, true},
      {"cancel child", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLoop loop;
    CancellationToken parent;
    CancellationToken child = parent.child();
    CancellationToken grandchild = child.child();
    int woken = 0;
    // The waiter sits two levels below parent, so in the first row the cancel has to pass through
    // child to reach it.
    loop.start(wait_and_count(grandchild, woken));
    loop.run_until_idle();
    (c.cancel_parent ? parent : child).cancel();
    loop.run_until_idle();
    EXPECT_EQ(parent.is_cancelled(), c.expect_parent);
    EXPECT_EQ(child.is_cancelled(), c.expect_child);
    EXPECT_EQ(grandchild.is_cancelled(), c.expect_grandchild);
    EXPECT_EQ(woken, 1);
  }
}

TEST(AsyncCancellation, ChildOfACancelledTokenIsBornCancelled) {
  CancellationToken parent;
  parent.cancel();
  EXPECT_TRUE(parent.child().is_cancelled());
}

TEST(AsyncCancellation, ManyChildrenComeAndGo) {
  CancellationToken parent;
  // Children that are already gone must not disturb the cancel of the ten kept ones.
  for (int i = 0; i < 1000; ++i) (void)parent.child();  // dropped at once
  std::vector<CancellationToken> kept;
  for (int i = 0; i < 10; ++i) kept.push_back(parent.child());
  parent.cancel();
  for (auto& child : kept) EXPECT_TRUE(child.is_cancelled());
}

// Waiters on many threads, cancellers on others: every waiter wakes once.
TEST(AsyncCancellationStress, CancelWakesWaitersOnEveryThread) {
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  constexpr int kTokens = 200;
  constexpr int kWaitersPerToken = 5;
  std::vector<CancellationToken> tokens(kTokens);
  std::atomic<int> woken{0};
  std::vector<JoinHandle<void>> handles;
  for (auto& token : tokens) {
    for (int i = 0; i < kWaitersPerToken; ++i) {
      auto child = token.child();
      // The token and the counter are parameters because the closure is gone before the task ends.
      handles.push_back(spawn(runtime.executor(), [](CancellationToken t, std::atomic<int>& n) -> Task<void> {
        co_await t.cancelled();
        ++n;
      }(child, woken)));
    }
  }
  std::vector<std::thread> cancellers;
  for (int t = 0; t < 4; ++t) {
    cancellers.emplace_back([&, t] {
      // Thread t takes tokens t, t + 4, t + 8 and so on, so the four threads share out the first
      // cancels without overlap. The second loop then has all four repeat the cancel on each
      // token.
      for (int i = t; i < kTokens; i += 4) tokens[i].cancel();
      for (int i = 0; i < kTokens; ++i) tokens[i].cancel();  // idempotent, concurrent
    });
  }
  for (auto& thread : cancellers) thread.join();
  runtime.block_on([](std::vector<JoinHandle<void>>& all) -> Task<void> {
    for (auto& handle : all) co_await handle.join();
  }(handles));
  // The sum is 200 * 5 = 1000; a lost wake would show earlier, as a join that never ends.
  EXPECT_EQ(woken.load(), kTokens * kWaitersPerToken);
}

TEST(AsyncCancellation, OnCancelCallsEachLiveRegistrationOnce) {
  CancellationToken parent;
  CancellationToken child = parent.child();
  std::vector<std::string> calls;
  CancellationCallback kept = parent.on_cancel([&] { calls.push_back("kept"); });
  CancellationCallback moved_from = parent.on_cancel([&] { calls.push_back("moved"); });
  // The registration moves with the object, so its callback still runs, and only once.
  CancellationCallback moved = std::move(moved_from);
  std::optional<CancellationCallback> dropped(parent.on_cancel([&] { calls.push_back("dropped"); }));
  CancellationCallback in_child = child.on_cancel([&] { calls.push_back("child"); });
  CancellationCallback replaced = parent.on_cancel([&] { calls.push_back("replaced"); });
  // Assigning over a registration drops the old one, and its callback is never called.
  replaced = CancellationCallback();
  dropped.reset();
  EXPECT_TRUE(calls.empty()) << "nothing runs before the cancel";

  parent.cancel();
  // Sorting keeps the check free of the order in which the callbacks ran.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"child", "kept", "moved"}));
  parent.cancel();
  EXPECT_EQ(calls.size(), 3U) << "a second cancel calls nothing again";

  // On a token that already is cancelled, the callback runs at once.
  calls.clear();
  // The child was cancelled through its parent, which counts as cancelled here too.
  CancellationCallback late = child.on_cancel([&] { calls.push_back("late"); });
  EXPECT_EQ(calls, std::vector<std::string>{"late"});
}

TEST(AsyncCancellation, ACallbackMayDropItsOwnRegistration) {
  CancellationToken token;
  std::optional<CancellationCallback> registration;
  bool ran = false;
  // The reset runs inside the callback, on the cancelling thread. If it waited for the callback to
  // end, as a drop from another thread does, the callback would wait for itself.
  registration.emplace(token.on_cancel([&] {
    ran = true;
    registration.reset();
  }));
  token.cancel();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(registration.has_value());
}

TEST(AsyncCancellation, DroppingARegistrationWaitsForItsCallbackOnAnotherThread) {
  CancellationToken token;
  std::atomic<bool> started{false};
  std::atomic<bool> go{false};
  std::atomic<bool> finished{false};
  std::optional<CancellationCallback> registration(token.on_cancel([&] {
    started = true;
    while (!go) std::this_thread::yield();
    finished = true;
  }));
  std::thread canceller([&] { token.cancel(); });
  while (!started) std::this_thread::yield();
  std::atomic<bool> finished_when_dropped{false};
  std::thread dropper([&] {
    // The callback is spinning on go in the canceller thread at this point, so the reset has to
    // block.
    registration.reset();
    // Read straight after the drop, this is true only if the callback got past its last step
    // before reset returned.
    finished_when_dropped = finished.load();
  });
  // The dropper has had time to reach the drop; it must still be held there.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The flag must be set before the joins: the callback cannot end without it, and the dropper
  // waits for the callback.
  go = true;
  canceller.join();
  dropper.join();
  EXPECT_TRUE(finished_when_dropped) << "the drop returned while the callback still ran";
}

}  // namespace
}  // namespace zelto
