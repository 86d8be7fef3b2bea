/*
 * Drives the routine functions against an app fixture whose manual clock moves only when a test
 * advances it, so stamps can be compared exactly. Changes go through the app by routine id, and a
 * refused one returns an error and announces no event. Next run and view are computed from a
 * routine passed by value together with the app's running state, so those tests never store the
 * routine. The enabled_at stamp links the parts: enabling or rescheduling moves it, and the next
 * run counts from it.
 */
#include "runner/src/state/roster/routines.hpp"

#include <gtest/gtest.h>

#include "runner/src/state/roster/schedule_service.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::roster {
namespace {

using testing::AppFixture;

// The manual clock's first reading in seconds; expected stamps are written as offsets from it.
constexpr double start = testing::ManualClock::kWallStart.count();

// Leaves created_at and enabled_at unset, so add_routine fills them in; tests that care about
// either stamp set it themselves.
roster::Routine hourly(std::string_view id, std::string_view bot_id = "b1") {
  roster::Routine routine;
  routine.id = std::string(id);
  routine.bot_id = std::string(bot_id);
  routine.name = "Check " + std::string(id);
  routine.prompt = "Look around";
  routine.schedule = "every 1h";
  routine.is_enabled = true;
  return routine;
}

// The bot b1 has to exist before any routine is added, since add_routine refuses a routine whose
// bot is unknown.
struct RoutinesTest : ::testing::Test {
  RoutinesTest() { f.add_bot(AppFixture::sample_bot("b1")); }
  AppFixture f;
};

TEST(CanonicalScheduleText, NamesIntervalsByTheirLargestWholeUnit) {
  // A unit is used only if it divides the interval without rest: 5400 seconds is 1.5 hours and
  // stays "every 90m", while 86400 becomes "every 1d" and not "every 24h". Cron text passes
  // through as it is.
  const std::pair<Schedule, std::string> cases[] = {
      {{5400, ""}, "every 90m"}, {{7200, ""}, "every 2h"},   {{86400, ""}, "every 1d"},
      {{300, ""}, "every 5m"},   {{172800, ""}, "every 2d"}, {{std::nullopt, "0 9 * * 1"}, "0 9 * * 1"},
  };
  for (const auto& [schedule, text] : cases) EXPECT_EQ(canonical_schedule_text(schedule), text);
}

TEST_F(RoutinesTest, AddRoutineChecksItsBotAndId) {
  roster::Routine routine = hourly("");
  routine.bot_id = "nobody";
  EXPECT_EQ(add_routine(f.app(), routine).error().message(), "Unknown bot");
  auto added = add_routine(f.app(), hourly(""));
  ASSERT_TRUE(added.ok());
  EXPECT_TRUE(added->id.starts_with("rt-"));
  // The prefix "rt-" is 3 characters, which leaves 8 for the generated part.
  EXPECT_EQ(added->id.size(), 11u);
  EXPECT_EQ(added->created_at, start);
  EXPECT_EQ(added->enabled_at, start);
  EXPECT_EQ(add_routine(f.app(), *added).error().message(), "Routine id already exists");
  // Three adds, one event: the two refused ones announce nothing.
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"roster.changed"});
}

TEST_F(RoutinesTest, EveryUpdateMemberRefusesAnUnknownRoutine) {
  app::App& app = f.app();
  // Wrapping the calls in one signature lets a single loop check them. delete_routine stands apart
  // below because its result does not fit this type.
  const std::function<Result<roster::Routine>()> members[] = {
      [&] { return set_routine_enabled(app, "rt-x", true, {}); }, [&] { return pause_routine_away(app, "rt-x"); },
      [&] { return apply_routine_edit(app, "rt-x", {}); },    [&] { return set_routine_last_run(app, "rt-x"); },
      [&] { return set_routine_outcome(app, "rt-x", "sent"); },
  };
  for (const auto& member : members) EXPECT_EQ(member().error().message(), "Unknown routine");
  EXPECT_EQ(delete_routine(app, "rt-x").error().message(), "Unknown routine");
  EXPECT_TRUE(f.take_event_names().empty());
}

TEST_F(RoutinesTest, EnablingAndEditingMoveEnabledAt) {
  roster::Routine routine = hourly("rt-1");
  routine.is_enabled = false;
  // An old stamp, so the test can tell that enabling replaces it and does not merely fill a gap.
  routine.enabled_at = 5;
  routine.paused_reason = "away";
  ASSERT_TRUE(add_routine(f.app(), routine).ok());
  f.clock().advance(std::chrono::seconds(100));
  auto enabled = set_routine_enabled(f.app(), "rt-1", true, {});
  EXPECT_EQ(enabled->enabled_at, start + 100);
  EXPECT_EQ(enabled->paused_reason, std::nullopt);
  f.clock().advance(std::chrono::seconds(100));
  // The clock now stands at start + 200, but the routine was already enabled, so its stamp stays
  // at start + 100. Moving it here would push the next run back each time someone enables it
  // again.
  EXPECT_EQ(set_routine_enabled(f.app(), "rt-1", true, {})->enabled_at, start + 100);
  RoutineEdit edit;
  edit.schedule = Schedule{5400, ""};
  auto edited = apply_routine_edit(f.app(), "rt-1", edit);
  EXPECT_EQ(edited->schedule, "every 90m");
  // A new schedule restarts the count from the moment of the edit.
  EXPECT_EQ(edited->enabled_at, start + 200);
  auto paused = pause_routine_away(f.app(), "rt-1");
  EXPECT_FALSE(paused->is_enabled);
  EXPECT_EQ(paused->paused_reason, "away");
}

