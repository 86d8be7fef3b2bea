#include "runner/src/devices/sync/bad_blob_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/log_capture.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::sync {
namespace {

constexpr std::string_view garbled = "could not open a chat blob";
constexpr std::string_view replayed = "refused a roster blob not newer than the roster held";

// 300,000 refusals of one kind must not become 300,000 lines: three of each
// kind, then one summary a minute with the count held back, after which
// each kind is shown again.
TEST(BadBlobLog, ShowsAFewOfEachKindAndSummarisesTheRestOnceAMinute) {
  testing::AppFixture f;
  testing::LogCapture log("zelto::sync=warn");
  for (int i = 0; i < 1000; ++i) warn_bad_blob(f.app(), garbled, {{"error", i}});
  warn_bad_blob(f.app(), replayed);
  EXPECT_EQ(bad_blob_count(f.app()), 1001u);
  ASSERT_EQ(log.lines().size(), 4u);
  EXPECT_TRUE(log.lines()[2].ends_with(std::string(garbled) + " error=2")) << log.lines()[2];

  // Not due yet: nothing is summarised.
  f.clock().advance(bad_blob_summary_interval - std::chrono::seconds(1));
  summarize_bad_blobs(f.app(), false);
  EXPECT_EQ(log.lines().size(), 4u);
  f.clock().advance(std::chrono::seconds(1));
  summarize_bad_blobs(f.app(), false);
  ASSERT_EQ(log.lines().size(), 5u);
  EXPECT_NE(log.lines()[4].find(std::string(bad_blobs_held_back_text) + " refused=" + std::string(garbled) +
                                " count=997"),
            std::string::npos)
      << log.lines()[4];

  // Shown again after the summary; a kind with nothing held back has no line.
  warn_bad_blob(f.app(), garbled);
  EXPECT_EQ(log.lines().size(), 6u);
  f.clock().advance(bad_blob_summary_interval);
  summarize_bad_blobs(f.app(), false);
  EXPECT_EQ(log.lines().size(), 6u);
}

}  // namespace
}  // namespace zelto::sync
