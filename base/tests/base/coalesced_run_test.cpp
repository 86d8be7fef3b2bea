#include "base/src/base/coalesced_run.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace zelto {
namespace {

// Calls made while a run is under way run nothing themselves; the running
// thread runs once more for all of them, and an idle one runs at once.
TEST(CoalescedRun, CallsDuringARunAreCoveredByOneMoreRun) {
  CoalescedRun coalesced;
  std::latch started(1);
  std::latch release(1);
  int runs = 0;
  std::thread runner([&] {
    coalesced.run([&] {
      if (++runs == 1) {
        started.count_down();
        release.wait();
      }
    });
  });
  started.wait();
  int ran_here = 0;
  for (int call = 0; call < 3; ++call) coalesced.run([&] { ++ran_here; });
  EXPECT_EQ(ran_here, 0);
  release.count_down();
  runner.join();
  EXPECT_EQ(runs, 2);
  coalesced.run([&] { ++ran_here; });
  EXPECT_EQ(ran_here, 1);
}

// Back-to-back calls on one thread each run: nothing is left for later.
TEST(CoalescedRun, CallsOneAfterAnotherEachRun) {
  CoalescedRun coalesced;
  int runs = 0;
  for (int call = 0; call < 4; ++call) coalesced.run([&] { ++runs; });
  EXPECT_EQ(runs, 4);
}

}  // namespace
}  // namespace zelto
