// The start-up steps run in their order, and a failing one ends nothing.
#include <gtest/gtest.h>

#include "runner/src/serve/startup_steps.hpp"

#include "agent/tests/support/tool_test_support.hpp"
#include "runner/src/state/store/sent_jobs.hpp"
#include "runner/tests/support/command_run_fixture.hpp"

namespace zelto::serve {
namespace {

// Stands in for the real steps and notes the order of the calls. With fail_all set, each step that
// returns a Status fails; close_stale_command_runs returns nothing and so has no failure to
// report.
class RecordingSteps final : public StartupSteps {
 public:
  std::vector<std::string> calls;
  bool fail_all = false;

  // The name is noted before the failure, so a failed step still shows in the list.
  Status step(std::string name) {
    calls.push_back(std::move(name));
    if (fail_all) return fail("broken");
    return ok_status();
  }
  Status restore_sent_jobs() override { return step("restore_sent_jobs"); }
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  void close_stale_command_runs() override { calls.push_back("close_stale_command_runs"); }
#pragma GCC diagnostic pop
  Status refresh_manifest() override { return step("manifest"); }
  Status start_mcp_servers() override { return step("mcp"); }
  Status start_catalog() override { return step("catalog"); }
  Status start_marketplace() override { return step("marketplace"); }
  Status warm_login_shell() override { return step("login_shell"); }
  Status start_sync_supervisor() override { return step("sync"); }
  Status start_routine_ticker() override { return step("routines"); }
};

TEST(StartupSteps, RunInOrderWithTheWatcherOnlyWhenAsked) {
  for (bool failing : {false, true}) {
    RecordingSteps steps;
    steps.fail_all = failing;
    run_startup_steps(steps, [&] { steps.calls.push_back("parent_watcher"); });
    // Both passes expect the same list, so a failure neither stops nor reorders what follows. The
    // watcher has its place after the marketplace and before the login shell.
    EXPECT_EQ(steps.calls, (std::vector<std::string>{"restore_sent_jobs", "close_stale_command_runs", "manifest",
                                                     "mcp", "catalog", "marketplace", "parent_watcher",
                                                     "login_shell", "sync", "routines"}));
  }
  RecordingSteps steps;
  // An empty function means no watcher and must be skipped, not called. Nine of the ten calls
  // remain.
  run_startup_steps(steps, {});
  EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "parent_watcher"), 0);
  EXPECT_EQ(steps.calls.size(), 9u);
}

TEST(StartupSteps, ServeClosesStaleCommandCardsBesideItsOtherWork) {
  testing::CommandRunFixture f;
  f.put_card("open");
  std::unique_ptr<StartupSteps> steps = serve_startup_steps(f.fixture.shared_app(), f.loop.executor());
  steps->close_stale_command_runs();
  EXPECT_EQ(f.card("open").run->state, "running");  // started, not awaited
  // The card changes only while the loop is pumped, so the check before this line still finds it
  // running.
  testing::pump_until(f.loop, [&] { return f.card("open").run->state == "stopped"; });
  EXPECT_EQ(f.card("open").run->outcome, "Stopped when Zelto quit");
}

TEST(StartupSteps, ServeWaitsAgainForTheResultsOfJobsSentBeforeTheLastQuit) {
  testing::CommandRunFixture f;
  const double now = f.app().clock.wall_seconds();
  // The row goes straight into the store, ten seconds in the past, as a job recorded by an earlier
  // process would be.
  ASSERT_TRUE(store::record_sent_job(f.app().store, {"job-sent", "c1", "b1", std::nullopt, "dev-r", now - 10}).ok());
  std::unique_ptr<StartupSteps> steps = serve_startup_steps(f.fixture.shared_app(), f.loop.executor());
  ASSERT_TRUE(steps->restore_sent_jobs().ok());
  // Restoring returns before the job is necessarily listed, so the loop is pumped until its
  // running turn appears. Its runner id must then be the one from the stored row.
  testing::pump_until(f.loop, [&] { return f.app().jobs.running_turns.copy().contains("job-sent"); });
  EXPECT_EQ(f.app().jobs.running_turns.copy().at("job-sent").runner_id, "dev-r");
}

}  // namespace
}  // namespace zelto::serve
