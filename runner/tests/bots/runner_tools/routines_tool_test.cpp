/*
 * Drives the routines tool as the bot Ada and checks both the text she reads back and what is left
 * in the roster. Requests go through call, which runs the tool on a test loop and flattens the
 * text and details, or the failure, into one string; add puts routines in place without the tool.
 * The fixture replaces the check runner with one that returns a canned answer and records the
 * routine ids, so tests can count trials. Most expected times are reckoned from the manual clock's
 * starting moment, and one test moves that clock to make a routine due.
 */
#include "runner/src/bots/runner_tools/routines_tool.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/bots/routines/routine_check_trial.hpp"
#include "runner/src/bots/routines/routine_operations.hpp"
#include "runner/src/bots/routines/routine_ticker.hpp"
#include "runner/src/bots/runner_tools/runner_tool.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/roster/schedule_service.hpp"
#include "runner/tests/bots/runner_tools/runner_tool_fixture.hpp"

namespace zelto::runner_tools {
namespace {

// Expected run times are counted from here, so in() is right only while the clock has not been
// advanced.
constexpr std::int64_t start = testing::ManualClock::kWallStart.count();

// Ada's turn with a check that answers `answer`, keeping the ids it ran for.
struct RoutinesTool : RunnerToolFixture {
  // The coroutine reads its captured this from the closure object, so the closure has to outlive
  // the run. The context copy that call holds keeps it alive until the loop is idle.
  RoutinesTool() {
    context.routine_check = [this](app::App&, const roster::Routine& routine,
                                   CancellationToken) -> Task<routines::CheckAnswer> {
      checked.push_back(routine.id);
      co_return answer;
    };
  }

  // "!" and the failure, or the text and the details.
  std::string call(std::string_view arguments) {
    // The context is copied on each call, so a change a test makes to context reaches the next
    // call but not one already running.
    auto shared = std::make_shared<const RunnerToolContext>(context);
    auto output = loop.run(run_routines_tool(RunnerToolFixture::arguments(arguments), shared, CancellationToken()));
    // Lets work that the tool left on the loop finish before a test looks at checked or the
    // roster.
    loop.run_until_idle();
    if (!output.ok()) return "!" + output.error().message();
    return text_of(*output) + " | " + json::write_compact(output->details.get());
  }

  // Creates a routine directly through create_routine, which leaves enabled_by_bot unset, unlike a
  // switch made through the tool. The prompt is padded on purpose: listings show it as "Look
  // around." If creation fails, the test is marked failed and an empty routine is returned, so the
  // caller carries on.
  roster::Routine add(std::string name, std::string schedule, std::optional<std::string> check = std::nullopt,
                      bool enabled = true) {
    routines::NewRoutine routine;
    routine.bot_id = "bot-ada";
    routine.name = std::move(name);
    routine.schedule = std::move(schedule);
    routine.prompt = "  Look around.  ";
    routine.check = std::move(check);
    routine.enabled = enabled;
    auto made = routines::create_routine(app(), routine);
    EXPECT_TRUE(made.ok());
    return made.ok() ? *made : roster::Routine{};
  }

  // A run `seconds` from now in the Runner's words ("tomorrow 12:13 AM").
  std::string in(std::int64_t seconds) { return roster::schedule_service(app()).describe_run_time(start + seconds, start); }

