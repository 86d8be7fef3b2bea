/*
 * Runs group rounds, in which the bots of a chat take turns answering until nobody has anything
 * new, with scripted turns in place of real ones. The fixture sets up a group of two bots and one
 * user message, and each scripted turn logs itself in a shared Played before acting on the chat.
 * The tests then compare that log with the expected order of turns. Rounds are tracked as a job of
 * their own and hold the chat's turn gate throughout, which is what stopping the chat and queueing
 * another job depend on.
 */
#include "runner/src/state/jobs/group_rounds.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/semaphore.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/jobs/remote_jobs.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/job_events.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::jobs {
namespace {

using testing::AppFixture;

// What a scripted bot does in its turn.
enum class Action { answer, pass, answer_then_user_writes, answer_then_drop_a, answer_then_delete_chat, wait_for_stop, held_answer };

// Shared between the test and the turn coroutines through a shared_ptr, so a turn that is still
// suspended keeps it alive.
struct Played {
  std::vector<std::string> turns;  // "{bot}/{round}", "!" when winding down
  bool gate_always_held = true;
  int written = 0;
  // Lets held answers go.
  Semaphore release{0};
};

// Everything is taken by value because this is a coroutine: it can be suspended long after the
// caller's arguments are gone, and references to them would dangle.
Task<JobOutcome> scripted_turn(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel, Action action,
                               std::shared_ptr<Played> played) {
  played->turns.push_back(job.bot_id + "/" + std::to_string(job.round) + (job.is_winding_down ? "!" : ""));
  // Looked at from inside a turn, where the rounds must be holding the gate. The flag is never set
  // back to true, so one unlocked turn is enough to fail the check.
  if (!chat_turn_gate(*app, job.chat_id)->is_locked()) played->gate_always_held = false;
  const auto write = [&](chat::Message message) { EXPECT_TRUE(roster::store_message(*app, message, false).ok()); };
  // Counting starts at m1, which leaves m0 to the fixture's user message. The count also sets the
  // time: the first answer is at 11, a user message written with it at 11.5 and the next answer at
  // 12, so messages sort in the order they were written.
  const std::string id = "m" + std::to_string(++played->written);
  switch (action) {
    case Action::pass:
      co_return JobOutcome::pass;
    case Action::wait_for_stop:
      // Parks the turn until the chat is stopped, so a test can look at the state while a turn is
      // running.
      co_await cancel.cancelled();
      co_return JobOutcome::error;
    case Action::answer_then_user_writes:
      write(testing::bot_text(id, job.chat_id, job.bot_id, "answer", 10 + played->written));
      write(testing::user_text(id + "-you", job.chat_id, "wait, another thing", 10.5 + played->written));
      co_return JobOutcome::sent;
    case Action::held_answer: {
      // The semaphore starts with no permits, so the turn waits here until the test adds one, and
      // writes its answer only then.
      const SemaphorePermit permit = co_await played->release.acquire();
      write(testing::bot_text(id, job.chat_id, job.bot_id, "answer", 10 + played->written));
      co_return JobOutcome::sent;
    }
    case Action::answer_then_delete_chat:
      write(testing::bot_text(id, job.chat_id, job.bot_id, "answer", 10 + played->written));
      // As a deletion synced from another Device: nothing stops the rounds.
      app->roster.state.with_lock([&](roster::RosterState& s) { s.chats.clear(); });
      co_return JobOutcome::sent;
    case Action::answer_then_drop_a:
      // Takes b-a out of the chat while the rounds are under way, then falls through to give the
      // normal answer.
      app->roster.state.with_lock([&](roster::RosterState& s) {
        auto& ids = s.chats.front().meta.bot_ids;
        ids.erase(std::remove(ids.begin(), ids.end(), "b-a"), ids.end());
      });
      [[fallthrough]];
    case Action::answer:
      write(testing::bot_text(id, job.chat_id, job.bot_id, "answer", 10 + played->written));
      co_return JobOutcome::sent;
  }
  co_return JobOutcome::error;
}

// The script is a plain function pointer, so the lambdas in the table cannot capture anything; a
// turn is chosen from the job's bot and round alone.
struct RoundsCase {
  std::string name;
  // The action of each turn, from its bot and round.
  Action (*script)(const roster::Job&);
  bool drop_b_from_roster = false;
  std::vector<std::string> turns;
};

// Both bots get this Device as their runner, so their turns run here and reach the scripted body.
// The user message at time 1 comes before any scripted answer.
struct GroupRoundsTest : ::testing::TestWithParam<RoundsCase> {
  GroupRoundsTest() {
    f.give_machine_record();
    for (const auto& [id, name] : {std::pair{"b-a", "Ada"}, std::pair{"b-b", "Bo"}}) {
      roster::Bot bot = AppFixture::sample_bot(id, name);
      bot.runner_id = f.device_id();
      bots.push_back(bot);
      f.add_bot(bot);
    }
    chat::Chat group = AppFixture::sample_chat("g", {"b-a", "b-b"});
    f.add_chat(group);
    EXPECT_TRUE(roster::store_message(f.app(), testing::user_text("m0", "g", "hello both", 1), false).ok());
  }

