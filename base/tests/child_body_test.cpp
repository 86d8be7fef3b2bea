// The `--child NAME` mode of the test main under a sharded run.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/tests/support/child_test_run.hpp"

namespace zelto::testing {
namespace {

constexpr int kRanCode = 7;

ZELTO_CHILD_BODY(ExitsToShowItRan) { std::_Exit(kRanCode); }

// A sharded run (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) passes its variables
// on to every child it starts; each shard's child still runs its body.
TEST(ChildBody, RunsInEveryShardOfASplitRun) {
  for (const std::string index : {"0", "1", "2"}) {
    const ChildExit exit = run_child_body("ExitsToShowItRan", {"GTEST_TOTAL_SHARDS=3", "GTEST_SHARD_INDEX=" + index});
    ASSERT_TRUE(exit.status >= 0 && WIFEXITED(exit.status)) << "shard " << index;
    EXPECT_EQ(WEXITSTATUS(exit.status), kRanCode) << "shard " << index;
  }
}

}  // namespace
}  // namespace zelto::testing
