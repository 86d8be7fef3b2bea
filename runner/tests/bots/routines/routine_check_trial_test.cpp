#include "runner/src/bots/routines/routine_check_trial.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::routines {
namespace {

using testing::AppFixture;

constexpr std::int64_t start = testing::ManualClock::kWallStart.count();

struct RoutineCheckTrial : ::testing::Test {
  AppFixture f;
  testing::TestLoop loop;
  roster::Routine routine;
  int runs = 0;

  RoutineCheckTrial() {
    routine.id = "rt-1";
    routine.bot_id = "b1";
    routine.check = "return 1";
  }
  // The lambda is a coroutine, so `this` and `answer` are read from the closure, not from the
  // coroutine's frame. The closure has to live until the task is done.
  RoutineCheck answering(CheckAnswer answer) {
    return [this, answer](app::App&, const roster::Routine&, CancellationToken) -> Task<CheckAnswer> {
      ++runs;
      co_return answer;
    };
  }
};

// The verdict comes from the report; the script's whole output follows it,
// not the cut report.
TEST_F(RoutineCheckTrial, GivesTheVerdictThenTheRunsTextAndStamps) {
  struct Case {
    CheckAnswer answer;
    std::string expected;
  };
  // Its report carries 4000 characters and an ellipsis, the answer's text all 5000. Expecting the
  // 5000 shows which of the two is printed.
  const std::string long_error(5000, 'e');
  const Case cases[] = {
      {{"", {"", std::nullopt}}, "\n\n" + std::string(check_empty_verdict) + "\n"},
      {{"looked\nnothing new", {"", std::nullopt}},
       "\n\n" + std::string(check_empty_verdict) + "\nlooked\nnothing new"},
      {{"inbox: 3\n3 new", {"3 new", std::nullopt}}, "\n\n" + std::string(check_found_verdict) + "\ninbox: 3\n3 new"},
      {{"started\nError: boom", {"", "Error: boom"}},
       "\n\n" + std::string(check_failed_verdict) + "\nstarted\nError: boom"},
      {{long_error, {"", long_error.substr(0, 4000) + "…"}},
       "\n\n" + std::string(check_failed_verdict) + "\n" + long_error},
  };
  for (const Case& c : cases) {
    // Each case gets its own second, so a stamp left by the case before cannot pass for this
    // one's.
    f.clock().advance(std::chrono::seconds(1));
    const std::string got = loop.run(test_routine_check(f.app(), routine, CancellationToken(), answering(c.answer)));
    EXPECT_EQ(got, c.expected);
    EXPECT_FALSE(roster::routine_check_running(f.app(), "rt-1"));
    EXPECT_EQ(roster::lookup_running_routine(f.app(), "rt-1"),
              static_cast<std::int64_t>(f.app().clock.wall_seconds()));
  }
}

TEST_F(RoutineCheckTrial, WaitsForAScheduledRunAndStopsOnCancel) {
  ASSERT_TRUE(roster::mark_routine_started(f.app(), "rt-1"));
  CancellationToken cancel;
  auto trial = loop.start(test_routine_check(f.app(), routine, cancel, answering({"x", {"x", std::nullopt}})));
  loop.run_until_idle();
  // Time passes but the mark is still held, so the trial goes on waiting and `runs` stays 0.
  f.clock().advance(std::chrono::milliseconds(750));
  loop.run_until_idle();
  EXPECT_EQ(runs, 0);
  cancel.cancel();
  loop.run_until_idle();
  EXPECT_EQ(loop.run(trial.join()),
            "\n\n" + std::string(check_failed_verdict) + "\n" + std::string(check_stopped_text));
  EXPECT_EQ(runs, 0);
  // Nothing stamped, and the scheduled run still holds its mark.
  EXPECT_EQ(roster::lookup_running_routine(f.app(), "rt-1"), std::nullopt);
  EXPECT_TRUE(roster::routine_check_running(f.app(), "rt-1"));

  // Once the run ends, the next trial goes ahead within a retry.
  auto second =
      loop.start(test_routine_check(f.app(), routine, CancellationToken(), answering({"x", {"x", std::nullopt}})));
  loop.run_until_idle();
  // Stamping ends the scheduled run and frees the mark; the waiting trial sees that at its next
  // retry.
  roster::stamp_routine_run(f.app(), "rt-1");
  f.clock().advance(check_claim_retry);
  loop.run_until_idle();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(loop.run(second.join()), "\n\n" + std::string(check_found_verdict) + "\nx");
}

TEST_F(RoutineCheckTrial, ATornDownCheckStillReleasesTheMark) {
  CancellationToken never;
  RoutineCheck endless = [&](app::App&, const roster::Routine&, CancellationToken) -> Task<CheckAnswer> {
    co_await never.cancelled();
    co_return CheckAnswer{};
  };
  {
    // This loop ends while the check is still suspended, so nothing after its co_await runs. Only
    // unwinding the task can free the mark and leave the stamp.
    testing::TestLoop short_lived;
    short_lived.start(test_routine_check(f.app(), routine, CancellationToken(), endless));
    short_lived.run_until_idle();
    EXPECT_TRUE(roster::routine_check_running(f.app(), "rt-1"));
  }
  EXPECT_FALSE(roster::routine_check_running(f.app(), "rt-1"));
  EXPECT_EQ(roster::lookup_running_routine(f.app(), "rt-1"), start);
}

}  // namespace
}  // namespace zelto::routines
