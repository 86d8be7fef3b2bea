/*
 * Judges random output by its properties, since no exact value can be expected. Byte strings and
 * arrays are checked for length and for differing between draws, random_unit for its range and
 * spread, and random_uuid for its text layout. The statistical bounds are so wide that a sound
 * generator practically cannot fail them by chance.
 */
#include "base/src/base/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "base/src/base/uuid.hpp"

namespace zelto {
namespace {

// Two honest draws of 16 bytes match with a chance of 1 in 2^128, so equality here means a
// repeated or constant source. A length of 0 must give an empty result.
TEST(Random, BytesHaveTheAskedLengthAndDiffer) {
  EXPECT_TRUE(random_bytes(0).empty());
  const auto a = random_bytes(32);
  const auto b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_NE(random_array<16>(), random_array<16>());
}

TEST(Random, UnitIsInTheHalfOpenInterval) {
  // Covers several refills of the per-thread buffer; with 4000 draws the
  // mean of a uniform variable lies within 0.5 ± 0.05 far beyond any chance.
  double sum = 0;
  // The extremes start at the opposite ends, so the first draw replaces both.
  double low = 1, high = 0;
  for (int i = 0; i < 4000; ++i) {
    const double x = random_unit();
    // The lower bound is allowed and the upper is not: a result of exactly 1.0 stops the test at
    // once.
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    sum += x;
    low = std::min(low, x);
    high = std::max(high, x);
  }
  // One uniform draw has a variance of 1/12, so the mean of 4000 has a standard deviation of about
  // 0.0046, and 0.05 is more than ten of those.
  EXPECT_NEAR(sum / 4000, 0.5, 0.05);
  // The chance that none of 4000 draws falls below 0.01 is 0.99^4000, about 10^-18; the same holds
  // for the top end. This catches a generator that is centred on 0.5 but too narrow.
  EXPECT_LT(low, 0.01);
  EXPECT_GT(high, 0.99);
}

// Per-thread state that started alike in each thread would give both the same first number. Each
// thread writes only its own variable, and both are joined before the comparison, so the reads
// cannot race with the writes.
TEST(Random, ThreadsDrawDifferentNumbers) {
  double first = 0, second = 0;
  std::thread a([&] { first = random_unit(); });
  std::thread b([&] { second = random_unit(); });
  a.join();
  b.join();
  EXPECT_NE(first, second);
}

TEST(Uuid, VersionFourInLowerCaseHyphenatedText) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = random_uuid();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t j = 0; j < id.size(); ++j) {
      // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23 and
      // makes 36 characters.
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(id[j], '-') << id;
      } else {
        EXPECT_TRUE((id[j] >= '0' && id[j] <= '9') || (id[j] >= 'a' && id[j] <= 'f')) << id;
      }
    }
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth, whose top
    // two bits are the variant 10, so that digit can only be 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a repeated id would leave fewer than 200 entries.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace zelto
