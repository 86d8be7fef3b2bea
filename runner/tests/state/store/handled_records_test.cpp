// The replay guard of signed records: a pair is handled once, survives a
// restart, and is forgotten only when no acceptable record could match it.
#include "runner/src/state/store/handled_records.hpp"

#include <gtest/gtest.h>

#include "runner/src/state/store/local_store.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

using namespace std::chrono_literals;
using testing::query_integer;
using testing::StoreFolder;

constexpr double now = 1'700'000'000;
constexpr ReplayWindow small_window{100s, 50s, 3};

bool once(LocalStore& store, std::string_view signer, std::string_view id, double at = now,
          std::string_view kind = "job", const ReplayWindow& window = small_window) {
  const Result<bool> recorded = record_handled_once(store, signer, id, kind, at, window);
  EXPECT_TRUE(recorded.ok()) << recorded.error().message();
  return recorded.ok() && *recorded;
}

TEST(HandledRecords, APairIsHandledOnceAlsoAfterARestart) {
  StoreFolder folder;
  EXPECT_TRUE(once(folder.store(), "dev-a", "job-1"));
  EXPECT_FALSE(once(folder.store(), "dev-a", "job-1"));
  // The pair is the key: the same id from another signer is another record.
  EXPECT_TRUE(once(folder.store(), "dev-b", "job-1"));
  LocalStore again = folder.open_again();
  EXPECT_FALSE(once(again, "dev-a", "job-1", now + 10));
  EXPECT_EQ(query_integer(again, "SELECT count(*) FROM handled_records"), 2);
}

TEST(HandledRecords, PairsLiveAsLongAsTheWindowCouldMatchThem) {
  StoreFolder folder;
  ASSERT_TRUE(once(folder.store(), "dev-a", "job-1"));
  // A record may be dated 50 s ahead and accepted until 100 s past that:
  // 150 s after it was handled its pair must still refuse it.
  EXPECT_FALSE(once(folder.store(), "dev-a", "job-1", now + 150));
  EXPECT_TRUE(once(folder.store(), "dev-a", "job-1", now + 151 + 150));
}

TEST(HandledRecords, TheCapDropsTheOldestOfTheKindOnly) {
  StoreFolder folder;
  ASSERT_TRUE(once(folder.store(), "dev-a", "request-1", now, "request"));
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(once(folder.store(), "dev-a", "job-" + std::to_string(i), now + i));
  EXPECT_EQ(query_integer(folder.store(), "SELECT count(*) FROM handled_records WHERE kind = 'job'"), 3);
  EXPECT_EQ(query_integer(folder.store(), "SELECT count(*) FROM handled_records WHERE id = 'job-1'"), 0);
  EXPECT_EQ(query_integer(folder.store(), "SELECT count(*) FROM handled_records WHERE kind = 'request'"), 1);
  EXPECT_FALSE(once(folder.store(), "dev-a", "job-4", now + 5));
}

TEST(HandledRecords, ClearingTheStoreForgetsThem) {
  StoreFolder folder;
  ASSERT_TRUE(once(folder.store(), "dev-a", "job-1"));
  ASSERT_TRUE(clear_local_store(folder.store()).ok());
  EXPECT_TRUE(once(folder.store(), "dev-a", "job-1"));
}

}  // namespace
}  // namespace zelto::store