  testing::TestLoop loop;
  // The report's first part is what the check found and its second is the error. This default
  // leads to the found verdict; a test that sets an error gets the failed one.
  routines::CheckAnswer answer{.text = "checked the inbox\n2 new", .report = {"2 new", std::nullopt}};
  std::vector<std::string> checked;
};

TEST_F(RoutinesTool, RefusesUnknownActionsMissingArgumentsAndUnknownRoutines) {
  struct Case {
    std::string_view arguments;
    std::string_view failure;
  };
  // These rows need a roster without routines. Actions are matched by exact case after trimming,
  // and an unknown one is quoted back with JSON escapes. Text fields that are blank or not strings
  // count as missing. The closing list row also shows that none of the refused creates stored
  // anything.
  const Case before_any[] = {
      {R"({"action":"Delete"})", R"(!Unknown action "Delete". Use list, create, edit, pause, resume, run, or delete.)"},
      {R"({})", R"(!Unknown action "". Use list, create, edit, pause, resume, run, or delete.)"},
      {R"({"action":" a\"b\tc\\ "})",
       R"(!Unknown action "a\"b\tc\\". Use list, create, edit, pause, resume, run, or delete.)"},
      {R"({"action":"create","schedule":"every 1d","prompt":"x"})", "!name is required"},
      {R"({"action":"create","name":" ","schedule":"every 1d","prompt":"x"})", "!name is required"},
      {R"({"action":"create","name":"a","schedule":5,"prompt":"x"})", "!schedule is required"},
      {R"({"action":"create","name":"a","schedule":"every 1d"})", "!prompt is required"},
      {R"({"action":"create","name":"a","schedule":"every 4m","prompt":"x"})",
       "!That runs too often. A routine runs at most every five minutes."},
      {R"({"action":"edit"})", "!routine is required: the routine's current name"},
      {R"({"action":"pause"})", "!routine is required"},
      {R"({"action":"resume","routine":""})", "!routine is required"},
      {R"({"action":"run"})", "!routine is required"},
      {R"({"action":"delete"})", "!routine is required"},
      {R"({"action":"run","routine":"x"})", "!You have no routines yet."},
      {R"({"action":"list"})", R"(You have no routines yet. | {"summary":"No routines"})"},
  };
  for (const Case& c : before_any) EXPECT_EQ(call(c.arguments), c.failure) << c.arguments;

  const roster::Routine digest = add("Daily Digest", "every 1d");
  add("Überblick", "every 2h");
  // Names are matched after trimming the ends and ignoring ASCII case only. " DAILY digest " finds
  // Daily Digest and gets as far as the complaint about having nothing to change, but two inner
  // spaces do not match one, and ü does not match Ü.
  const Case with_two[] = {
      {R"({"action":"delete","routine":"daily  digest"})", R"(!No routine named "daily  digest". Yours: Daily Digest, Überblick)"},
      {R"({"action":"delete","routine":"üBERBLICK"})", R"(!No routine named "üBERBLICK". Yours: Daily Digest, Überblick)"},
      {R"({"action":"edit","routine":" DAILY digest "})", "!Pass a new name, schedule, prompt, or check."},
  };
  for (const Case& c : with_two) EXPECT_EQ(call(c.arguments), c.failure) << c.arguments;
  // A routine can also be addressed by its id. The first 22 characters are enough to show which
  // one was found.
  EXPECT_EQ(call(R"({"action":"pause","routine":")" + digest.id + R"("})").substr(0, 22), "Paused routine Daily D");
}

TEST_F(RoutinesTool, ListsEveryRoutineWithItsNextRunAndCheck) {
  add("Digest", "every 2h");
  add("Inbox", "every 1d", "const n = 1;\r\nreturn n");
  add("Weekly", "0 9 * * 1", std::nullopt, false);
  // A routine with a check shows "next check" instead of "next run", and a paused one shows no
  // time. The script's CRLF is treated as one line break, so no carriage return reaches the
  // indented lines.
  EXPECT_EQ(call(R"({"action":" list "})"),
            "- Digest · Every 2 hours · next run " + in(7200) + "\n"
            "  Task: Look around.\n"
            "- Inbox · Every day · next check " + in(86400) + "\n"
            "  Task: Look around.\n"
            "  Check:\n"
            "    const n = 1;\n"
            "    return n\n"
            "- Weekly · Every Monday at 9:00 AM · paused\n"
            "  Task: Look around. | {\"summary\":\"Listed 3 routines\"}");
}

