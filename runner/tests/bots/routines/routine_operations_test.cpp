/*
 * Exercises creating, editing, deleting and running routines, first through direct calls and then
 * through the API methods that wrap them. Direct calls go to the fixture's App, and `call` sends a
 * method name with JSON and gets back JSON or "error: " and the message. Both paths work on the
 * same roster, so a routine made by one is seen by the other. The clock stands still unless a test
 * moves it, which is why times are compared exactly.
 */
#include "runner/src/bots/routines/routine_operations.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "runner/src/bots/routines/routine_texts.hpp"
#include "runner/src/state/schedule/cron_schedule.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/tests/support/api_dispatch.hpp"

namespace zelto::routines {
namespace {

using testing::AppFixture;

constexpr double start = testing::ManualClock::kWallStart.count();

// Bot "b1" belongs to this device's runner, and `draft` fills in a routine for it that passes the
// checks. A test then changes just the field it is about.
struct RoutineOperations : ::testing::Test, testing::ApiDispatch {
  RoutineOperations() {
    roster::Bot bot = AppFixture::sample_bot("b1", "Ann");
    fixture.give_machine_record();
    bot.runner_id = fixture.device_id();
    fixture.add_bot(bot);
    // Drops the events raised by the setup, so a test starts with none waiting.
    fixture.take_events();
  }
  app::App& app() { return fixture.app(); }

