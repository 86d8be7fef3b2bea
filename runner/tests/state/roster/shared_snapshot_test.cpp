#include "runner/src/state/roster/shared_snapshot.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/src/base/async/spawn.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::roster {
namespace {

using testing::AppFixture;
using Texts = std::vector<std::shared_ptr<const std::string>>;

Task<Texts> take_at_once(SharedSnapshot& snapshot, std::shared_ptr<app::App> app, int takers) {
  const auto executor = co_await boost::asio::this_coro::executor;
  std::vector<JoinHandle<std::shared_ptr<const std::string>>> handles;
  for (int n = 0; n < takers; ++n) handles.push_back(spawn(executor, snapshot.take(app)));
  Texts texts;
  for (auto& handle : handles) texts.push_back(co_await handle.join());
  co_return texts;
}

// Clients that fall behind together share the snapshot taken after they
// asked (the first taker's, and at most one more for those that asked
// while it was taken), and a taker that asks later sees what changed since.
TEST(SharedSnapshotTest, TakersAtOnceShareOneAndALaterOneSeesTheChanges) {
  AppFixture f;
  testing::TestLoop loop;
  SharedSnapshot snapshot;
  f.add_bot(AppFixture::sample_bot("b-first", "First"));
  const Texts texts = loop.run(take_at_once(snapshot, f.shared_app(), 20));
  ASSERT_EQ(texts.size(), 20u);
  const std::set<const std::string*> distinct = [&] {
    std::set<const std::string*> seen;
    for (const auto& text : texts) seen.insert(text.get());
    return seen;
  }();
  EXPECT_LE(distinct.size(), 2u);
  for (const auto& text : texts) {
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with(R"({"event":"snapshot")")) << *text;
    EXPECT_NE(text->find("b-first"), std::string::npos);
  }

  f.add_bot(AppFixture::sample_bot("b-later", "Later"));
  const Texts later = loop.run(take_at_once(snapshot, f.shared_app(), 1));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_NE(later[0]->find("b-later"), std::string::npos);
}

}  // namespace
}  // namespace zelto::roster
