// Token counts from a provider: only integers from 0 to 2^53 count, so
// negative or huge figures cannot wrap a total or make an endless cost.
#include "agent/src/providers/json_members.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/src/providers/anthropic/anthropic_stream.hpp"
#include "base/src/json/parse.hpp"
#include "base/tests/support/log_capture.hpp"

namespace zelto::agent {
namespace {

// Counts lines that hold both the WARN level and the out-of-range text, so other log output does
// not disturb the tests.
std::size_t out_of_range_warnings(const testing::LogCapture& logs) {
  std::size_t count = 0;
  for (const std::string& line : logs.lines()) {
    if (line.find("WARN") != std::string::npos && line.find(kTokenCountOutOfRangeText) != std::string::npos) ++count;
  }
  return count;
}

TEST(TokenCounts, OnlyIntegersFromZeroTo2Pow53Count) {
  struct Case {
    std::string json;
    std::optional<std::uint64_t> count;
    bool warned;
  };
  // 9007199254740992 is 2^53 and still counts; one more does not. Integers outside the range give
  // no count and one warning. A fraction, a string, a missing member or a value that is no object
  // gives no count silently.
  const Case cases[] = {
      {R"({"n":0})", 0, false},
      {R"({"n":12})", 12, false},
      {R"({"n":9007199254740992})", kMaxTokenCount, false},
      {R"({"n":9007199254740993})", std::nullopt, true},
      {R"({"n":18446744073709551615})", std::nullopt, true},
      {R"({"n":-1})", std::nullopt, true},
      {R"({"n":-9223372036854775808})", std::nullopt, true},
      {R"({"n":2.5})", std::nullopt, false},
      {R"({"n":"12"})", std::nullopt, false},
      {R"({"m":12})", std::nullopt, false},
      {R"([12])", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A new capture for each case keeps warnings of earlier rows out of the count.
    testing::LogCapture logs;
    EXPECT_EQ(count_member(*json::parse(c.json), "n"), c.count);
    EXPECT_EQ(out_of_range_warnings(logs), c.warned ? 1U : 0U);
  }
}

TEST(TokenCounts, HugeFiguresLeaveTheUsageAsItWas) {
  testing::LogCapture logs;
  Usage usage;
  update_usage(usage, *json::parse(R"({"input_tokens":10,"output_tokens":2})"));
  // Four figures are out of range here: input, output, cache read and thinking. Each is skipped
  // with its own warning, so the earlier 10 and 2 stay and the total remains 12.
  update_usage(usage, *json::parse(R"({"input_tokens":18446744073709551615,"output_tokens":-5,)"
                                   R"("cache_read_input_tokens":9223372036854775807,)"
                                   R"("output_tokens_details":{"thinking_tokens":18446744073709551615}})"));
  EXPECT_EQ(usage.input, 10U);
  EXPECT_EQ(usage.output, 2U);
  EXPECT_EQ(usage.cache_read, 0U);
  EXPECT_EQ(usage.total_tokens, 12U);
  EXPECT_FALSE(usage.reasoning_tokens);
  EXPECT_EQ(out_of_range_warnings(logs), 4U);
}

}  // namespace
}  // namespace zelto::agent
