/*
 * Checks the two kinds of custom message, steering and compaction, from the values they are built
 * from to the data they carry. Compaction data is also read back, and the exact error text is
 * checked when a field is missing or has the wrong type.
 */
#include "agent/src/messages/custom_kinds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/manual_clock.hpp"

namespace zelto::agent {
namespace {

// Seconds are scaled by 1000 and truncated, so 0.0009 s is 0.9 ms and gives 0. NaN and negatives
// give 0, and too large values give the maximum; casting such doubles straight to an integer is
// undefined in C++. 9.2e15 s is 9.2e18 ms, just below the maximum of about 9.22e18, so it is
// converted and not saturated.
TEST(CustomKinds, SteeringTimestampIsSaturatedMilliseconds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    TimestampMs ms;
  } cases[] = {
      {1700000000.1234567, 1700000000123},
      {1.5, 1500},
      {0.0009, 0},
      {0.0, 0},
      {-0.0, 0},
      {-1.5, 0},
      {nan, 0},
      {-infinity, 0},
      {infinity, std::numeric_limits<TimestampMs>::max()},
      {1e300, std::numeric_limits<TimestampMs>::max()},
      {9.2e15, 9200000000000000000},
  };
  for (const Case& c : cases) EXPECT_EQ(steering_timestamp_ms(c.seconds), c.ms) << c.seconds;
}

TEST(CustomKinds, SteeringMessageCarriesTheChatMessage) {
  const json::Value chat_message = json::Object{{"id", "m1"}, {"created_at", 1.5}};
  const CustomMessage message = steering_message(chat_message, 1.5);
  EXPECT_EQ(message.kind, "zelto_steering");
  // The chat message is kept whole, with its own created_at still in seconds, while the stamp is
  // in milliseconds.
  EXPECT_EQ(message.data.get(), chat_message);
  EXPECT_EQ(message.timestamp, 1500);
}

TEST(CustomKinds, CompactionDataIsSummaryAndTokenCount) {
  testing::ManualClock clock;
  clock.advance(std::chrono::milliseconds(1500));
  const CustomMessage message = compaction_message({"The user asked for X.", 123456}, clock);
  EXPECT_EQ(message.kind, "compaction");
  EXPECT_EQ(message.timestamp, 1700000001500);
  EXPECT_EQ(json::write_compact(message.data), R"({"summary":"The user asked for X.","tokens_before":123456})");
  const Result<CompactionData> back = read_compaction_data(message.data);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, (CompactionData{"The user asked for X.", 123456}));

  // A negative integer is an invalid value, since its type fits but its range does not, while 2.0
  // is an invalid type although it is whole.
  struct Case {
    const char* data;
    const char* error;
  } cases[] = {
      {"null", "invalid type: null, expected struct CompactionData"},
      {R"({"summary":"s"})", "missing field `tokens_before`"},
      {R"({"summary":1,"tokens_before":2})", "invalid type: integer `1`, expected a string"},
      {R"({"summary":"s","tokens_before":-2})", "invalid value: integer `-2`, expected u64"},
      {R"({"summary":"s","tokens_before":2.0})", "invalid type: floating point `2.0`, expected u64"},
  };
  for (const Case& c : cases) {
    // The parse result is dereferenced unchecked, so each row has to be valid JSON even where it
    // is invalid compaction data.
    const Result<CompactionData> read = read_compaction_data(*json::parse(c.data));
    ASSERT_FALSE(read.ok()) << c.data;
    EXPECT_EQ(read.error().message(), c.error) << c.data;
  }
}

}  // namespace
}  // namespace zelto::agent
