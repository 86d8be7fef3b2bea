#include "runner/src/bots/turn/reply_stall.hpp"

#include <gtest/gtest.h>

#include "runner/tests/support/app_fixture.hpp"

namespace zelto::turn {
namespace {

// Only a whole number of seconds that shortens the limit is taken: the
// variable can never make a silent provider hold a turn longer.
TEST(TurnReplyStallLimit, OnlyAShorterWholeNumberOfSecondsIsTaken) {
  testing::AppFixture f;
  const std::pair<std::optional<std::string>, long long> cases[] = {
      {std::nullopt, 300}, {"2", 2},   {"300", 300}, {"301", 300}, {"0", 300},  {"-5", 300},
      {"2s", 300},         {" 2", 300}, {"", 300},   {"1.5", 300}, {"99999999999999999999", 300},
  };
  for (const auto& [value, seconds] : cases) {
    f.set_variable("ZELTO_REPLY_STALL_SECONDS", value);
    EXPECT_EQ(turn_reply_stall_limit(f.app()).count(), seconds) << value.value_or("unset");
  }
}

}  // namespace
}  // namespace zelto::turn
