/*
 * Checks how the wait before a stalled reply is worded.
 */
#include "agent/src/messages/reply_bounds.hpp"

#include <gtest/gtest.h>

namespace zelto::agent {
namespace {

TEST(ReplyStalledText, MinutesWhenWhole) {
  // Whole multiples of 60 are given in minutes, so 90 stays in seconds, and a count of 1 takes the
  // singular. The first row ties the constant to the wording for 300 seconds.
  const std::pair<long long, std::string_view> cases[] = {
      {300, kReplyStalledText},
      {60, "The provider sent nothing for 1 minute, so the reply was ended."},
      {90, "The provider sent nothing for 90 seconds, so the reply was ended."},
      {1, "The provider sent nothing for 1 second, so the reply was ended."},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(reply_stalled_text(std::chrono::seconds(seconds)), text) << seconds;
  }
}

}  // namespace
}  // namespace zelto::agent
