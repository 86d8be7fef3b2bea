/*
 * Drives the pass that starts due routines, with a fake check and a clock that moves only by hand.
 * A pass picks this runner's due routines; one without a check becomes a job at once, while one
 * with a check first runs it as a task and becomes a job only if the answer calls for it. Tests
 * read the outcome from the jobs, the routine's last_run_at and the mark that keeps a second check
 * from starting. A pass can also pause routines when there has been no sign of the user for over a
 * week. Work sits on the loop, so it has to be run until idle before anything is asserted.
 */
#include "runner/src/bots/routines/routine_ticker.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/jobs/running_turn.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/records/chat/notice_texts.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::routines {
namespace {

using testing::AppFixture;

constexpr std::int64_t start = testing::ManualClock::kWallStart.count();

// This Runner's bot "b1" with the hourly routine "rt-c" ("C"), enabled an
// hour and a minute ago, so due now.
roster::Routine give_due_routine(AppFixture& g, std::optional<std::string> check) {
  g.give_machine_record();
  roster::Bot bot = AppFixture::sample_bot("b1");
  bot.runner_id = g.device_id();
  g.add_bot(bot);
  roster::Routine r;
  r.id = "rt-c";
  r.bot_id = "b1";
  r.name = "C";
  r.prompt = "Go.";
  r.schedule = "every 1h";
  r.is_enabled = true;
  r.check = std::move(check);
  // An hourly routine enabled at start - 3660 fell due at start - 60, a minute before the clock's
  // time.
  r.created_at = r.enabled_at = static_cast<double>(start - 3660);
  return *roster::add_routine(g.app(), r);
}

struct RoutineTicker : ::testing::Test {
  // Before the loop: the loop's end unwinds the tasks still waiting on it
  // while the App is there.
  AppFixture f;
  testing::TestLoop loop;
  std::vector<std::string> checked;
  // While set, each check stops after recording its id and waits for this token to be cancelled,
  // which lets a test act in the middle of a check.
  std::optional<CancellationToken> hold_checks;
  // Something found and no error, so by default a checked routine goes on to a job.
  roster::CheckReport check_report{.found = "new mail", .error = std::nullopt};

  RoutineTicker() {
    f.give_machine_record();
    for (const char* id : {"b1", "b2"}) {
      roster::Bot bot = AppFixture::sample_bot(id, id);
      bot.runner_id = f.device_id();
      f.add_bot(bot);
    }
    roster::Bot away = AppFixture::sample_bot("b9", "Elsewhere");
    // Belongs to another runner, so its routines are not ours to start, even when due.
    away.runner_id = "another-runner";
    f.add_bot(away);
  }
  app::App& app() { return f.app(); }

  RoutineCheck check() {
    return [this](app::App&, const roster::Routine& routine, CancellationToken) -> Task<CheckAnswer> {
      // Recorded before the wait, so a held check already counts as started.
      checked.push_back(routine.id);
      if (hold_checks) co_await hold_checks->cancelled();
      co_return CheckAnswer{.text = "the run's text", .report = check_report};
    };
  }