// The string "false" in the first call does not pause the routine; only the boolean does.
// Arguments go straight to the tool body here, so nothing has turned the string into a boolean
// beforehand.
TEST_F(RoutinesTool, CreateSaysWhetherItIsOnAndTriesTheCheck) {
  const std::string on = call(R"({"action":"create","name":"Digest","schedule":"every 2h","prompt":"Sum up.",)"
                              R"("enabled":"false"})");
  const std::string id = roster::routines_for_bot(app(), "bot-ada").at(0).id;
  EXPECT_EQ(on, "Created routine Digest · Every 2 hours · next run " + in(7200) + ". It is on. Runs post in your "
                "direct chat with the user. | {\"routine_id\":\"" + id + "\",\"summary\":\"Created routine \\\"Digest\\\"\"}");
  // A check is tried on creation even when the routine starts paused, and its verdict and text
  // follow the usual answer after a blank line.
  const std::string paused = call(R"({"action":"create","name":"Inbox","schedule":"every 1d","prompt":"Read.",)"
                                  R"("enabled":false,"check":" return 1 "})");
  EXPECT_TRUE(paused.starts_with("Created routine Inbox · Every day · paused. It starts paused. Runs post in your "
                                 "direct chat with the user.\n\n" + std::string(routines::check_found_verdict) +
                                 "\nchecked the inbox\n2 new | "))
      << paused;
  // Stops the test here if no trial ran, since the next lines read checked[0].
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(roster::find_routine(app(), checked[0])->check, "return 1");
  // The trial counts as the routine's latest run.
  EXPECT_TRUE(roster::lookup_running_routine(app(), checked[0]).has_value());
  // A check of only spaces counts as none, so the routine is made but the number of trials stays
  // at 1.
  EXPECT_TRUE(call(R"({"action":"create","name":"Blank","schedule":"every 1d","prompt":"x","check":"  "})")
                  .starts_with("Created routine Blank"));
  EXPECT_EQ(checked.size(), 1u);
}

TEST_F(RoutinesTool, EditTriesTheCheckOnlyWhenOneWasPassedAndRemains) {
  const roster::Routine inbox = add("Inbox", "every 1d", "return 1");
  answer = {.text = "Error: boom", .report = {"", "Error: boom"}};
  struct Case {
    std::string_view change;
    std::size_t trials;
    std::string text;
  };
  // The rows build on each other: the first renames the routine to Mail, and trials is the running
  // total. Removing the check with an empty string leaves the total at 1 and turns "next check"
  // into "next run". The last row brings it to 2, and its blank prompt does not block the edit.
  const Case cases[] = {
      {R"("name":"Mail")", 0, "Updated routine Mail · Every day · next check " + in(86400) + ". | "},
      {R"("check":"return 2")", 1, "Updated routine Mail · Every day · next check " + in(86400) + ".\n\n"},
      {R"("check":"")", 1, "Updated routine Mail · Every day · next run " + in(86400) + ". | "},
      {R"("check":"return 3","prompt":"  ")", 2, "Updated routine Mail · Every day · next check "},
  };
  for (const Case& c : cases) {
    const std::string got = call(R"({"action":"edit","routine":")" + inbox.id + R"(",)" + std::string(c.change) + "}");
    EXPECT_TRUE(got.starts_with(c.text)) << got;
    EXPECT_EQ(checked.size(), c.trials) << c.change;
  }
  // The canned answer carries an error, so the trial reports the failed verdict, yet the edit
  // itself goes through.
  EXPECT_NE(call(R"({"action":"edit","routine":"mail","check":"return 4"})").find(routines::check_failed_verdict),
            std::string::npos);
  EXPECT_TRUE(call(R"({"action":"edit","routine":"mail","name":"x"})").ends_with(R"("summary":"Updated routine \"x\""})"));
}