TEST_F(RoutinesTest, RoutinesForBotSortStablyByCreation) {
  f.add_bot(AppFixture::sample_bot("b2"));
  // rt-a and rt-b share the stamp 10 and must keep the order they were added in, while rt-c was
  // added first but created last. The given stamps have to survive add_routine for this order to
  // come out.
  const std::tuple<const char*, const char*, double> rows[] = {
      {"rt-c", "b1", 30}, {"rt-a", "b1", 10}, {"rt-x", "b2", 5}, {"rt-b", "b1", 10}};
  for (const auto& [id, bot, created] : rows) {
    roster::Routine routine = hourly(id, bot);
    routine.created_at = created;
    ASSERT_TRUE(add_routine(f.app(), routine).ok());
  }
  std::vector<std::string> ids;
  for (const auto& routine : routines_for_bot(f.app(), "b1")) ids.push_back(routine.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"rt-a", "rt-b", "rt-c"}));
}

TEST_F(RoutinesTest, NextRunCountsFromTheRightBase) {
  const std::int64_t now = static_cast<std::int64_t>(start);
  struct Case {
    const char* name;
    std::function<void(roster::Routine&)> setup;
    std::optional<std::int64_t> running_since;
    std::optional<std::int64_t> next;
  };
  // The base is the later of enabled_at and last_run_at, or the running stamp if there is one,
  // plus 3600: a run at start + 600 gives now + 4200, a running stamp of now + 1800 gives now +
  // 5400. With a check, enabled_at = start - 7300 would give a time 3700 seconds ago, so the next
  // run is one interval from now; start - 600 still lies ahead at now + 3000.
  const Case cases[] = {
      {"enabled now", [](roster::Routine&) {}, {}, now + 3600},
      {"ran later than enabled", [&](roster::Routine& r) { r.last_run_at = start + 600; }, {}, now + 4200},
      {"running stamp", [](roster::Routine&) {}, now + 1800, now + 5400},
      {"disabled", [](roster::Routine& r) { r.is_enabled = false; }, {}, std::nullopt},
      {"unparsable", [](roster::Routine& r) { r.schedule = "sometimes"; }, {}, std::nullopt},
      {"check past due", [&](roster::Routine& r) {
         r.check = "return true";
         r.enabled_at = start - 7300;
       }, {}, now + 3600},
      {"check not yet due", [&](roster::Routine& r) {
         r.check = "return true";
         r.enabled_at = start - 600;
       }, {}, now + 3000},
  };
  for (const auto& c : cases) {
    roster::Routine routine = hourly("rt-1");
    routine.enabled_at = start;
    c.setup(routine);
    // The fixture is shared by all cases, so the mark of an earlier case has to go before the next
    // one is computed.
    f.app().roster.routine_runs.with_lock([&](auto& runs) {
      runs.clear();
      if (c.running_since) runs["rt-1"] = roster::RoutineRunMark{c.running_since, false};
    });
    EXPECT_EQ(routine_next_run(f.app(), routine), c.next) << c.name;
  }
}

TEST_F(RoutinesTest, TheViewAddsScheduleTextNextRunAndRunningFlag) {
  roster::Routine routine = hourly("rt-1");
  routine.enabled_at = start;
  // Text that does not parse is shown as written and has no next run, so the view stays usable for
  // such a routine.
  routine.schedule = "now and then";
  json::Value view = routine_view(f.app(), routine);
  EXPECT_EQ(view.as_object().find("schedule_text")->as_string(), "now and then");
  EXPECT_TRUE(view.as_object().find("next_run_at")->is_null());
  EXPECT_FALSE(view.as_object().find("is_running")->as_bool());
  routine.schedule = "every 2h";
  // The running flag follows from a turn in the running jobs that names this routine's id; the
  // routine itself is not changed.
  f.app().jobs.running_turns.with_lock([](auto& turns) { turns["job-1"] = jobs::RunningTurn{"c1", "b1", "rt-1", {}, {}, {}}; });
  view = routine_view(f.app(), routine);
  EXPECT_EQ(view.as_object().find("schedule_text")->as_string(), "Every 2 hours");
  EXPECT_EQ(view.as_object().find("next_run_at")->as_i64(), static_cast<std::int64_t>(start) + 7200);
  EXPECT_TRUE(view.as_object().find("is_running")->as_bool());
}

}  // namespace
}  // namespace zelto::roster
