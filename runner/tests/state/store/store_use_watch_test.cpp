#include "runner/src/state/store/store_use_watch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelto::store {
namespace {

struct WatchCase {
  std::string name;
  // Calls made between two looks, one entry per look.
  std::vector<std::uint64_t> calls_between_looks;
  // The looks that hand the cache back.
  std::vector<bool> releases;
};

// A burst that ends hands the cache back at the first look that finds use
// fallen, although calls still come; steady use, a slow fall and use too
// small to matter keep it; an idle store hands back once, not at every look.
TEST(StoreUseWatchTest, HandsTheCacheBackWhenUseFalls) {
  const std::vector<WatchCase> cases = {
      {"idle from the start", {0, 0}, {false, false}},
      {"a few calls, then idle", {5, 0, 0}, {false, true, false}},
      {"a burst, then a trickle", {4000, 5000, 300, 300, 0}, {false, false, true, false, true}},
      {"steady use", {4000, 3900, 4100, 3800}, {false, false, false, false}},
      {"use halved", {4000, 2000, 2000}, {false, false, false}},
      {"small use falling", {60, 2, 2}, {false, false, false}},
      {"a second burst after a release", {4000, 100, 4000, 100}, {false, true, false, true}},
  };
  for (const WatchCase& each : cases) {
    SCOPED_TRACE(each.name);
    std::uint64_t calls = 17;
    StoreUseWatch watch(calls);
    std::vector<bool> released;
    for (const std::uint64_t more : each.calls_between_looks) {
      calls += more;
      released.push_back(watch.look(calls));
    }
    EXPECT_EQ(released, each.releases);
  }
}

}  // namespace
}  // namespace zelto::store
