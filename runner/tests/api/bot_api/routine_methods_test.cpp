/*
 * Drives the routine calls of the bot API by method name and JSON parameters, then checks the
 * answer text, the stored roster and the announced events. A call goes through BotApiFixture into
 * the method, from there to recorded routine services, and on to the roster; the recorder notes
 * attempts, refused ones included, so a test can tell a parameter refusal from a service refusal.
 * Time comes from a clock that the tests move by hand, which makes next_run_at exact. Events pile
 * up until they are taken, so a test drains them before the step whose events it compares.
 */
#include "runner/src/api/bot_api/routine_methods.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/bots/routines/routine_operations.hpp"
#include "runner/src/bots/routines/routine_ticker.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/jobs/running_turn.hpp"
#include "runner/src/state/roster/schedule_service.hpp"
#include "runner/tests/support/bot_api_fakes.hpp"

namespace zelto::bot_api {
namespace {

using testing::AppFixture;
using testing::BotApiFixture;
using testing::member_json;

// Starts a test with one bot, b1, hosted on the fixture's own device, and with no events waiting.
struct RoutineMethods : ::testing::Test {
  BotApiFixture f;

  void SetUp() override {
    roster::Bot bot = AppFixture::sample_bot("b1", "Ann");
    bot.runner_id = f.device_id;
    f.app_fixture.add_bot(bot);
    // Drops what the setup queued, so that a later comparison of event names sees just the test's
    // own calls.
    f.app_fixture.take_events();
  }
  // A routine made through routines.create; its id.
  std::string make(std::string_view name, std::string_view extra = "") {
    // Both arguments are pasted into the JSON unescaped. The extra text goes after the last
    // member, so it must bring its own leading comma, as in ,"enabled":false.
    const json::Value answer = f.result(
        "routines.create", R"({"bot_id":"b1","name":")" + std::string(name) + R"(","schedule":"every 2h","prompt":"Go.")" +
                               std::string(extra) + "}");
    return answer.find("routine")->find("id")->as_string();
  }
  // Returns a copy, so a snapshot taken before a call can be compared afterwards. The id must
  // exist; a check that a routine is gone has to use find_routine itself.
  roster::Routine stored(std::string_view id) { return *roster::find_routine(f.app(), id); }
};

// Parameter checks come before the services. The first rows lack a prompt as well, yet the answer
// names bot_id, name or schedule and nothing is recorded, so the prompt is judged last, by the
// services.
TEST_F(RoutineMethods, CreateReadsItsParamsInOrder) {
  struct Case {
    std::string params;
    std::string error;  // empty: created
    bool asked = true;  // the params reached the routine services
    // Expected is_enabled after a create. Only the JSON value false switches it off here: the text
    // "false" and null both leave the default, on.
    bool enabled = true;
  };
  const std::string no_prompt = "Say what the routine should do on each run.";
  const std::vector<Case> cases = {
      {R"({"name":"A","schedule":"every 2h"})", "missing bot_id", false},
      {R"({"bot_id":"b1","schedule":"every 2h"})", "missing name", false},
      {R"({"bot_id":"b1","name":"","schedule":"every 2h"})", "missing name", false},
      {R"({"bot_id":"b1","name":"A"})", "missing schedule", false},
      // A missing or non-text prompt reaches the services as "".
      {R"({"bot_id":"b1","name":"A","schedule":"every 2h"})", no_prompt},
      {R"({"bot_id":"b1","name":"A","schedule":"every 2h","prompt":5})", no_prompt},
      {R"({"bot_id":"b1","name":"B","schedule":"every 2h","prompt":"Go.","enabled":"false"})", "", true, true},
      {R"({"bot_id":"b1","name":"C","schedule":"every 2h","prompt":"Go.","enabled":null})", "", true, true},
      {R"({"bot_id":"b1","name":"D","schedule":"every 2h","prompt":"Go.","enabled":false})", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const std::size_t calls = f.routines->created.size();
    const std::string got = f.call("routines.create", c.params);
    EXPECT_EQ(f.routines->created.size(), calls + (c.asked ? 1 : 0));
    if (!c.error.empty()) {
      EXPECT_EQ(got, "error: " + c.error);
      continue;
    }
    const json::Value answer = *json::parse(got);
    const roster::Routine made = stored(answer.find("routine")->find("id")->as_string());
    EXPECT_EQ(made.is_enabled, c.enabled);
    EXPECT_EQ(made.prompt, "Go.");
  }
  EXPECT_EQ(roster::routines_for_bot(f.app(), "b1").size(), 3u);
}

TEST_F(RoutineMethods, CreateAnswersTheViewAndPassesFailuresThrough) {
  // The view shows the normalized schedule: 120 minutes come back as every 2h, and the next run is
  // 2 * 3600 = 7200 seconds after now.
  const json::Value answer =
      f.result("routines.create", R"({"bot_id":"b1","name":"Digest","schedule":"every 120m","prompt":"Sum up."})");
  const json::Value& view = *answer.find("routine");
  EXPECT_EQ(answer.as_object().size(), 1u);
  EXPECT_EQ(member_json(view, "name"), R"("Digest")");
  EXPECT_EQ(member_json(view, "schedule"), R"("every 2h")");
  EXPECT_EQ(member_json(view, "is_enabled"), "true");
  EXPECT_EQ(member_json(view, "is_running"), "false");
  EXPECT_EQ(member_json(view, "schedule_text"), R"("Every 2 hours")");
  // next_run_at is a whole number in the answer, so the clock's fraction is cut off here, while
  // created_at below keeps the clock's value as it is.
  const auto now = static_cast<std::int64_t>(f.app().clock.wall_seconds());
  EXPECT_EQ(member_json(view, "next_run_at"), std::to_string(now + 7200));
  EXPECT_EQ(stored(view.find("id")->as_string()).created_at, f.app().clock.wall_seconds());
  EXPECT_EQ(f.app_fixture.take_event_names(), std::vector<std::string>{"roster.changed"});

  // Each refusal leaves the roster as it was and announces nothing.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"bot_id":"b1","name":"digest","schedule":"every 2h","prompt":"x"})",
       R"(A routine named "digest" already exists. Pick another name or edit that one.)"},
      {R"({"bot_id":"nobody","name":"N","schedule":"every 2h","prompt":"x"})", "Unknown bot"},
      {R"({"bot_id":"b1","name":"N","schedule":"every 4m","prompt":"x"})",
       "That runs too often. A routine runs at most every five minutes."},
  };
  for (const auto& [params, error] : refusals) {
    SCOPED_TRACE(params);
    EXPECT_EQ(f.call("routines.create", params), "error: " + error);
  }
  EXPECT_EQ(roster::routines_for_bot(f.app(), "b1").size(), 1u);
  EXPECT_TRUE(f.app_fixture.take_events().empty());
  const json::Value off =
      f.result("routines.create", R"({"bot_id":"b1","name":"Off","schedule":"every 2h","prompt":"x","enabled":false})");
  EXPECT_EQ(member_json(*off.find("routine"), "next_run_at"), "null");
}

TEST_F(RoutineMethods, UpdateRunsEachStepOnlyWhenItsKeysAreGiven) {
  const std::string id = make("Digest", R"(,"enabled":false)");
  // set_routine_enabled clears paused_reason, so a planted reason reveals a switch that ran when
  // it should not have. back() is the routine just made, the only one in the roster.
  f.app().roster.state.with_lock([&](roster::RosterState& s) { s.routines.back().paused_reason = "away"; });
  const roster::Routine before = stored(id);
  struct Case {
    std::string params;
    std::string error;
    std::size_t edits;  // edit_routine calls so far
  };
  // An edit starts when one of its keys is present, even with an unusable value: a name of "" or
  // null still counts as an edit attempt and fails there. The text "true" for enabled is no
  // boolean, so the switch is skipped. In the last row the failed edit comes first, so enabled
  // true is not applied.
  const std::vector<Case> cases = {
      {R"({})", "missing id", 0},
      {R"({"id":"rt-none","name":"X"})", "Unknown routine", 0},
      {R"({"id":"ID"})", "", 0},
      {R"({"id":"ID","enabled":"true"})", "", 0},
      {R"({"id":"ID","name":""})", "Pass a new name, schedule, prompt, or check.", 1},
      {R"({"id":"ID","prompt":"   "})", "Pass a new name, schedule, prompt, or check.", 2},
      {R"({"id":"ID","name":null,"enabled":true})", "Pass a new name, schedule, prompt, or check.", 3},
  };
  for (const Case& c : cases) {
    std::string params = c.params;
    // Swaps the placeholder for the real id. The search is case-sensitive, so the lowercase key id
    // is left alone, and rows without ID pass through unchanged.
    if (const auto at = params.find("ID"); at != std::string::npos) params.replace(at, 2, id);
    SCOPED_TRACE(params);
    const std::string got = f.call("routines.update", params);
    if (c.error.empty()) {
      EXPECT_FALSE(got.starts_with("error: ")) << got;
    } else {
      EXPECT_EQ(got, "error: " + c.error);
    }
    // The total is cumulative across rows: an unknown id stops before the services, while a
    // refused edit still adds one.
    EXPECT_EQ(f.routines->edits.size(), c.edits);
  }
  // The refused schedule is the grammar's failure: nothing changed.
  const std::string refused = f.call("routines.update", R"({"id":")" + id + R"(","schedule":"soon"})");
  EXPECT_EQ(refused, "error: " + roster::schedule_service(f.app()).parse_schedule("soon").error().message());
  // Compares the whole routine, planted paused_reason included, so it also proves that none of the
  // rows above changed or switched it.
  EXPECT_EQ(stored(id), before);

  // Another routine's name is taken in any case; its own name in another
  // case is a rename.
  const std::string other = make("Weekly");
  EXPECT_EQ(f.call("routines.update", R"({"id":")" + id + R"(","name":"WEEKLY"})"),
            R"(error: A routine named "WEEKLY" already exists.)");
  EXPECT_EQ(stored(id), before);
  const json::Value renamed = f.result("routines.update", R"({"id":")" + other + R"(","name":"WEEKLY"})");
  EXPECT_EQ(member_json(*renamed.find("routine"), "name"), R"("WEEKLY")");

  // Only id: the unchanged view.
  json::Object unchanged;
  unchanged.set("routine", roster::routine_view(f.app(), before));
  EXPECT_EQ(f.call("routines.update", R"({"id":")" + id + R"("})"), json::write_compact(json::Value(std::move(unchanged))));
}

TEST_F(RoutineMethods, UpdateEditsAndSwitchesTheRoutine) {
  const std::string id = make("Digest");
  const double created = stored(id).enabled_at;
  f.app().roster.state.with_lock([&](roster::RosterState& s) { s.routines.back().paused_reason = "away"; });
  f.app_fixture.clock().advance(std::chrono::seconds(100));
  f.app_fixture.take_events();

  // Already on: enabled_at stays, paused_reason goes.
  f.result("routines.update", R"({"id":")" + id + R"(","enabled":true})");
  // Switching on what is already on must not move the stamp, or the next run, counted from it,
  // would slip with each repeated call.
  EXPECT_EQ(stored(id).enabled_at, created);
  EXPECT_FALSE(stored(id).paused_reason.has_value());
  EXPECT_EQ(f.app_fixture.take_event_names(), std::vector<std::string>{"roster.changed"});

  // Edit and switch off: two roster changes; a new schedule counts from now.
  const json::Value edited =
      f.result("routines.update", R"({"id":")" + id + R"(","name":"Daily","schedule":"every 1d","enabled":false})");
  EXPECT_EQ(f.app_fixture.take_event_names(), (std::vector<std::string>{"roster.changed", "roster.changed"}));
  const json::Value& view = *edited.find("routine");
  EXPECT_EQ(member_json(view, "name"), R"("Daily")");
  EXPECT_EQ(member_json(view, "schedule"), R"("every 1d")");
  EXPECT_EQ(member_json(view, "is_enabled"), "false");
  // The new schedule moved the stamp, not the switch: turning a routine off leaves enabled_at as
  // it was.
  EXPECT_EQ(stored(id).enabled_at, f.app().clock.wall_seconds());
  ASSERT_EQ(f.routines->edits.size(), 1u);
  EXPECT_EQ(f.routines->edits[0].name, "Daily");
  EXPECT_EQ(f.routines->edits[0].schedule, "every 1d");
  // A key that was not sent arrives as an empty optional, which leaves the prompt alone; a blank
  // text would be a value, and a refused one.
  EXPECT_FALSE(f.routines->edits[0].prompt.has_value());

  // Turning it on again moves enabled_at to now; the next run counts from it.
  f.app_fixture.clock().advance(std::chrono::seconds(50));
  const json::Value on = f.result("routines.update", R"({"id":")" + id + R"(","enabled":true})");
  const auto now = static_cast<std::int64_t>(f.app().clock.wall_seconds());
  EXPECT_EQ(stored(id).enabled_at, f.app().clock.wall_seconds());
  EXPECT_EQ(member_json(*on.find("routine"), "next_run_at"), std::to_string(now + 86400));
}

// What the user does to a routine through the API shows them around, even
// to a routine the bot wrote: eight days after their last message and a
// day after the call, the due routine runs instead of pausing.
TEST_F(RoutineMethods, TheUsersCallsCountAsTheUserAround) {
  struct Case {
    const char* name;
    const char* call;  // routines.update's params after the id
    bool bot_wrote_it;
  };
  const Case cases[] = {
      {"switching on a routine the bot wrote", R"("enabled":true)", true},
      {"a new schedule for a routine the bot wrote", R"("schedule":"every 1d")", true},
      {"switching on their own routine", R"("enabled":true)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixture of its own per row: the clock is moved by nine days and jobs are counted, so
    // nothing may carry over from the row before.
    BotApiFixture g;
    roster::Bot bot = AppFixture::sample_bot("b1", "Ann");
    bot.runner_id = g.device_id;
    g.app_fixture.add_bot(bot);
    const auto chat = roster::ensure_direct_chat(g.app(), "b1", std::nullopt);
    ASSERT_TRUE(chat.ok());
    // Stored at the starting time, this is the user's last message; the clock then leaves it eight
    // days behind at the call and nine at the run.
    chat::Message hello = roster::new_message(chat->meta.id, chat::YouAuthor{}, chat::TextBody{"hi", {}, {}},
                                              g.app_fixture.clock());
    ASSERT_TRUE(roster::store_message(g.app(), hello, false).ok());

    routines::NewRoutine made;
    made.bot_id = "b1";
    made.name = "Digest";
    made.schedule = "every 1d";
    made.prompt = "Go.";
    made.enabled = false;
    if (c.bot_wrote_it) made.writer = roster::RoutineWriter{"b1", chat->meta.id};
    const auto routine = routines::create_routine(g.app(), made);
    ASSERT_TRUE(routine.ok());

    g.app_fixture.clock().advance(std::chrono::hours(24 * 8));
    // The schedule row would leave the routine off, so enabled true is added to it; the other rows
    // already carry the key and must not get it twice.
    const std::string enable = std::string(c.call).starts_with("\"enabled\"") ? "" : R"(,"enabled":true)";
    g.result("routines.update", R"({"id":")" + routine->id + R"(",)" + c.call + enable + "}");
    EXPECT_FALSE(roster::find_routine(g.app(), routine->id)->enabled_by_bot);

    // The call stamped enabled_at, so every 1d falls due 24 hours later; the extra minute puts the
    // clock past that point.
    g.app_fixture.clock().advance(std::chrono::hours(24) + std::chrono::minutes(1));
    routines::run_due_routines(g.app_fixture.shared_app(), g.loop.executor(), {});
    g.loop.run_until_idle();
    EXPECT_EQ(g.app_fixture.turns().jobs().size(), 1u);
    EXPECT_TRUE(roster::find_routine(g.app(), routine->id)->is_enabled);
  }
}

// Step 3 fails after step 2 when the routine goes in between.
class DeletingRoutineServices final : public routines::RoutineServices {
 public:
  explicit DeletingRoutineServices(testing::RecordedRoutineServices& inner) : inner_(inner) {}
  Result<roster::Routine> create_routine(app::App& app, const routines::NewRoutine& routine) override {
    return inner_.create_routine(app, routine);
  }
  // Lets the real edit succeed, keeps its result, then deletes the routine before returning. The
  // caller sees a good edit, and its next step, the switch, finds no such id.
  Result<roster::Routine> edit_routine(app::App& app, std::string_view id, const routines::RoutineChange& change) override {
    auto edited = inner_.edit_routine(app, id, change);
    kept = edited.ok() ? std::optional(*edited) : std::nullopt;
    (void)roster::delete_routine(app, id);
    return edited;
  }
  Status delete_routine_for_request(app::App& app, std::string_view id) override {
    return inner_.delete_routine_for_request(app, id);
  }
  Task<Status> run_routine_now(std::shared_ptr<app::App> app, std::string id) override {
    return inner_.run_routine_now(std::move(app), std::move(id));
  }
  // The routine as edited, from just before the deletion; empty if the edit failed or has not run.
  std::optional<roster::Routine> kept;

 private:
  testing::RecordedRoutineServices& inner_;
};

TEST_F(RoutineMethods, AFailedSwitchAfterAnEditAnswersTheError) {
  const std::string id = make("Digest");
  DeletingRoutineServices services(*f.routines);
  const auto got = routines_update(f.app(), *json::parse(R"({"id":")" + id + R"(","name":"New","enabled":false})"),
                                   services);
  ASSERT_FALSE(got.ok());
  // The edit took effect, but the answer is the switch's error, so a caller cannot read an error
  // as proof that nothing was edited.
  EXPECT_EQ(got.error().message(), "Unknown routine");
  ASSERT_TRUE(services.kept.has_value());
  EXPECT_EQ(services.kept->name, "New");
}

TEST_F(RoutineMethods, DeleteAndRun) {
  const std::string id = make("Digest", R"(,"enabled":false)");
  f.app_fixture.take_events();
  EXPECT_EQ(f.call("routines.delete", R"({})"), "error: missing id");
  EXPECT_EQ(f.call("routines.delete", R"({"id":"rt-none"})"), "error: Unknown routine");
  // An empty id is treated like a missing one and stops before the services; an unknown id reaches
  // them, as the list of runs at the end shows.
  EXPECT_EQ(f.call("routines.run", R"({"id":""})"), "error: missing id");
  EXPECT_EQ(f.call("routines.run", R"({"id":"rt-none"})"), "error: Unknown routine");

  // A paused routine runs now in its bot's direct chat and stays paused.
  EXPECT_EQ(f.call("routines.run", R"({"id":")" + id + R"("})"), "null");
  ASSERT_EQ(f.app_fixture.turns().jobs().size(), 1u);
  const roster::Job job = f.app_fixture.turns().jobs().at(0);
  EXPECT_EQ(job.kind, "routine");
  EXPECT_EQ(job.routine_id, id);
  EXPECT_EQ(job.chat_id, roster::ensure_direct_chat(f.app(), "b1", std::nullopt)->meta.id);
  EXPECT_EQ(job.requested_by, f.device_id);
  EXPECT_FALSE(stored(id).is_enabled);

  // While its turn runs, another run is refused.
  f.app().jobs.running_turns.with_lock([&](auto& turns) {
    // A routine counts as running when a turn in this map carries its id, so planting one is
    // enough; no job has to run.
    jobs::RunningTurn turn;
    turn.routine_id = id;
    turns.emplace("job-x", std::move(turn));
  });
  f.app_fixture.take_events();
  EXPECT_EQ(f.call("routines.run", R"({"id":")" + id + R"("})"), "error: Digest is running right now.");
  EXPECT_EQ(f.app_fixture.turns().jobs().size(), 1u);
  EXPECT_TRUE(f.app_fixture.take_events().empty());
  f.app().jobs.running_turns.with_lock([](auto& turns) { turns.clear(); });

  EXPECT_EQ(f.call("routines.delete", R"({"id":")" + id + R"("})"), "null");
  EXPECT_FALSE(roster::find_routine(f.app(), id).has_value());
  EXPECT_EQ(f.app_fixture.take_event_names(), std::vector<std::string>{"roster.changed"});
  // Attempts in order: the unknown id, the run that worked and the one refused as running. The
  // empty id is absent.
  EXPECT_EQ(f.routines->runs, (std::vector<std::string>{"rt-none", id, id}));
}

TEST_F(RoutineMethods, DescribeCountsFromTheCurrentWholeSecond) {
  // The clock reads 1700000000.9 seconds. Cut to the whole second and with 90 * 60 = 5400 added,
  // the next run is 1700005400; rounding up would give one more.
  f.app_fixture.clock().set_since_epoch(std::chrono::milliseconds(1'700'000'000'900));
  const roster::ScheduleService& grammar = roster::schedule_service(f.app());
  const json::Value answer = f.result("routines.describe", R"({"schedule":"every 90m"})");
  EXPECT_EQ(member_json(answer, "schedule"), R"("every 90m")");
  EXPECT_EQ(member_json(answer, "text"), json::write_compact(json::Value(grammar.describe_schedule(
                                        *grammar.parse_schedule("every 90m")))));
  EXPECT_EQ(member_json(answer, "next_run_at"), std::to_string(1'700'000'000 + 5400));
  EXPECT_EQ(f.result("routines.describe", R"({"schedule":"every 120m"})").find("schedule")->as_string(), "every 2h");
  EXPECT_EQ(f.call("routines.describe", R"({"schedule":"soon"})"),
            "error: " + grammar.parse_schedule("soon").error().message());
  EXPECT_EQ(f.call("routines.describe", R"({})"), "error: missing schedule");
  EXPECT_TRUE(f.app_fixture.take_events().empty());
}

TEST(SetRoutineEnabled, SwitchesClearsThePauseAndStampsOnlyATurnOn) {
  AppFixture fixture;
  fixture.add_bot(AppFixture::sample_bot("b1"));
  roster::Routine routine;
  routine.id = "rt-1";
  routine.bot_id = "b1";
  routine.name = "R";
  routine.schedule = "every 2h";
  routine.is_enabled = false;
  routine.enabled_at = 5;
  routine.paused_reason = "away";
  ASSERT_TRUE(roster::add_routine(fixture.app(), routine).ok());
  fixture.take_events();
  // Switches, checks the returned and the stored routine, then sets up the next call: the pause
  // reason is planted again so there is something to clear, and ten seconds pass so that a wrong
  // new stamp would show.
  const auto check = [&](bool enabled, double enabled_at) {
    auto changed = roster::set_routine_enabled(fixture.app(), "rt-1", enabled, {});
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(changed->is_enabled, enabled);
    EXPECT_EQ(changed->enabled_at, enabled_at);
    EXPECT_FALSE(changed->paused_reason.has_value());
    EXPECT_EQ(*roster::find_routine(fixture.app(), "rt-1"), *changed);
    EXPECT_EQ(fixture.take_event_names(), std::vector<std::string>{"roster.changed"});
    fixture.app().roster.state.with_lock([](roster::RosterState& s) { s.routines.back().paused_reason = "away"; });
    fixture.clock().advance(std::chrono::seconds(10));
  };
  check(false, 5);  // off stays off
  // Has to be read before the check, which moves the clock on when it is done.
  const double turned_on = fixture.app().clock.wall_seconds();
  check(true, turned_on);  // off to on: stamped now
  check(true, turned_on);  // on stays on: not stamped again
  check(false, turned_on);
  const auto unknown = roster::set_routine_enabled(fixture.app(), "rt-none", true, {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "Unknown routine");
}

}  // namespace
}  // namespace zelto::bot_api
