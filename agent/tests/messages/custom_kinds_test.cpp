#include "agent/src/messages/custom_kinds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/src/json/parse.hpp"
#include "agent/src/json/write.hpp"

namespace zelto::agent {
namespace {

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
  EXPECT_EQ(message.data.get(), chat_message);
  EXPECT_EQ(message.timestamp, 1500);
}

TEST(CustomKinds, CompactionDataIsSummaryAndTokenCount) {
  const CustomMessage message = compaction_message({"The user asked for X.", 123456});
  EXPECT_EQ(message.kind, "compaction");
  EXPECT_GT(message.timestamp, 0);
  EXPECT_EQ(json::write_compact(message.data), R"({"summary":"The user asked for X.","tokens_before":123456})");
  EXPECT_EQ(read_compaction_data(message.data), (CompactionData{"The user asked for X.", 123456}));

  for (const char* bad : {"null", R"({"summary":"s"})", R"({"summary":1,"tokens_before":2})",
                          R"({"summary":"s","tokens_before":-2})", R"({"summary":"s","tokens_before":2.0})"}) {
    EXPECT_FALSE(read_compaction_data(*json::parse(bad)).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zelto::agent
