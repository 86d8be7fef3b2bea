#include "runner/src/bots/routines/routine_check_trial.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/app/routines.hpp"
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
  RoutineCheck answering(roster::CheckReport report) {
    return [this, report](app::App&, const roster::Routine&, CancellationToken) -> Task<roster::CheckReport> {
      ++runs;
      co_return report;
    };
  }
};

TEST_F(RoutineCheckTrial, GivesTheVerdictAndStamps) {
  struct Case {
    roster::CheckReport report;
    std::string expected;
  };
  const Case cases[] = {
      {{"", std::nullopt}, "\n\n" + std::string(check_empty_verdict) + "\n"},
      {{"3 new", std::nullopt}, "\n\n" + std::string(check_found_verdict) + "\n3 new"},
      {{"", "Error: boom"}, "\n\n" + std::string(check_failed_verdict) + "\nError: boom"},
  };
  for (const Case& c : cases) {
    f.clock().advance(std::chrono::seconds(1));
    const std::string got = loop.run(test_routine_check(f.app(), routine, CancellationToken(), answering(c.report)));
    EXPECT_EQ(got, c.expected);
    EXPECT_FALSE(app::routine_check_running(f.app(), "rt-1"));
    EXPECT_EQ(app::lookup_running_routine(f.app(), "rt-1"),
              static_cast<std::int64_t>(f.app().clock.wall_seconds()));
  }
}

TEST_F(RoutineCheckTrial, WaitsForAScheduledRunAndStopsOnCancel) {
  ASSERT_TRUE(app::mark_routine_started(f.app(), "rt-1"));
  CancellationToken cancel;
  auto trial = loop.start(test_routine_check(f.app(), routine, cancel, answering({"x", std::nullopt})));
  loop.run_until_idle();
  f.clock().advance(std::chrono::milliseconds(750));
  loop.run_until_idle();
  EXPECT_EQ(runs, 0);
  cancel.cancel();
  loop.run_until_idle();
  EXPECT_EQ(loop.run(trial.join()),
            "\n\n" + std::string(check_failed_verdict) + "\n" + std::string(check_stopped_text));
  EXPECT_EQ(runs, 0);
  // Nothing stamped, and the scheduled run still holds its mark.
  EXPECT_EQ(app::lookup_running_routine(f.app(), "rt-1"), std::nullopt);
  EXPECT_TRUE(app::routine_check_running(f.app(), "rt-1"));

  // Once the run ends, the next trial goes ahead within a retry.
  auto second = loop.start(test_routine_check(f.app(), routine, CancellationToken(), answering({"x", std::nullopt})));
  loop.run_until_idle();
  app::stamp_routine_run(f.app(), "rt-1");
  f.clock().advance(check_claim_retry);
  loop.run_until_idle();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(loop.run(second.join()), "\n\n" + std::string(check_found_verdict) + "\nx");
}

TEST_F(RoutineCheckTrial, ATornDownCheckStillReleasesTheMark) {
  CancellationToken never;
  RoutineCheck endless = [&](app::App&, const roster::Routine&, CancellationToken) -> Task<roster::CheckReport> {
    co_await never.cancelled();
    co_return roster::CheckReport{};
  };
  {
    testing::TestLoop short_lived;
    short_lived.start(test_routine_check(f.app(), routine, CancellationToken(), endless));
    short_lived.run_until_idle();
    EXPECT_TRUE(app::routine_check_running(f.app(), "rt-1"));
  }
  EXPECT_FALSE(app::routine_check_running(f.app(), "rt-1"));
  EXPECT_EQ(app::lookup_running_routine(f.app(), "rt-1"), start);
}

}  // namespace
}  // namespace zelto::routines
