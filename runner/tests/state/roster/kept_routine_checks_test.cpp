/*
 * Checks how a list of incoming routines takes over the checks held in the current list. A check
 * is carried across by routine id when the incoming routine has none of its own and its bot runs
 * on the named Runner. The call changes the incoming vector in place and returns whether it
 * carried anything over, so the tests look at both the result and the vector.
 */
#include "runner/src/state/roster/kept_routine_checks.hpp"

#include <gtest/gtest.h>

#include "runner/tests/support/app_fixture.hpp"

namespace zelto::roster {
namespace {

using testing::AppFixture;

roster::Routine routine(std::string id, std::string bot_id, std::optional<std::string> check) {
  roster::Routine r;
  r.id = std::move(id);
  r.bot_id = std::move(bot_id);
  r.check = std::move(check);
  return r;
}

roster::Bot bot_on(std::string id, std::string runner) {
  roster::Bot bot = AppFixture::sample_bot(id);
  bot.runner_id = std::move(runner);
  return bot;
}

TEST(KeepLocalRoutineChecks, KeepsOnlyChecksOfThisRunnersBots) {
  const std::vector<roster::Routine> current = {routine("r-here", "b-here", "ls"),
                                                routine("r-there", "b-there", "pwd"),
                                                routine("r-own", "b-here", "old"),
                                                routine("r-none", "b-here", std::nullopt)};
  // The order differs from the current list on purpose of matching by id: pairing by position
  // would offer r-here the check "pwd" of r-there instead of its own "ls".
  std::vector<roster::Routine> incoming = {routine("r-there", "b-there", std::nullopt),
                                           routine("r-here", "b-here", std::nullopt),
                                           routine("r-own", "b-here", "new"),
                                           routine("r-none", "b-here", std::nullopt),
                                           routine("r-new", "b-here", std::nullopt)};
  const std::vector<roster::Bot> bots = {bot_on("b-there", "dev-other"), bot_on("b-here", "dev-me")};
  EXPECT_TRUE(keep_local_routine_checks(current, incoming, bots, "dev-me"));
  EXPECT_EQ(incoming[0].check, std::nullopt) << "another Runner's routine arrives as sent";
  EXPECT_EQ(incoming[1].check, "ls");
  EXPECT_EQ(incoming[2].check, "new") << "a check that comes with the routine wins";
  EXPECT_EQ(incoming[3].check, std::nullopt);
  EXPECT_EQ(incoming[4].check, std::nullopt);

  // Nothing to keep: no bots, no current routines, or only other Runners.
  std::vector<roster::Routine> again = {routine("r-here", "b-here", std::nullopt)};
  // One vector serves all three calls, because a call that returns false must leave it untouched;
  // the last expectation would catch a check slipped in by any of them.
  EXPECT_FALSE(keep_local_routine_checks(current, again, {}, "dev-me"));
  EXPECT_FALSE(keep_local_routine_checks({}, again, bots, "dev-me"));
  EXPECT_FALSE(keep_local_routine_checks(current, again, bots, "dev-other"));
  EXPECT_EQ(again[0].check, std::nullopt);
}

}  // namespace
}  // namespace zelto::roster