  static routines::NewRoutine draft(std::string name, std::string schedule = "every 2h") {
    routines::NewRoutine routine;
    routine.bot_id = "b1";
    routine.name = std::move(name);
    routine.schedule = std::move(schedule);
    routine.prompt = "Go.";
    return routine;
  }
  // The stored routine's name, or "!" and the error.
  std::string create(const routines::NewRoutine& routine) {
    auto made = create_routine(app(), routine);
    return made.ok() ? made->name : "!" + made.error().message();
  }
};

TEST_F(RoutineOperations, CreateChecksInOrder) {
  const std::string sixty(60, 'x');
  struct Case {
    const char* name;
    std::function<void(routines::NewRoutine&)> change;
    std::string expected;
  };
  // Rows with two faults fix the order of the checks: name, prompt, check text, schedule, bot.
  // With "every 4m" and bot "nobody", for example, the answer is about the schedule, so the bot
  // was not looked at first. Changing the order in create_routine changes which message a user
  // sees.
  const Case cases[] = {
      {"no name", [](auto& r) { r.name = " \t "; }, "!Give the routine a name."},
      {"61 characters", [](auto& r) { r.name = std::string(61, 'x'); }, "!Keep the name under 60 characters."},
      {"61 before the prompt", [](auto& r) { r.name = std::string(61, 'x'); r.prompt = ""; },
       "!Keep the name under 60 characters."},
      {"no prompt", [](auto& r) { r.prompt = "   "; }, "!Say what the routine should do on each run."},
      {"prompt before the check", [](auto& r) { r.prompt = ""; r.check = std::string(8001, 'x'); },
       "!Say what the routine should do on each run."},
      {"long check", [](auto& r) { r.check = std::string(4001, 'x') + std::string(4000, 'x'); },
       std::string("!") + std::string(long_check_text)},
      {"multi-byte long check", [](auto& r) {
         // Counts as 8001 characters, one over the limit, though it takes 16002 bytes in UTF-8.
         r.check.emplace();
         for (int i = 0; i < 8001; ++i) *r.check += "é";
       }, std::string("!") + std::string(long_check_text)},
      {"bad options line", [](auto& r) { r.check = "// @options: {\"x\":1}\nreturn 1"; r.schedule = "soon"; },
       "!@options only supports `max_output_tokens` and `timeout_ms`; got `x`"},
      {"check before schedule", [](auto& r) { r.check = std::string(8001, 'x'); r.schedule = "soon"; },
       std::string("!") + std::string(long_check_text)},
      {"schedule", [](auto& r) { r.schedule = "every 4m"; r.bot_id = "nobody"; },
       std::string("!") + std::string(schedule::too_often_text)},
      {"bot", [](auto& r) { r.bot_id = "nobody"; }, "!Unknown bot"},
      {"collapsed name", [](auto& r) { r.name = "  a   b  "; }, "a b"},
      {"sixty characters", [&](auto& r) { r.name = sixty; }, sixty},
  };
  for (const Case& c : cases) {
    routines::NewRoutine routine = draft("Digest");
    c.change(routine);
    const std::string got = create(routine);
    // Compares only the start, so an expected text may leave out the tail of a longer message. A
    // refusal carries a leading "!", which keeps it from matching a plain name.
    EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
  }
}

TEST_F(RoutineOperations, CreateStoresCanonicalSchedulesAndTimes) {
  // The half second shows that times are stored with their fraction: both come out as start + 0.5.
  fixture.clock().advance(std::chrono::milliseconds(500));
  // Intervals are stored in the largest unit that divides them evenly: 120 minutes become 2h and
  // 1440 become 1d, while 90 is no whole number of hours and stays in minutes. The cron line is
  // kept as typed.
  const std::pair<const char*, const char*> schedules[] = {
      {"every 90m", "every 90m"}, {"every 120m", "every 2h"}, {"every 1440m", "every 1d"}, {"0 9 * * MON", "0 9 * * MON"}};
  int n = 0;
  for (const auto& [typed, stored] : schedules) {
    auto made = create_routine(app(), draft("R" + std::to_string(n++), typed));
    ASSERT_TRUE(made.ok()) << typed;
    EXPECT_EQ(made->schedule, stored);
    EXPECT_EQ(made->created_at, start + 0.5);
    EXPECT_EQ(made->enabled_at, start + 0.5);
    EXPECT_EQ(made->check, std::nullopt);
  }
  routines::NewRoutine checked = draft("Checked");
  checked.check = "\n  return 1;  \n";
  checked.enabled = false;
  auto made = create_routine(app(), checked);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->check, "return 1;");
  EXPECT_FALSE(made->is_enabled);
}

TEST_F(RoutineOperations, NamesAreUniquePerBotAndTwentyIsTheLimit) {
  // Names clash without regard to case, and the message quotes the name just typed, not the stored
  // one.
  ASSERT_EQ(create(draft("daily digest")), "daily digest");
  EXPECT_EQ(create(draft("Daily Digest")),
            "!A routine named \"Daily Digest\" already exists. Pick another name or edit that one.");
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (int i = 1; i < 20; ++i) ASSERT_EQ(create(draft("R" + std::to_string(i))), "R" + std::to_string(i));
#pragma GCC diagnostic pop
  // "daily digest" and R1 to R19 make twenty, so the next one is refused although its name is
  // free.
  EXPECT_EQ(create(draft("One more")), "!A bot keeps at most 20 routines. Delete one first.");
  // Deleting any one frees a place; which one does not matter here.
  const std::string victim = roster::routines_for_bot(app(), "b1").back().id;
  ASSERT_TRUE(delete_routine_for_request(app(), victim).ok());
  EXPECT_EQ(create(draft("One more")), "One more");

  // The same tests hold under the roster lock for a caller that raced past
  // the copy.
  roster::Routine racer;
  // This routine breaks both rules, as the bot is full again and "One more" exists in another
  // case. The answer names the limit, so add_routine counts before it compares names.
  racer.bot_id = "b1";
  racer.name = "ONE MORE";
  racer.schedule = "every 2h";
  EXPECT_EQ(roster::add_routine(app(), racer).error().message(), "A bot keeps at most 20 routines. Delete one first.");
}

TEST_F(RoutineOperations, EditChangesOnlyWhatWasGiven) {
  const roster::Routine digest = *create_routine(app(), draft("Digest"));
  const roster::Routine other = *create_routine(app(), draft("Other"));
  fixture.clock().advance(std::chrono::seconds(100));
  // An empty id stands for `digest`, so most calls below pass only the change.
  const auto edit = [&](routines::RoutineChange change, std::string_view id = "") {
    auto edited = edit_routine(app(), id.empty() ? digest.id : id, change);
    return edited.ok() ? std::optional(*edited) : std::nullopt;
  };
  // Unlike `edit`, keeps the message; a change that goes through reads "ok".
  const auto error = [&](routines::RoutineChange change, std::string_view id = "") {
    auto edited = edit_routine(app(), id.empty() ? digest.id : id, change);
    return edited.ok() ? std::string("ok") : edited.error().message();
  };
  EXPECT_EQ(error({.name = "x"}, "rt-none"), "Unknown routine");
  EXPECT_EQ(error({.name = "other"}), "A routine named \"other\" already exists.");
  // A blank prompt counts as not given, so this edit is as empty as the one below it.
  EXPECT_EQ(error({.prompt = "   "}), std::string(nothing_to_change_text));
  EXPECT_EQ(error({}), std::string(nothing_to_change_text));
  // The first 30 characters reach just past the opening quote, to the "s" of the typed schedule.
  EXPECT_EQ(error({.schedule = "sometimes"}).substr(0, 30), "Could not read the schedule \"s");

  // A routine may take its own name in another case: the clash test must leave out the routine
  // being edited.
  const auto renamed = edit({.name = "  DIGEST  "});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "DIGEST");
  // The clock is 100 seconds on, yet enabled_at stays. Only the new schedule below moves it to
  // start + 100; a rename or a new prompt must not restart the interval.
  EXPECT_EQ(renamed->enabled_at, start);
  const auto prompted = edit({.prompt = " New. "});
  EXPECT_EQ(prompted->prompt, "New.");
  EXPECT_EQ(prompted->enabled_at, start);
  const auto rescheduled = edit({.schedule = "every 90m"});
  EXPECT_EQ(rescheduled->schedule, "every 90m");
  EXPECT_EQ(rescheduled->enabled_at, start + 100);
  EXPECT_EQ(edit({.check = "return 1"})->check, "return 1");
  // Blank text removes the check, whereas a blank prompt or name changes nothing.
  EXPECT_EQ(edit({.check = "  "})->check, std::nullopt);
  EXPECT_EQ(other.name, "Other");
}