  // An hourly routine, enabled an hour and a minute ago, so it is due now.
  roster::Routine add(std::string id, std::string bot_id = "b1", std::optional<std::string> check = std::nullopt) {
    roster::Routine routine;
    routine.id = id;
    routine.bot_id = std::move(bot_id);
    routine.name = "Routine " + id;
    routine.prompt = "Go.";
    routine.schedule = "every 1h";
    routine.is_enabled = true;
    routine.created_at = start - 3660;
    routine.enabled_at = start - 3660;
    routine.check = std::move(check);
    return *roster::add_routine(app(), routine);
  }
  // The pass may leave checks on the executor. Draining the loop carries them to their end, or to
  // the point where they are held.
  void pass() {
    run_due_routines(f.shared_app(), loop.executor(), check());
    loop.run_until_idle();
  }
  std::vector<std::string> started() const {
    std::vector<std::string> ids;
    // Reads routine_id without testing it, so it fits only tests in which each job came from a
    // routine. The cast is there because `started` is const and needs the fixture's jobs.
    for (const roster::Job& job : const_cast<AppFixture&>(f).turns().jobs()) ids.push_back(*job.routine_id);
    return ids;
  }
  void user_wrote_at(std::int64_t at) {
    const auto chat = roster::ensure_direct_chat(app(), "b1", std::nullopt);
    chat::Message message = roster::new_message(chat->meta.id, chat::YouAuthor{}, chat::TextBody{"hi", {}, {}}, f.clock());
    message.created_at = static_cast<double>(at);
    ASSERT_TRUE(roster::store_message(app(), message, false).ok());
  }
};

TEST_F(RoutineTicker, StartsWhatIsDueOnThisRunnerOnly) {
  const roster::Routine due = add("rt-due");
  add("rt-away", "b9");
  roster::Routine off = add("rt-off");
  ASSERT_TRUE(roster::set_routine_enabled(app(), off.id, false, {}).ok());
  roster::Routine later = add("rt-later");
  // Last run now, so the hour starts over and it is not due.
  ASSERT_TRUE(roster::set_routine_last_run(app(), later.id).ok());
  roster::Routine broken = add("rt-broken");
  // Changed directly in the state, under its lock, so the pass meets a stored schedule that cannot
  // be read. It must skip that routine and start no job for it.
  app().roster.state.with_lock([](roster::RosterState& s) {
    for (auto& r : s.routines) {
      if (r.id == "rt-broken") r.schedule = "sometimes";
    }
  });
  pass();
  EXPECT_EQ(started(), std::vector<std::string>{"rt-due"});
  const roster::Routine after = *roster::find_routine(app(), due.id);
  // The run is stamped with the pass's time, not with the minute-old time it was due.
  EXPECT_EQ(after.last_run_at, static_cast<double>(start));
  const roster::Job job = f.turns().jobs().at(0);
  EXPECT_EQ(job.kind, "routine");
  EXPECT_EQ(job.chat_id, roster::ensure_direct_chat(app(), "b1", std::nullopt)->meta.id);

  // Counted from that run: not due again for an hour.
  pass();
  EXPECT_EQ(started().size(), 1u);
}

TEST_F(RoutineTicker, NoMachineRecordDoesNothing) {
  AppFixture bare;
  bare.add_bot(AppFixture::sample_bot("b1"));
  run_due_routines(bare.shared_app(), loop.executor(), check());
  loop.run_until_idle();
  EXPECT_TRUE(bare.turns().jobs().empty());
}

TEST_F(RoutineTicker, WaitsForTheRoutinesRunningTurn) {
  add("rt-1");
  // Plants a turn whose key is unrelated to the routine; only its routine_id ties the two
  // together.
  app().jobs.running_turns.with_lock([](auto& turns) {
    jobs::RunningTurn turn;
    turn.routine_id = "rt-1";
    turns.emplace("job-x", std::move(turn));
  });
  pass();
  EXPECT_TRUE(started().empty());
  // Still due once the turn is gone, so the skipped pass did not count as a run.
  app().jobs.running_turns.with_lock([](auto& turns) { turns.clear(); });
  pass();
  EXPECT_EQ(started(), std::vector<std::string>{"rt-1"});
}

TEST_F(RoutineTicker, PausesAfterAWeekWithoutAnyone) {
  struct Case {
    const char* name;
    // No value means that no message from the user is stored at all.
    std::optional<std::int64_t> user_message_age;
    std::int64_t enabled_age;
    bool runs;
    // A fourth routine, of b1, switched on `bot_routine_age` ago, with its
    // task by `writer` and switched on by `enabler` (none: the user).
    std::optional<std::int64_t> bot_routine_age = std::nullopt;
    std::optional<std::string> writer = std::nullopt;
    std::optional<std::string> enabler = std::nullopt;
  };
  // The limit is 7 × 86400 = 604800 seconds: at exactly that age routines still run, one second
  // later they pause. Besides a message, switching on a routine within the week counts as a sign
  // of the user, but not when the bot did it. Who switched it on decides, not who wrote it, as the
  // last two rows show.
  const Case cases[] = {
      {"a week to the second", 604'800, 700'000, true},
      {"a week and a second", 604'801, 700'000, false},
      {"a routine switched on within the week", 900'000, 3660, true},
      {"nobody ever wrote, an old routine", std::nullopt, 700'000, false},
      {"a routine the bot made within the week is no sign of the user", 900'000, 700'000, false, 3660, "b1", "b1"},
      {"the user's routine the bot switched on within the week is no sign of the user", 900'000, 700'000, false,
       3660, std::nullopt, "b1"},
      {"the user switching on a routine the bot wrote within the week is", 900'000, 700'000, true, 3660, "b1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh App for each row, since a pause or a run would carry over into the next.
    AppFixture g;
    g.give_machine_record();
    for (const char* id : {"b2", "b1"}) {
      roster::Bot bot = AppFixture::sample_bot(id, id);
      bot.runner_id = g.device_id();
      g.add_bot(bot);
    }
    const auto add_old = [&](std::string id, std::string bot) {
      roster::Routine r;
      r.id = id;
      r.bot_id = bot;
      r.name = "N" + id;
      r.prompt = "Go.";
      r.schedule = "every 1h";
      r.is_enabled = true;
      r.created_at = r.enabled_at = static_cast<double>(start - c.enabled_age);
      ASSERT_TRUE(roster::add_routine(g.app(), r).ok());
    };
    add_old("rt-3", "b2");
    add_old("rt-1", "b1");
    add_old("rt-2", "b1");
    // Due daily and enabled about an hour ago, so it never starts here itself. It bears only on
    // whether the user seems present, and the job count stays at three.
    if (c.bot_routine_age) {
      roster::Routine r;
      r.id = "rt-bot";
      r.bot_id = "b1";
      r.name = "Own";
      r.prompt = "Go.";
      r.schedule = "every 1d";
      r.is_enabled = true;
      r.created_at = r.enabled_at = static_cast<double>(start - *c.bot_routine_age);
      r.written_by_bot = c.writer;
      r.enabled_by_bot = c.enabler;
      ASSERT_TRUE(roster::add_routine(g.app(), r).ok());
    }
    if (c.user_message_age) {
      const auto chat = roster::ensure_direct_chat(g.app(), "b1", std::nullopt);
      chat::Message message =
          roster::new_message(chat->meta.id, chat::YouAuthor{}, chat::TextBody{"hi", {}, {}}, g.clock());
      // Set back after the message is made, to give it the age the row asks for.
      message.created_at = static_cast<double>(start - *c.user_message_age);
      ASSERT_TRUE(roster::store_message(g.app(), message, false).ok());
    }
    run_due_routines(g.shared_app(), loop.executor(), check());
    loop.run_until_idle();
    // All three or none: the message is in b1's chat, yet it keeps b2's routine going too. Absence
    // is judged across the bots, not for each alone.
    EXPECT_EQ(g.turns().jobs().size(), c.runs ? 3u : 0u);
    if (c.runs) continue;
    for (const char* id : {"rt-1", "rt-2", "rt-3"}) {
      const roster::Routine r = *roster::find_routine(g.app(), id);
      EXPECT_FALSE(r.is_enabled);
      EXPECT_EQ(r.paused_reason, "away");
    }
    // One notice per bot, naming all of its paused routines together: b1 hears of two in a single
    // message, b2 of its one.
    const std::pair<const char*, std::vector<std::string>> notices[] = {{"b1", {"Nrt-1", "Nrt-2"}},
                                                                        {"b2", {"Nrt-3"}}};
    for (const auto& [bot, names] : notices) {
      const auto chat = roster::ensure_direct_chat(g.app(), bot, std::nullopt);
      const roster::MessagesPage page = roster::page_messages(g.app(), chat->meta.id, std::nullopt, 50);
      std::vector<std::string> texts;
      for (const chat::Message& m : page.messages) {
        // b1's chat may also hold the user's "hi", so only notices are gathered.
        if (const auto* notice = std::get_if<chat::NoticeBody>(&m.body)) texts.push_back(notice->text);
      }
      EXPECT_EQ(texts, std::vector<std::string>{chat::routines_paused_notice(names)}) << bot;
    }
  }
}

TEST_F(RoutineTicker, AFoundCheckStartsOneRunWithItsReport) {
  add("rt-c", "b1", "return 1");
  // Set before the pass, so the check is caught in its wait.
  hold_checks = CancellationToken();
  pass();
  pass();  // the check still runs: none starts again
  EXPECT_EQ(checked, std::vector<std::string>{"rt-c"});
  EXPECT_TRUE(roster::routine_check_running(app(), "rt-c"));
  // Clears what came earlier, so the roster.changed found below was raised after the check was let
  // go.
  f.take_events();
  hold_checks->cancel();
  loop.run_until_idle();
  EXPECT_FALSE(roster::routine_check_running(app(), "rt-c"));
  EXPECT_EQ(roster::lookup_running_routine(app(), "rt-c"), start);
  ASSERT_EQ(started(), std::vector<std::string>{"rt-c"});
  // The job carries the whole report, so the turn can be told what the check found.
  EXPECT_EQ(f.turns().jobs().at(0).check, check_report);
  EXPECT_EQ(roster::find_routine(app(), "rt-c")->last_run_at, static_cast<double>(start));
  const auto names = f.take_event_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "roster.changed"), names.end());
}

TEST_F(RoutineTicker, ACheckDecidesTheRun) {
  struct Case {
    const char* name;
    roster::CheckReport report;
    // Runs while the check is held, between its start and its answer. Empty where nothing changes.
    std::function<void(app::App&)> meanwhile;
    bool runs;
  };
  // An empty report starts nothing, but an error does, even with nothing found. The last three
  // rows found something and still start no job, because the routine changed, was switched off or
  // went away during the check.
  const Case cases[] = {
      {"found nothing", {"", std::nullopt}, {}, false},
      {"failed", {"", "boom"}, {}, true},
      {"check edited meanwhile", {"x", std::nullopt},
       [](app::App& a) {
         roster::RoutineEdit edit;
         edit.check = "return 2";
         (void)roster::apply_routine_edit(a, "rt-c", edit);
       },
       false},
      {"switched off meanwhile", {"x", std::nullopt}, [](app::App& a) { (void)roster::set_routine_enabled(a, "rt-c", false, {}); },
       false},
      {"deleted meanwhile", {"x", std::nullopt}, [](app::App& a) { (void)roster::delete_routine(a, "rt-c"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture g;
    // `r` is a copy from before the change. The code under test must look at the stored routine
    // again after the check, or it would start a run for an outdated one.
    const roster::Routine r = give_due_routine(g, "return 1");
    // Called directly here, the function expects its caller to have taken the mark already, and
    // gives it back at the end.
    ASSERT_TRUE(roster::mark_routine_started(g.app(), "rt-c"));
    CancellationToken release;
    // Captures by reference, so `release` and `c` have to outlive the task; it finishes in the
    // last drain of this row.
    RoutineCheck held = [&](app::App&, const roster::Routine&, CancellationToken) -> Task<CheckAnswer> {
      co_await release.cancelled();
      co_return CheckAnswer{.text = {}, .report = c.report};
    };
    loop.start(run_routine_check_then_start(g.shared_app(), r, held));
    loop.run_until_idle();
    if (c.meanwhile) c.meanwhile(g.app());
    release.cancel();
    loop.run_until_idle();
    EXPECT_EQ(g.turns().jobs().size(), c.runs ? 1u : 0u);
    // Freed and stamped in every row, even after a deletion: marks go by id and do not need the
    // routine to exist.
    EXPECT_FALSE(roster::routine_check_running(g.app(), "rt-c"));
    EXPECT_EQ(roster::lookup_running_routine(g.app(), "rt-c"), start);
  }
}

// The bot has no direct chat yet and the store refuses to add one, so the
// job cannot be built: a warning, no job, and the run still counts as made.
TEST_F(RoutineTicker, AFailedStartIsLoggedAndCountsAsARun) {
  struct Case {
    const char* name;
    std::optional<std::string> check;
    std::string message;
    std::string routine_field;  // the name without a check, the id after one
  };
  const Case cases[] = {
      {"without a check", std::nullopt, "WARN starting a routine error=", "routine=C"},
      {"after a found check", "return 1", "WARN starting a routine its check called for routine=rt-c error=",
       "routine=rt-c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture g;
    give_due_routine(g, c.check);
    // Set up after the bot and routine are stored. Only inserts into chats are refused, so the
    // failure comes when the run needs its direct chat.
    testing::execute_sql(g.app().store,
                         "CREATE TRIGGER refuse_chats BEFORE INSERT ON chats BEGIN SELECT RAISE(ABORT, 'chats full'); END");
    testing::LogCapture log("warn");
    run_due_routines(g.shared_app(), loop.executor(), check());
    loop.run_until_idle();
    EXPECT_TRUE(g.turns().jobs().empty());
    std::vector<std::string> warnings;
    for (const std::string& line : log.lines()) {
      if (line.find("WARN starting a routine") != std::string::npos) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(log.lines());
    // All three parts must be in the one warning, so the cause is logged together with the routine
    // it hit.
    for (const std::string& part : {c.message, c.routine_field, std::string("chats full")}) {
      EXPECT_NE(warnings[0].find(part), std::string::npos) << warnings[0];
    }
    // Because the failed start is stamped, the routine is next due an hour from now and not on the
    // following pass.
    EXPECT_EQ(roster::find_routine(g.app(), "rt-c")->last_run_at, static_cast<double>(start));
    EXPECT_FALSE(roster::routine_check_running(g.app(), "rt-c"));
  }
}

TEST_F(RoutineTicker, TheFirstPassComesAfterThirtySeconds) {
  add("rt-1");
  loop.start(tick_routines(f.shared_app(), check()));
  loop.run_until_idle();
  // At 29 seconds the due routine is still waiting; one more second completes the wait, and the
  // first pass starts it.
  f.clock().advance(std::chrono::seconds(29));
  loop.run_until_idle();
  EXPECT_TRUE(started().empty());
  f.clock().advance(std::chrono::seconds(1));
  loop.run_until_idle();
  EXPECT_EQ(started(), std::vector<std::string>{"rt-1"});
}

TEST(RoutineRunMarks, MarkStampAndClaim) {
  AppFixture f;
  EXPECT_TRUE(roster::mark_routine_started(f.app(), "rt-1"));
  // A held mark refuses a second taker, which is what keeps two runs of a routine apart.
  EXPECT_FALSE(roster::mark_routine_started(f.app(), "rt-1"));
  EXPECT_TRUE(roster::routine_check_running(f.app(), "rt-1"));
  // Marking records no time; a time appears with the first stamp.
  EXPECT_EQ(roster::lookup_running_routine(f.app(), "rt-1"), std::nullopt);
  f.take_events();
  f.clock().advance(std::chrono::seconds(5));
  // One call does both: it frees the mark and notes the time, five seconds after start.
  roster::stamp_routine_run(f.app(), "rt-1");
  EXPECT_FALSE(roster::routine_check_running(f.app(), "rt-1"));
  EXPECT_EQ(roster::lookup_running_routine(f.app(), "rt-1"), start + 5);
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"roster.changed"});
  {
    // Takes the mark for as long as the object lives, so leaving the block does what the stamp did
    // above, early returns included.
    const roster::RoutineRunClaim claim(f.app(), "rt-1");
    EXPECT_TRUE(claim.held());
    const roster::RoutineRunClaim second(f.app(), "rt-1");
    EXPECT_FALSE(second.held());
    f.clock().advance(std::chrono::seconds(5));
  }
  EXPECT_FALSE(roster::routine_check_running(f.app(), "rt-1"));
  // The claim was made at start + 5 and ended at start + 10, so the time is that of its end.
  EXPECT_EQ(roster::lookup_running_routine(f.app(), "rt-1"), start + 10);
}

}  // namespace
}  // namespace zelto::routines
