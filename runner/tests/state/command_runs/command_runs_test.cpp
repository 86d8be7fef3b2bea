/*
 * Drives the command run functions from outside, as a turn, a permission question, a roster
 * change, quitting and start-up would, and checks the stored cards and the list of entries. An
 * entry ties a call of one bot in one chat to its card, and to a session once one has started;
 * calls without a session close their card themselves, while session-backed cards follow the
 * session. A card is first stored, then registered, then its session is started under the same
 * call id. Tests that leave a session running stop it before the fixture goes. The last tests
 * cover cards that an earlier run left open.
 */
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/command_runs/stale_command_runs.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"
#include "runner/tests/support/command_run_fixture.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::command_runs {
namespace {

using namespace std::chrono_literals;
using testing::CommandRunFixture;

// Counts entries with and without a session. The list is shared with the watchers, so it is read
// under its lock.
std::size_t entry_count(app::App& app) {
  return app.command_runs.entries.with_lock([](const std::vector<CommandRunEntry>& e) { return e.size(); });
}

TEST(CommandRuns, ACardUpdateWritesOnlyAToolBodyWithARun) {
  CommandRunFixture f;
  testing::put_message(f.app().store, testing::tool_card("plain", "c1", "b1", false, 1));
  testing::put_message(f.app().store, testing::bot_text("text", "c1", "b1", "hi", 2));
  f.put_card("card");
  // A tool card without a run, a message that is no tool card and an id that is not stored: each
  // must be left alone without a write or a failure.
  for (const char* id : {"plain", "text", "missing"}) {
    mark_run_asking(f.app(), "c1", id, "Your rule: rm", std::nullopt);
    finish_command_card(f.app(), "c1", "call-1", id, "bash finished", "done", false);
    EXPECT_EQ(f.take_card_writes(), 0u) << id;
  }
  EXPECT_FALSE(f.card("plain").run.has_value());
  // The same call on a card with a run writes once, which shows that the zeros above are not due
  // to the call itself.
  mark_run_asking(f.app(), "c1", "card", "Your rule: rm", "rm *");
  EXPECT_EQ(f.take_card_writes(), 1u);
  EXPECT_EQ(f.card("card").run->state, "asking");
  EXPECT_EQ(f.card("card").run->reason, "Your rule: rm");
  EXPECT_EQ(f.card("card").run->rule, "rm *");
}

TEST(CommandRuns, PermissionDecisions) {
  struct Case {
    PermissionDecision decision;
    // Whether the turn's cancellation token had been cancelled before the decision arrived. It
    // turns a denial into "stopped", since the question then ended with the turn and not by a
    // user's no.
    bool fired;
    std::string decision_text, state;
    // The rule offered with the question stays on the card only for "always"; the other decisions
    // clear it.
    bool rule_kept;
  };
  const std::vector<Case> cases = {
      {PermissionDecision::allowed, false, "allowed", "running", false},
      {PermissionDecision::always, false, "always", "running", true},
      {PermissionDecision::denied, false, "denied", "denied", false},
      {PermissionDecision::denied, true, "denied", "stopped", false},
      {PermissionDecision::expired, false, "expired", "expired", false},
      {PermissionDecision::dismissed, false, "dismissed", "dismissed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decision_text + (c.fired ? " after a stop" : ""));
    CommandRunFixture f;
    f.put_card("card");
    // Puts a rule on the card first, so that the check below can tell a cleared rule from one that
    // was never there.
    mark_run_asking(f.app(), "c1", "card", "asks", "npm *");
    CancellationToken handle;
    if (c.fired) handle.cancel();
    apply_permission_decision(f.app(), "c1", "card", c.decision, handle);
    const chat::CommandRun run = *f.card("card").run;
    // The decision text stays "denied" even where the state becomes "stopped", so the two fields
    // must be read apart.
    EXPECT_EQ(run.decision, c.decision_text);
    EXPECT_EQ(run.state, c.state);
    EXPECT_EQ(run.rule, c.rule_kept ? std::optional<std::string>("npm *") : std::nullopt);
  }
}

TEST(CommandRuns, TheCommandToolsChanges) {
  CommandRunFixture f;
  f.put_card("card");
  // The change runs on the stored run and is written back. The three steps work on one card in
  // turn, so each starts from what the last one left.
  update_command_run(f.app(), "c1", "card", [](chat::CommandRun& run) { mark_run_checking(run, "dev-1"); });
  EXPECT_EQ(f.card("card").run->state, "checking");
  EXPECT_EQ(f.card("card").run->device, "dev-1");
  update_command_run(f.app(), "c1", "card", mark_run_allowed);
  EXPECT_EQ(f.card("card").run->state, "running");
  // Nobody answered the question: the run ends as "denied" with the reason that was asked about,
  // and the outcome tells it apart from a user's denial.
  update_command_run(f.app(), "c1", "card", [](chat::CommandRun& run) { mark_run_unanswered(run, "asks"); });
  const chat::CommandRun run = *f.card("card").run;
  EXPECT_EQ(run.state, "denied");
  EXPECT_EQ(run.reason, "asks");
  EXPECT_EQ(run.outcome, "Needs your permission, and nobody was here to give it");
}

TEST(CommandRuns, FinishingACallWithoutASession) {
  struct Case {
    std::string name;
    std::string result;
    bool is_error;
    std::string state;
    // Output comes from the result's last non-blank lines. The outcome is filled only for an
    // error, from the result's first line; if that line is blank it stays empty, even when a later
    // line has text.
    std::optional<std::string> output, outcome;
  };
  // Holds 22 lines with a blank one after each. The 20 kept are l3 to l22, while the outcome is
  // still l1, because it is taken from the whole result and not from the cut output.
  std::string many;
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (int i = 1; i <= 22; ++i) many += "l" + std::to_string(i) + "\n\n";
  std::string last20;
  for (int i = 3; i <= 22; ++i) last20 += (i > 3 ? "\n" : "") + ("l" + std::to_string(i));
#pragma GCC diagnostic pop
  const std::vector<Case> cases = {
      {"success", "hello\n", false, "exited", "hello", std::nullopt},
      {"error", "bash: foo: not found  \nmore\n", true, "failed", "bash: foo: not found\nmore",
       "bash: foo: not found"},
      {"error with a blank first line", "  \nsecond\n", true, "failed", "second", std::nullopt},
      {"no output", "", false, "exited", std::nullopt, std::nullopt},
      {"twenty non-blank lines", many, true, "failed", last20, "l1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRunFixture f;
    f.put_card("card");
    // Registered but never given a session, so the call's own result decides how the run ends.
    register_command_card(f.app(), "c1", "b1", "call-1", "card");
    finish_command_card(f.app(), "c1", "call-1", "card", "bash finished", c.result, c.is_error);
    const chat::ToolBody body = f.card("card");
    EXPECT_EQ(body.summary, "bash finished");
    // Detail and result keep the text uncut; the trimming and the limit of 20 lines apply to the
    // run's output.
    EXPECT_EQ(body.detail, c.result);
    EXPECT_EQ(body.result, c.result);
    EXPECT_FALSE(body.is_running);
    EXPECT_EQ(body.is_error, c.is_error);
    EXPECT_EQ(body.run->state, c.state);
    EXPECT_EQ(body.run->output, c.output);
    EXPECT_EQ(body.run->outcome, c.outcome);
    // With no session to follow, the entry has done its work and is removed when the call
    // finishes.
    EXPECT_EQ(entry_count(f.app()), 0u);
  }
}

TEST(CommandRuns, AFinishedCardIsStoredComplete) {
  struct Case {
    std::string name;
    std::function<void(CommandRunFixture&)> act;
    // Whether the message is stored as complete. That is not the same as the run being over: a
    // call that returned completes its card even while its session runs on.
    bool complete;
  };
  const std::vector<Case> cases = {
      {"a call without a session finished",
       [](CommandRunFixture& f) { finish_command_card(f.app(), "c1", "call-1", "card", "ls finished", "a\n", false); },
       true},
      {"a call that failed",
       [](CommandRunFixture& f) { finish_command_card(f.app(), "c1", "call-1", "card", "bash failed", "no", true); },
       true},
      {"a call returned while its session runs on",
       [](CommandRunFixture& f) {
         f.start("call-1", f.new_session("s1"));
         finish_command_card(f.app(), "c1", "call-1", "card", "bash finished", "", false);
       },
       true},
      {"an unstarted run stopped at the turn's end",
       [](CommandRunFixture& f) { stop_unstarted_command_run(f.app(), "c1", "call-1", "card"); }, true},
      {"a session's end while its call still waits",
       [](CommandRunFixture& f) {
         // The call does not return in this case. The session's end alone completes the card,
         // through the watcher that the run of the loop lets go on.
         auto session = f.new_session("s1");
         f.start("call-1", session);
         session->set_outcome(agent::CommandExited{0});
         f.run();
       },
       true},
      {"a session still running under a running call",
       [](CommandRunFixture& f) { f.start("call-1", f.new_session("s1")); }, false},
      {"a permission asked", [](CommandRunFixture& f) { mark_run_asking(f.app(), "c1", "card", "asks", std::nullopt); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRunFixture f;
    f.put_card("card");
    register_command_card(f.app(), "c1", "b1", "call-1", "card");
    c.act(f);
    EXPECT_EQ(f.is_stored_complete("card"), c.complete);
    // Two of the cases leave a session running; in the others this finds nothing left to stop.
    stop_command_sessions_on_quit(f.app());
  }
}

TEST(CommandRuns, FinishingLeavesAFinalRunAsItIs) {
  CommandRunFixture f;
  f.put_card("card");
  apply_permission_decision(f.app(), "c1", "card", PermissionDecision::denied, CancellationToken());
  // The denial has already closed the run. The call's error may still set the card's summary, but
  // it must not turn "denied" into "failed" or add an outcome.
  finish_command_card(f.app(), "c1", "call-1", "card", "bash failed", "denied", true);
  EXPECT_EQ(f.card("card").run->state, "denied");
  EXPECT_EQ(f.card("card").run->outcome, std::nullopt);
  EXPECT_EQ(f.card("card").summary, "bash failed");
}

TEST(CommandRuns, FinishingWithASessionFollowsTheSession) {
  CommandRunFixture f;
  f.put_card("card");
  register_command_card(f.app(), "c1", "b1", "call-1", "card");
  auto session = f.new_session("s1", "make");
  f.start("call-1", session);
  session->add_output("compiling\n");
  finish_command_card(f.app(), "c1", "call-1", "card", "bash finished", "compiling", false);
  chat::ToolBody body = f.card("card");
  // The summary passed in was "bash finished". It gives way to the session's own line, because the
  // command is still running; the result still comes from the call.
  EXPECT_EQ(body.summary, "Running");
  EXPECT_EQ(body.run->state, "running");
  EXPECT_EQ(body.run->session_id, "s1");
  EXPECT_EQ(body.result, "compiling");
  // The flag is set because the call finished while the session had no outcome. It is what later
  // tells the watcher to start a follow-up turn.
  const bool outlived = f.app().command_runs.entries.with_lock(
      [](const std::vector<CommandRunEntry>& e) { return e.size() == 1 && e[0].outlived; });
  EXPECT_TRUE(outlived);
  stop_command_sessions_on_quit(f.app());
}

TEST(CommandRuns, StoppingAnUnstartedRun) {
  CommandRunFixture f;
  f.put_card("card");
  register_command_card(f.app(), "c1", "b1", "call-1", "card");
  stop_unstarted_command_run(f.app(), "c1", "call-1", "card");
  EXPECT_EQ(f.card("card").run->state, "stopped");
  EXPECT_EQ(f.card("card").run->outcome, "Stopped");
  EXPECT_EQ(entry_count(f.app()), 0u);
  f.take_card_writes();
  // The run is already final and the entry gone, so a second stop must change nothing and write
  // nothing.
  stop_unstarted_command_run(f.app(), "c1", "call-1", "card");
  EXPECT_EQ(f.take_card_writes(), 0u);

  // A session-backed run is left to its watcher.
  f.put_card("live");
  register_command_card(f.app(), "c1", "b1", "call-2", "live");
  auto session = f.new_session("s2");
  f.start("call-2", session);
  // The call has a session here, so the function must not touch it: the card stays running, the
  // entry stays and the command is not stopped.
  stop_unstarted_command_run(f.app(), "c1", "call-2", "live");
  EXPECT_EQ(f.card("live").run->state, "running");
  EXPECT_EQ(entry_count(f.app()), 1u);
  EXPECT_FALSE(tools::bash_session_outcome(*session));
  stop_command_sessions_on_quit(f.app());
}

TEST(CommandRuns, AHandOverWritesOnce) {
  CommandRunFixture f;
  f.put_card("card");
  register_command_card(f.app(), "c1", "b1", "call-1", "card");
  auto session = f.new_session("s1");
  f.start("call-1", session);
  // Drops the writes from setting up, so that the hand-over's own write can be counted.
  f.take_card_writes();
  hand_over_turn_runs(f.app(), "c1", "b1");
  EXPECT_EQ(f.take_card_writes(), 1u);
  EXPECT_TRUE(f.card("card").run->handed_over);
  hand_over_turn_runs(f.app(), "c1", "b1");
  // The run is marked already, so neither way of handing it over writes the card again.
  hand_over_if_waiting(f.app(), "c1", "b1", "s1");
  EXPECT_EQ(f.take_card_writes(), 0u);
  stop_command_sessions_on_quit(f.app());
}

TEST(CommandRuns, HandOverIfWaitingNeedsAWaitingSession) {
  CommandRunFixture f;
  f.put_card("card");
  register_command_card(f.app(), "c1", "b1", "call-1", "card");
  auto session = f.new_session("s1", "read -p 'Name: ' n");
  f.start("call-1", session);
  session->add_output("Name: ");
  // The prompt has only just been printed. A session counts as waiting after 2 s of quiet, so
  // nothing is handed over yet.
  hand_over_if_waiting(f.app(), "c1", "b1", "s1");
  EXPECT_FALSE(f.card("card").run->handed_over);
  f.clock().advance(2s);  // the watcher is not run: only the hand-over writes
  // The session is waiting by now, but the bot does not match here and the session id does not
  // match in the next call. Both must be ignored.
  hand_over_if_waiting(f.app(), "c1", "b2", "s1");
  hand_over_if_waiting(f.app(), "c1", "b1", "other");
  EXPECT_FALSE(f.card("card").run->handed_over);
  // The hand-over also brings the run up to date from the session. State and prompt could not come
  // from the watcher, which has not run since the clock moved.
  hand_over_if_waiting(f.app(), "c1", "b1", "s1");
  const chat::CommandRun run = *f.card("card").run;
  EXPECT_TRUE(run.handed_over);
  EXPECT_EQ(run.state, "waiting");
  EXPECT_EQ(run.prompt, "Name:");
  stop_command_sessions_on_quit(f.app());
}

TEST(CommandRuns, LookUps) {
  CommandRunFixture f;
  register_command_card(f.app(), "c1", "b1", "call-1", "card");
  EXPECT_EQ(command_card_id(f.app(), "c1", "call-1"), "card");
  EXPECT_EQ(command_card_id(f.app(), "c2", "call-1"), std::nullopt);
  auto session = f.new_session("s1");
  // No entry matches this call, so the session gets an entry of its own without a card. It can be
  // found and stopped like the others, but there is no card to refresh.
  f.start("call-9", session);  // a call without a card
  EXPECT_EQ(command_card_id(f.app(), "c1", "call-9"), std::nullopt);
  EXPECT_EQ(find_command_session(f.app(), "c1", "b1", "s1"), session);
  // Finding a session takes the chat, the bot and the session id together; knowing the id is not
  // enough. is_session_registered asks for the id alone.
  EXPECT_EQ(find_command_session(f.app(), "c1", "b2", "s1"), nullptr);
  EXPECT_EQ(find_command_session(f.app(), "c2", "b1", "s1"), nullptr);
  EXPECT_TRUE(is_session_registered(f.app(), "s1"));
  EXPECT_FALSE(refresh_command_card(f.app(), "s1"));
  forget_command_session(f.app(), "s1");
  EXPECT_FALSE(is_session_registered(f.app(), "s1"));
  // What remains is the entry of "call-1", which has a card and no session. Forgetting s1 removed
  // the other one.
  EXPECT_EQ(entry_count(f.app()), 1u);
  EXPECT_EQ(command_run_limits(f.app()).max_live_runs, 8u);
  EXPECT_EQ(command_run_limits(f.app()).idle_limit, 1800s);
}

TEST(CommandRuns, SessionStartedAttachesToTheFirstMatchingEntry) {
  CommandRunFixture f;
  f.put_card("m1");
  f.put_card("m2");
  // Registered first and with the same call id, but for another bot. Matching by call id alone
  // would attach the session here.
  register_command_card(f.app(), "c1", "b2", "call-1", "other-bot");
  register_command_card(f.app(), "c1", "b1", "call-1", "m1");
  register_command_card(f.app(), "c1", "b1", "call-1", "m2");
  auto first = f.new_session("s1");
  auto second = f.new_session("s2");
  f.start("call-1", first);
  // The entry of m1 already has a session, so the second start under the same call id goes on to
  // the next free entry, m2.
  f.start("call-1", second);
  const auto sessions = f.app().command_runs.entries.with_lock([](const std::vector<CommandRunEntry>& entries) {
    std::vector<std::string> out;
    // Each entry here was registered with a card, so its message id is set. An entry made by a
    // session start without a card has none.
    for (const auto& e : entries) out.push_back(*e.message_id + "=" + (e.session ? e.session->id() : "-"));
    return out;
  });
  EXPECT_EQ(sessions, (std::vector<std::string>{"other-bot=-", "m1=s1", "m2=s2"}));
  EXPECT_EQ(f.card("m1").run->session_id, "s1");
  EXPECT_EQ(f.card("m2").run->session_id, "s2");
  stop_command_sessions_on_quit(f.app());
}

TEST(CommandRuns, ANinthSessionStopsTheEarliest) {
  CommandRunFixture f;
  std::vector<std::shared_ptr<tools::BashSession>> sessions;
  // The limit is 8 live runs, so the first eight starts fit and the ninth is the one that pushes
  // out s1.
  for (int i = 1; i <= 9; ++i) {
    const std::string n = std::to_string(i);
    f.put_card("m" + n);
    register_command_card(f.app(), "c1", "b1", "call-" + n, "m" + n);
    sessions.push_back(f.new_session("s" + n));
    f.start("call-" + n, sessions.back());
  }
  // Gives the watcher of s1 time to write the stop to its card.
  f.advance(1s);
  EXPECT_EQ(tools::bash_session_outcome(*sessions[0]),
            tools::CommandOutcome(agent::CommandStopped{"Stopped to make room for a newer command (8 at most)"}));
  // The reason for the stop reaches the card as its summary, so the user can see why the command
  // ended.
  EXPECT_EQ(f.card("m1").run->state, "stopped");
  EXPECT_EQ(f.card("m1").summary, "Stopped to make room for a newer command (8 at most)");
  for (std::size_t i = 1; i < 9; ++i) EXPECT_FALSE(tools::bash_session_outcome(*sessions[i])) << i;
  stop_command_sessions_on_quit(f.app());
}

TEST(CommandRuns, StoppingAChatOrOneBotOfIt) {
  CommandRunFixture f;
  f.add_chat_with_bots();
  auto mine = f.new_session("s1");
  auto other_bot = f.new_session("s2");
  auto other_chat = f.new_session("s3");
  f.start("call-1", mine);
  // Chat and bot are given where they differ from the defaults, c1 and b1.
  f.start("call-2", other_bot, "c1", "b2");
  f.start("call-3", other_chat, "c2", "b1");
  stop_bot_command_runs(f.app(), "c1", "b1");
  // The stop reaches the session before the function returns; the loop has not run since the call.
  EXPECT_EQ(tools::bash_session_outcome(*mine), tools::CommandOutcome(agent::CommandStopped{"Stopped"}));
  EXPECT_FALSE(tools::bash_session_outcome(*other_bot));
  // Stops the sessions of the chat's remaining bots too. The session in c2 belongs to the same bot
  // as the first, but not to this chat.
  stop_chat_command_runs(f.app(), "c1");
  EXPECT_EQ(tools::bash_session_outcome(*other_bot), tools::CommandOutcome(agent::CommandStopped{"Stopped"}));
  EXPECT_FALSE(tools::bash_session_outcome(*other_chat));
  // Stopping does not remove entries. Ended sessions stay in the list, where their watchers can
  // still deal with the end.
  EXPECT_EQ(entry_count(f.app()), 3u);
  stop_command_sessions_on_quit(f.app());
}

TEST(CommandRuns, DeletedChatsAndBotsStopTheirRuns) {
  struct Case {
    std::string name;
    // Returns nothing, as ASSERT_TRUE needs. A failed assertion leaves only this function, and the
    // checks below still run.
    std::function<void(CommandRunFixture&)> change;
    std::vector<std::string> stopped;  // of s1 (c1/b1), s2 (c1/b2), s3 (c2/b1)
  };
  const std::vector<Case> cases = {
      {"delete_chat", [](CommandRunFixture& f) { ASSERT_TRUE(roster::delete_chat(f.app(), "c1").ok()); }, {"s1", "s2"}},
      {"delete_bot", [](CommandRunFixture& f) { ASSERT_TRUE(roster::delete_bot(f.app(), "b1").ok()); }, {"s1", "s3"}},
      {"a roster without the bot in the chat",
       [](CommandRunFixture& f) {
         // Changes the roster directly, past the delete functions, and leaves both the chat and
         // the bot in place. Only the membership of b1 in c1 ends, so s1 must stop and s3 in c2
         // must not.
         f.app().roster.state.with_lock([](roster::RosterState& s) {
           for (auto& chat : s.chats) {
             if (chat.meta.id == "c1") chat.meta.bot_ids = {"b2"};
           }
         });
         stop_runs_of_deleted_chat_or_bot(f.app());
       },
       {"s1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRunFixture f;
    f.add_chat_with_bots();
    // An entry without a session, for a bot that its chat does not list. It is dropped in each of
    // the three cases, which shows that the whole list is checked against the roster and not just
    // the chat or bot that changed.
    register_command_card(f.app(), "c2", "b2", "call-x", "no-session");  // c2 does not list b2
    std::map<std::string, std::shared_ptr<tools::BashSession>> sessions{
        {"s1", f.new_session("s1")}, {"s2", f.new_session("s2")}, {"s3", f.new_session("s3")}};
    f.start("call-1", sessions["s1"]);
    f.start("call-2", sessions["s2"], "c1", "b2");
    f.start("call-3", sessions["s3"], "c2", "b1");
    c.change(f);
    for (const auto& [id, session] : sessions) {
      const bool stopped = std::find(c.stopped.begin(), c.stopped.end(), id) != c.stopped.end();
      if (stopped) {
        EXPECT_EQ(tools::bash_session_outcome(*session),
                  tools::CommandOutcome(agent::CommandStopped{"Stopped: its chat or bot was deleted"}))
            << id;
      } else {
        EXPECT_FALSE(tools::bash_session_outcome(*session)) << id;
      }
      // Unlike a plain stop of a chat or bot, a deletion also removes the entry at once, as no
      // card is left for which the session would have to be found.
      EXPECT_EQ(is_session_registered(f.app(), id), !stopped) << id;
    }
    EXPECT_EQ(command_card_id(f.app(), "c2", "call-x"), std::nullopt);
    stop_command_sessions_on_quit(f.app());
  }
}

TEST(CommandRuns, QuittingStopsEverySessionAndWritesItsCard) {
  CommandRunFixture f;
  f.put_card("m1");
  f.put_card("m2");
  register_command_card(f.app(), "c1", "b1", "call-1", "m1");
  register_command_card(f.app(), "c1", "b1", "call-2", "m2");
  f.start("call-1", f.new_session("s1"));
  f.start("call-2", f.new_session("s2"));
  // The cards must be written before this returns, since on a real quit the loop may not get
  // another turn.
  stop_command_sessions_on_quit(f.app());  // the watchers do not run before the checks
  for (const char* id : {"m1", "m2"}) {
    EXPECT_EQ(f.card(id).run->state, "stopped") << id;
    EXPECT_EQ(f.card(id).run->outcome, "Stopped when Zelto quit") << id;
    EXPECT_EQ(f.card(id).summary, "Stopped when Zelto quit") << id;
    // The message must not be left looking as if it were still working when the chat is opened
    // again.
    EXPECT_FALSE(f.card(id).is_running) << id;
  }
}

TEST(CommandRuns, CloseStaleCommandRuns) {
  CommandRunFixture f;
  roster::Bot elsewhere = testing::AppFixture::sample_bot("far");
  // The bot belongs to another Runner, so its open card may stand for a command that still runs
  // there.
  elsewhere.runner_id = "another-runner";
  f.fixture.add_bot(elsewhere);
  f.put_card("open");
  f.put_card("far-card", "c1", "far");
  f.put_card("held");
  // The entry marks the card as belonging to a live call of this process, although no session has
  // started yet.
  register_command_card(f.app(), "c1", "b1", "call-held", "held");
  // Written one step after the runs were opened, so it belongs to this process and not to an
  // earlier one, even without an entry.
  f.put_card("new", "c1", "b1", f.app().command_runs.opened_at() + 1);
  f.put_card("final");
  apply_permission_decision(f.app(), "c1", "final", PermissionDecision::expired, CancellationToken());
  // Taken before the clean-up and compared as a whole afterwards, so that a change to any field of
  // the body would show.
  const chat::ToolBody final_before = f.card("final");

  // Of the five cards just "open" is closed. The others are kept because of their Runner, their
  // entry, their time or their final state, one reason each.
  close_stale_command_runs(f.app());
  const chat::ToolBody open = f.card("open");
  EXPECT_EQ(open.run->state, "stopped");
  EXPECT_EQ(open.run->outcome, "Stopped when Zelto quit");
  EXPECT_EQ(open.summary, "Stopped when Zelto quit");
  EXPECT_FALSE(open.is_running);
  EXPECT_EQ(f.card("far-card").run->state, "running");
  EXPECT_EQ(f.card("held").run->state, "running");
  EXPECT_EQ(f.card("new").run->state, "running");
  EXPECT_EQ(f.card("final"), final_before);
  // Closed cards are complete; the repair leaves cards of live turns
  // and of other Runners as they are.
  EXPECT_TRUE(f.is_stored_complete("open"));
  EXPECT_TRUE(f.is_stored_complete("final"));
  EXPECT_FALSE(f.is_stored_complete("far-card"));
  EXPECT_FALSE(f.is_stored_complete("held"));
  EXPECT_FALSE(f.is_stored_complete("new"));
}

TEST(CommandRuns, StartUpCompletesClosedCardsLeftStreaming) {
  CommandRunFixture f;
  // As earlier versions stored a finished command: run closed, message
  // still streaming.
  chat::Message left = testing::tool_card("left", "c1", "b1", true, f.app().command_runs.opened_at() - 60);
  // The run is final, so this card is not closed again: its state stays "exited" and does not
  // become "stopped".
  std::get<chat::ToolBody>(left.body).run->state = "exited";
  left.state = chat::StreamingState{};
  testing::put_message(f.app().store, left);
  f.take_card_writes();
  close_stale_command_runs(f.app());
  EXPECT_TRUE(f.is_stored_complete("left"));
  EXPECT_FALSE(f.card("left").is_running);
  EXPECT_EQ(f.card("left").run->state, "exited");
  // One write completes the message and clears the running mark together.
  EXPECT_EQ(f.take_card_writes(), 1u);
  // Once: the next start has nothing left to repair.
  close_stale_command_runs(f.app());
  EXPECT_EQ(f.take_card_writes(), 0u);
}

TEST(CommandRuns, CloseStaleCommandRunsLogsAReadError) {
  CommandRunFixture f;
  // Without the table the cards cannot be read. The clean-up must log that and return, so that
  // start-up can go on.
  testing::execute_sql(f.app().store, "DROP TABLE messages");
  {
    // Only the shell target lets the line through.
    testing::LogCapture log("off,zelto::shell=warn");
    close_stale_command_runs(f.app());
    // Exactly one line, so the error is reported once and not for each card or chat.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("WARN reading command cards error="), std::string::npos) << log.lines()[0];
  }
  // The second capture lets through the app target down to trace. It stays empty, so the warning
  // does not come from there as well.
  testing::LogCapture other("off,zelto::app=trace");
  close_stale_command_runs(f.app());
  EXPECT_TRUE(other.lines().empty());
}

TEST(CommandRuns, CloseStaleCommandRunsNeedsADeviceId) {
  testing::AppFixture fixture;  // no machine record
  roster::Bot bot = testing::AppFixture::sample_bot("b1");
  fixture.add_bot(bot);
  fixture.add_chat(testing::AppFixture::sample_chat("c1", {"b1"}));
  testing::put_message(fixture.app().store, testing::tool_card("open", "c1", "b1", true, 1));
  // Without a device id the clean-up cannot tell whether a bot belongs to this Runner, so it must
  // leave the open card alone rather than close one of another Runner.
  close_stale_command_runs(fixture.app());
  const auto message = roster::read_transcript_message(fixture.app(), "c1", "open");
  EXPECT_EQ(std::get<chat::ToolBody>(message->body).run->state, "running");
}

}  // namespace
}  // namespace zelto::command_runs