TEST_F(RoutineOperations, StartRoutineRunMakesTheJob) {
  const roster::Routine digest = *create_routine(app(), draft("Digest"));
  auto job = start_routine_run(app(), digest);
  ASSERT_TRUE(job.ok());
  EXPECT_TRUE(job->id.starts_with("job-"));
  // Four characters of "job-" and 36 more.
  EXPECT_EQ(job->id.size(), 40u);
  // Asking again gives the chat the job already names, so the run went to the bot's one direct
  // chat and opened no second.
  const auto chat = roster::ensure_direct_chat(app(), "b1", std::nullopt);
  EXPECT_EQ(job->chat_id, chat->meta.id);
  EXPECT_EQ(job->bot_id, "b1");
  EXPECT_EQ(job->kind, "routine");
  EXPECT_EQ(job->trigger_message_id, "");
  EXPECT_EQ(job->routine_id, digest.id);
  EXPECT_EQ(job->requested_by, fixture.device_id());
  EXPECT_EQ(job->hops, 0u);
  EXPECT_EQ(job->round, 0u);
  // None of the four may be set on a run started by hand, so one false covers them all.
  EXPECT_FALSE(job->check || job->setup || job->signature || job->from_bot_id);
}

TEST_F(RoutineOperations, TheMethodsRunOnTheseServices) {
  const std::string created = call("routines.create", R"({"bot_id":"b1","name":"Weekdays","schedule":"0 9 * * 1-5",)"
                                                      R"("prompt":"Go.","enabled":false})");
  ASSERT_TRUE(created.find(R"("schedule_text":"Weekdays at 9:00 AM")") != std::string::npos) << created;
  const std::string id = roster::routines_for_bot(app(), "b1").at(0).id;
  EXPECT_EQ(call("routines.create", R"({"bot_id":"b1","name":"weekdays","schedule":"every 2h","prompt":"Go."})"),
            "error: A routine named \"weekdays\" already exists. Pick another name or edit that one.");
  // An empty name is no change, so the call is refused instead of clearing the name.
  EXPECT_EQ(call("routines.update", std::string_view(R"({"id":")" + id + R"(","name":""})")),
            "error: Pass a new name, schedule, prompt, or check.");
  fixture.take_events();
  // A paused routine runs now and stays paused.
  EXPECT_EQ(call("routines.run", std::string_view(R"({"id":")" + id + R"("})")), "null");
  loop.run_until_idle();
  EXPECT_FALSE(roster::find_routine(app(), id)->is_enabled);
  EXPECT_EQ(call("routines.run", R"({"id":"rt-none"})"), "error: Unknown routine");
  // The clock has not moved, so the next run is 5 × 60 = 300 seconds after start.
  EXPECT_EQ(call("routines.describe", R"({"schedule":"every 5m"})"),
            R"({"next_run_at":)" + std::to_string(static_cast<std::int64_t>(start) + 300) +
                R"(,"schedule":"every 5m","text":"Every 5 minutes"})");
  // February has no 31st. The schedule still reads as valid cron, so the answer has a null time
  // and not an error.
  EXPECT_EQ(call("routines.describe", R"({"schedule":"0 0 31 2 *"})"),
            R"({"next_run_at":null,"schedule":"0 0 31 2 *","text":"Cron 0 0 31 2 *"})");
  EXPECT_EQ(call("routines.delete", std::string_view(R"({"id":")" + id + R"("})")), "null");
}