  // Registers the rounds as a tracked job before they run, as their caller must. The job has an
  // empty bot id because it belongs to no single bot, and it shares the cancellation token, which
  // lets stop_chat reach the rounds.
  GroupRounds start_rounds() {
    GroupRounds rounds{"g", "m0", bots, new_round_id(), CancellationToken{}};
    track_job(f.app(), TrackedJob{rounds.round_id, "g", "", std::nullopt, std::nullopt, rounds.cancel});
    return rounds;
  }

  void script(Action (*pick)(const roster::Job&)) {
    f.turns().set_turn_body([pick, played = played](std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel) {
      const Action action = pick(job);
      return scripted_turn(std::move(app), std::move(job), std::move(cancel), action, played);
    });
  }

  // Members are destroyed in reverse order, so the loop goes before the app fixture. Keep f first.
  AppFixture f;
  testing::TestLoop loop;
  std::vector<roster::Bot> bots;
  std::shared_ptr<Played> played = std::make_shared<Played>();
};

TEST_P(GroupRoundsTest, RoundsEndWhenNobodyHasAnythingNew) {
  const RoundsCase& c = GetParam();
  script(c.script);
  if (c.drop_b_from_roster) {
    // Removes b-b, the last bot added, from the roster while the rounds still list it. Whether a
    // bot may speak is thus decided when its turn comes, not when the rounds start.
    f.app().roster.state.with_lock([](roster::RosterState& s) { s.bots.pop_back(); });
  }
  GroupRounds rounds = start_rounds();
  const std::string round_id = rounds.round_id;
  loop.run(run_group_rounds(f.shared_app(), std::move(rounds)));
  EXPECT_EQ(played->turns, c.turns);
  EXPECT_TRUE(played->gate_always_held);
  // The rounds must let go of the gate and remove their own job on every way out, or the chat
  // would accept no further turns.
  EXPECT_FALSE(chat_turn_gate(f.app(), "g")->is_locked());
  EXPECT_TRUE(f.app().jobs.running_turns.copy().empty());
}

// A bot gets a turn while there is something it has not yet answered; its own message does not
// count. When b-a answers and b-b passes, nothing is new to either, so round 2 never starts. If
// both keep answering, three normal rounds are followed by a fourth marked as winding down, which
// makes 2 x 4 = 8 turns. A user message or a deleted chat ends the rounds after the current turn.
INSTANTIATE_TEST_SUITE_P(
    Scripts, GroupRoundsTest,
    ::testing::Values(
        RoundsCase{"AnswerThenPass",
                   [](const roster::Job& job) { return job.bot_id == "b-a" ? Action::answer : Action::pass; },
                   false,
                   {"b-a/1", "b-b/1"}},
        RoundsCase{"BothAlwaysAnswer", [](const roster::Job&) { return Action::answer; }, false,
                   {"b-a/1", "b-b/1", "b-a/2", "b-b/2", "b-a/3", "b-b/3", "b-a/4!", "b-b/4!"}},
        RoundsCase{"UserWritesDuringTheFirstTurn",
                   [](const roster::Job&) { return Action::answer_then_user_writes; },
                   false,
                   {"b-a/1"}},
        RoundsCase{"ABotLeavesTheChat",
                   [](const roster::Job& job) {
                     // By the end of round 2 b-b is alone in the chat and the last answer is its
                     // own, so there is no round 3.
                     return job.bot_id == "b-b" && job.round == 2 ? Action::answer_then_drop_a : Action::answer;
                   },
                   false,
                   {"b-a/1", "b-b/1", "b-a/2", "b-b/2"}},
        RoundsCase{"TheChatIsDeletedDuringATurn", [](const roster::Job&) { return Action::answer_then_delete_chat; },
                   false, {"b-a/1"}},
        RoundsCase{"ABotLeftTheRoster", [](const roster::Job&) { return Action::answer; }, true, {"b-a/1"}}),
    [](const ::testing::TestParamInfo<RoundsCase>& info) { return info.param.name; });

TEST_F(GroupRoundsTest, StoppingTheChatEndsTheRoundsAndTheirJob) {
  script([](const roster::Job&) { return Action::wait_for_stop; });
  GroupRounds rounds = start_rounds();
  const std::string round_id = rounds.round_id;
  // Clears the setup's events so that the next batch holds the start of the first turn and nothing
  // else.
  f.take_events();
  auto task = loop.start(run_group_rounds(f.shared_app(), std::move(rounds)));
  loop.run_until_idle();
  ASSERT_EQ(played->turns, (std::vector<std::string>{"b-a/1"}));
  const auto started = testing::take_job_events(f);
  ASSERT_EQ(started.size(), 1u);
  const std::string job_id_marker = "\"job_id\":\"job-";
  ASSERT_NE(started[0].find(job_id_marker), std::string::npos);

  // Stopping cancels both the parked turn and the rounds around it. The log must stay at b-a/1:
  // b-b may not get its turn after the stop.
  stop_chat(f.app(), "g");
  loop.run_until_idle();
  ASSERT_TRUE(task.is_finished());
  EXPECT_EQ(played->turns, (std::vector<std::string>{"b-a/1"}));
  const auto finished = testing::take_job_events(f);
  // The turn finishes first and the job of the rounds after it, so a listener never sees the
  // rounds end with a turn still open.
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_NE(finished[0].find("\"event\":\"job.finished\""), std::string::npos);
  EXPECT_NE(finished[0].find("\"bot_id\":\"b-a\""), std::string::npos);
  EXPECT_NE(finished[1].find("\"job_id\":\"" + round_id + "\""), std::string::npos);
  EXPECT_TRUE(f.app().jobs.running_turns.copy().empty());
}

TEST_F(GroupRoundsTest, AJobOfTheChatWaitsForTheRounds) {
  // Jobs of kind "turn" come from outside the rounds and pass, as does b-b. Just b-a's turn within
  // the rounds is held, which keeps the gate locked while the other job is started.
  script([](const roster::Job& job) {
    if (job.kind == "turn" || job.bot_id == "b-b") return Action::pass;
    return Action::held_answer;
  });
  GroupRounds rounds = start_rounds();
  auto task = loop.start(run_group_rounds(f.shared_app(), std::move(rounds)));
  loop.run_until_idle();
  // Starting the job returns without waiting for its turn; the job itself then queues for the
  // chat's gate.
  loop.run(start_local_job(f.shared_app(), new_turn_job(f.app(), "g", "b-b", "m0"), std::nullopt));
  loop.run_until_idle();
  EXPECT_EQ(played->turns, (std::vector<std::string>{"b-a/1"}));
  played->release.add_permits(1);
  loop.run_until_idle();
  ASSERT_TRUE(task.is_finished());
  // Once released, the rounds go on to b-b/1 before the waiting job gets in. That job is logged as
  // b-b/0, since a turn outside any rounds has round 0.
  EXPECT_EQ(played->turns, (std::vector<std::string>{"b-a/1", "b-b/1", "b-b/0"}));
}

}  // namespace
}  // namespace zelto::jobs