TEST_F(RoutinesTool, PauseResumeRunAndDelete) {
  const roster::Routine inbox = add("Inbox", "every 1d", "return 1", false);
  EXPECT_EQ(call(R"({"action":"resume","routine":"inbox"})"),
            "Resumed routine Inbox · Every day · next check " + in(86400) + ". | {\"routine_id\":\"" + inbox.id +
                "\",\"summary\":\"Resumed routine \\\"Inbox\\\"\"}");
  // The verb follows the resulting state.
  EXPECT_TRUE(call(R"({"action":"resume","routine":"INBOX"})").starts_with("Resumed routine Inbox"));
  EXPECT_TRUE(call(R"({"action":"pause","routine":"inbox"})").starts_with("Paused routine Inbox · Every day · paused."));
  // The routine was just paused, and a run is still accepted: asking for one does not depend on
  // the routine being on.
  EXPECT_EQ(call(R"({"action":"run","routine":"inbox"})"),
            "Routine \"Inbox\" runs as soon as this turn ends, in your direct chat with the user. Its check runs "
            "first, and the run goes ahead whatever it finds. | {\"routine_id\":\"" + inbox.id +
                "\",\"summary\":\"Started routine \\\"Inbox\\\"\"}");
  EXPECT_EQ(call(R"({"action":"delete","routine":"inbox"})"),
            "Deleted routine \"Inbox\". | {\"routine_id\":\"" + inbox.id +
                "\",\"summary\":\"Deleted routine \\\"Inbox\\\"\"}");
  EXPECT_FALSE(roster::find_routine(app(), inbox.id));
}

// The user's routine that Ada pauses and resumes a week after the user
// last wrote: the switch is recorded as hers, and it is no sign of the
// user, so when it is due the ticker pauses it for absence.
TEST_F(RoutinesTool, PausingOrResumingIsTheBotsAndNoSignOfTheUser) {
  const roster::Routine inbox = add("Inbox", "every 1d");
  ASSERT_FALSE(inbox.enabled_by_bot);
  const auto dm = roster::ensure_direct_chat(app(), "bot-ada", std::nullopt);
  ASSERT_TRUE(dm.ok());
  // The user's message is stamped with the clock's present time. It is the last sign of the user,
  // and the absence is measured from it.
  chat::Message hello =
      roster::new_message(dm->meta.id, chat::YouAuthor{}, chat::TextBody{"hi", {}, {}}, f.clock());
  ASSERT_TRUE(roster::store_message(app(), hello, false).ok());

  f.clock().advance(std::chrono::hours(24 * 8));
  ASSERT_TRUE(call(R"({"action":"pause","routine":"inbox"})").starts_with("Paused"));
  EXPECT_EQ(roster::find_routine(app(), inbox.id)->enabled_by_bot, "bot-ada");
  ASSERT_TRUE(call(R"({"action":"resume","routine":"inbox"})").starts_with("Resumed"));
  EXPECT_EQ(roster::find_routine(app(), inbox.id)->enabled_by_bot, "bot-ada");
  EXPECT_FALSE(roster::find_routine(app(), inbox.id)->written_by_bot) << "the task is still the user's";

  // A daily routine is due within 24 hours of being resumed; the extra minute puts the clock past
  // that moment.
  f.clock().advance(std::chrono::hours(24) + std::chrono::minutes(1));
  routines::run_due_routines(f.shared_app(), loop.executor(), context.routine_check);
  loop.run_until_idle();
  // An empty job list shows that the due routine was paused in place of running, not after a run.
  EXPECT_TRUE(f.turns().jobs().empty());
  const roster::Routine after = *roster::find_routine(app(), inbox.id);
  EXPECT_FALSE(after.is_enabled);
  EXPECT_EQ(after.paused_reason, roster::routine_paused_away);
}

TEST_F(RoutinesTool, TheToolIsOfferedWithItsBody) {
  // Goes through the tool object instead of the body, so it fails if the routines kind is wired to
  // another handler.
  auto tool = make_runner_tool(RunnerToolKind::routines, std::make_shared<const RunnerToolContext>(context));
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->name(), "routines");
  auto output = loop.run(tool->execute("call-1", arguments(R"({"action":"list"})"), CancellationToken(),
                                       agent::no_tool_updates()));
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(text_of(*output), "You have no routines yet.");
}

}  // namespace
}  // namespace zelto::runner_tools