// A run whose transcript and daily log cannot be written answers with the
// store's error, and no job starts.
TEST_F(RoutineOperations, RunFailsWithTheStoreErrorWhenWritesDoNotLand) {
  // Made while writes still work, so the run is the only thing that can fail.
  const roster::Routine digest = *create_routine(app(), draft("Digest"));
  app().store.fail_writes(std::string("database or disk is full"));
  EXPECT_EQ(call("routines.run", std::string_view(R"({"id":")" + digest.id + R"("})")),
            "error: " + app().store.path().string() + ": database or disk is full");
  loop.run_until_idle();
  EXPECT_TRUE(fixture.turns().jobs().empty());
  // With writes back, the same call succeeds, so the failed attempt left nothing behind that
  // blocks the routine.
  app().store.fail_writes(std::nullopt);
  EXPECT_EQ(call("routines.run", std::string_view(R"({"id":")" + digest.id + R"("})")), "null");
}

TEST(CleanRoutineText, TrimsCountsCharactersAndReadsOptions) {
  // The result has two layers: the outer says whether the text was accepted, the inner is empty
  // when only blanks were given. Hence one star here and two below.
  EXPECT_EQ(*clean_routine_text(" \n\t "), std::nullopt);
  std::string eight_thousand;
  // 8000 of these are 16000 bytes in UTF-8 and still pass, so the limit counts characters. One "x"
  // more makes 8001 and fails.
  for (int i = 0; i < 8000; ++i) eight_thousand += "é";
  EXPECT_EQ(**clean_routine_text("  " + eight_thousand + "\n"), eight_thousand);
  EXPECT_EQ(clean_routine_text(eight_thousand + "x").error().message(), long_check_text);
  // The options line is read but stays part of the stored text.
  const std::string with_options = "// @options: {\"timeout_ms\": 5000}\nreturn 1";
  EXPECT_EQ(**clean_routine_text(with_options), with_options);
}

}  // namespace
}  // namespace zelto::routines
