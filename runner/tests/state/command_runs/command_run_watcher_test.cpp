/*
 * Runs the watcher of a command session on a manual clock and checks when it writes the session's
 * card, stops an idle session, starts a follow-up turn and forgets an ended session. Most tests
 * build a Watched, which registers a card for a call and starts a session under that call; the
 * test then feeds the session and moves the clock. Card writes are counted since the last time
 * they were taken, so taking them also resets the count for the next check. Whether a follow-up
 * turn comes depends on the order of the call's return and the session's end.
 */
#include <gtest/gtest.h>

#include <memory>

#include "agent/src/tools/bash_session.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/tests/support/command_run_fixture.hpp"

namespace zelto::command_runs {
namespace {

using namespace std::chrono_literals;
using testing::CommandRunFixture;
using testing::StartedCommandTurn;

// A card "card" for call "call-1" whose session "s1" has started.
struct Watched {
  // Declared before the session, so that the App and the clock are destroyed after this struct has
  // let go of the session.
  CommandRunFixture f;
  std::shared_ptr<tools::BashSession> session;

  explicit Watched(std::string_view command = "make") {
    f.put_card("card");
    register_command_card(f.app(), "c1", "b1", "call-1", "card");
    session = f.new_session("s1", command);
    f.start("call-1", session);
    // Throws away the writes made while setting up, so that a test counts from zero.
    f.take_card_writes();
  }
  std::uint64_t wakeups() { return f.app().command_runs.watcher_wakeups.load(); }
  // The tool call returns while the command still runs.
  void call_returns() { finish_command_card(f.app(), "c1", "call-1", "card", "bash finished", "", false); }
  // Runs before the members are destroyed, while the App can still stop what is left running.
  ~Watched() { stop_command_sessions_on_quit(f.app()); }
};

TEST(CommandRunWatcher, QuickOutputIsWrittenOnceItGoesQuiet) {
  Watched w;
  w.session->add_output("a\n");
  w.f.advance(100ms);
  w.session->add_output("b\n");
  w.f.advance(100ms);
  w.session->add_output("c\n");
  // The last output came at 200 ms and each output restarts the 500 ms of quiet, so the write is
  // due at 700 ms. This step ends at 699 ms.
  w.f.advance(499ms);
  EXPECT_EQ(w.f.take_card_writes(), 0u);
  w.f.advance(1ms);
  EXPECT_EQ(w.f.take_card_writes(), 1u);
  EXPECT_EQ(w.f.card("card").run->output, "a\nb\nc");
  // Output after a write: within two seconds of it, written once it goes
  // quiet; later, at once.
  struct Later {
    // The gap runs from the last card write to the new output, written_after from that output to
    // its own write.
    Clock::Duration gap, written_after;
  };
  std::string expected = "a\nb\nc";
  // The first write was at 700 ms. Output at 1200 ms is too close to it and is written at 1700 ms;
  // output 60 s after that write needs no wait.
  for (const Later later : {Later{500ms, 500ms}, Later{60s, 0ms}}) {
    w.f.advance(later.gap);
    EXPECT_EQ(w.f.take_card_writes(), 0u);
    w.session->add_output("more\n");
    expected += "\nmore";
    if (later.written_after > 0ms) {
      w.f.advance(later.written_after - 1ms);
      EXPECT_EQ(w.f.take_card_writes(), 0u);
      w.f.advance(1ms);
    } else {
      // Runs the loop without moving the clock, which shows that the write needs no delay.
      w.f.run();
    }
    EXPECT_EQ(w.f.take_card_writes(), 1u);
    EXPECT_EQ(w.f.card("card").run->output, expected);
  }
}

TEST(CommandRunWatcher, SteadyOutputIsWrittenEveryTwoSeconds) {
  Watched w;
  std::vector<int> writes_at;  // in tenths of a second
  // Chunk n is added at (n - 1) * 100 ms and checked at n * 100 ms. The 500 ms of quiet never
  // come, so the two-second limit forces the writes at 2.0, 4.0 and 6.0 s. The 61st chunk shows
  // that no write follows directly on the third.
  for (int tenth = 1; tenth <= 61; ++tenth) {
    w.session->add_output("tick " + std::to_string(tenth) + "\n");
    w.f.advance(100ms);
    if (w.f.take_card_writes() > 0) writes_at.push_back(tenth);
  }
  EXPECT_EQ(writes_at, (std::vector<int>{20, 40, 60}));
  // The chunks between two writes move the write's moment on; they do not
  // each wake the watcher (61 chunks here).
  EXPECT_LT(w.wakeups(), 30u);
}

TEST(CommandRunWatcher, AnIdleSessionWakesNothing) {
  Watched w;
  const std::uint64_t before = w.wakeups();
  // One second short of the idle limit of 1800 s. The unchanged count shows that the watcher
  // sleeps through instead of polling.
  w.f.advance(1799s);
  EXPECT_EQ(w.wakeups(), before);
  EXPECT_EQ(w.f.take_card_writes(), 0u);
  EXPECT_FALSE(tools::bash_session_outcome(*w.session));
}

TEST(CommandRunWatcher, TheIdleLimitStopsTheSessionAndInputRestartsIt) {
  Watched w;
  w.f.advance(1000s);
  w.f.type_input(*w.session);
  // This is 2799 s after the start but 1799 s after the input, so the session still runs. It stops
  // at 2800 s.
  w.f.advance(1799s);
  EXPECT_FALSE(tools::bash_session_outcome(*w.session));
  w.f.advance(1s);
  EXPECT_EQ(tools::bash_session_outcome(*w.session),
            tools::CommandOutcome(agent::CommandStopped{"Stopped after 30 minutes without output"}));
  const chat::ToolBody card = w.f.card("card");
  EXPECT_EQ(card.run->state, "stopped");
  EXPECT_EQ(card.summary, "Stopped after 30 minutes without output");
}

TEST(CommandRunWatcher, ALowerIdleLimitGivesItsOwnReason) {
  Watched w;
  w.f.app().command_runs.limits.with_lock([](RunLimits& l) { l.idle_limit = 2500ms; });
  w.session->add_output("x\n");  // wakes the watcher, which reads the new limit
  // The reason names the limit of 2.5 s, not the 3 s that have passed here.
  w.f.advance(3s);
  EXPECT_EQ(tools::bash_session_outcome(*w.session),
            tools::CommandOutcome(agent::CommandStopped{"Stopped after 2.5 seconds without output"}));
}

TEST(CommandRunWatcher, APromptWithoutALineFeedWaitsAfterTwoSeconds) {
  Watched w("read -p 'Name: ' n");
  w.session->add_output("Name: ");
  w.f.advance(1900ms);
  EXPECT_EQ(w.f.card("card").run->state, "running");
  w.f.advance(100ms);
  chat::ToolBody card = w.f.card("card");
  EXPECT_EQ(card.run->state, "waiting");
  EXPECT_EQ(card.run->prompt, "Name:");
  EXPECT_EQ(card.summary, "Waiting for input");

  w.f.advance(5s);
  // The card is read without a further move of the clock: input ends the wait at once and clears
  // the prompt.
  w.f.type_input(*w.session);
  card = w.f.card("card");
  EXPECT_EQ(card.run->state, "running");
  EXPECT_EQ(card.run->prompt, std::nullopt);
  EXPECT_EQ(card.summary, "Running");
  // The old prompt stays the last output for longer than both the 2 s and the 20 s limit, but it
  // was answered and does not count again.
  w.f.advance(60s);
  EXPECT_EQ(w.f.card("card").run->state, "running");  // until new output arrives
}

TEST(CommandRunWatcher, APromptLineWithALineFeedWaitsAfterTwentySeconds) {
  Watched w;
  w.session->add_output("Enter the passphrase\n");
  w.f.advance(19s);
  EXPECT_EQ(w.f.card("card").run->state, "running");
  // Completes 20 s of quiet. The line feed makes the line a weaker sign of a prompt, so the 2 s
  // for an open line do not apply.
  w.f.advance(1s);
  EXPECT_EQ(w.f.card("card").run->state, "waiting");
  EXPECT_EQ(w.f.card("card").run->prompt, "Enter the passphrase");
}

TEST(CommandRunWatcher, TheEndIsWrittenAtOnce) {
  Watched w("exit 3");
  w.session->set_outcome(agent::CommandExited{3});
  // The clock stands still: an end does not wait for the 500 ms of quiet that output needs.
  w.f.run();
  const chat::ToolBody card = w.f.card("card");
  EXPECT_EQ(card.run->state, "failed");
  EXPECT_EQ(card.run->outcome, "Command exited with code 3");
  EXPECT_EQ(card.summary, "Command exited with code 3");
}

TEST(CommandRunWatcher, ACommandThatOutlivedItsCallStartsOneFollowUpTurn) {
  struct Case {
    std::string name;
    bool outlived;
    tools::CommandOutcome end;
    // An exit or a signal starts a turn if the call had already returned. A stop starts none, and
    // neither does an end that came before the return.
    bool follow_up;
  };
  const std::vector<Case> cases = {
      {"exit 0 after the call", true, agent::CommandExited{0}, true},
      {"exit 3 after the call", true, agent::CommandExited{3}, true},
      {"a signal after the call", true, agent::CommandSignaled{9}, true},
      {"stopped after the call", true, agent::CommandStopped{"Stopped"}, false},
      {"ended within the call", false, agent::CommandExited{0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watched w;
    // The order decides the case: an outcome set before the return belongs to the call, one set
    // after it has outlived the call.
    if (!c.outlived) w.session->set_outcome(c.end);
    w.call_returns();
    if (c.outlived) w.session->set_outcome(c.end);
    w.f.advance(1s);
    const std::vector<StartedCommandTurn> expected =
        c.follow_up ? std::vector<StartedCommandTurn>{{"c1", "b1", "card"}} : std::vector<StartedCommandTurn>{};
    EXPECT_EQ(w.f.started_turns(), expected);
    // Goes past the half hour after which the ended session is forgotten; that must not start a
    // second turn.
    w.f.advance(1h);
    EXPECT_EQ(w.f.started_turns().size(), expected.size());
  }
}

TEST(CommandRunWatcher, TheFollowUpWaitsForTheChatsTurnGate) {
  Watched w;
  w.call_returns();
  const std::shared_ptr<AsyncMutex> gate = jobs::chat_turn_gate(w.f.app(), "c1");
  // Holding the gate stands for another turn of the chat that is still running.
  auto held = gate->try_lock();
  ASSERT_TRUE(held);
  w.session->set_outcome(agent::CommandExited{0});
  w.f.advance(1s);
  EXPECT_TRUE(w.f.started_turns().empty());
  // Letting go of the gate is enough for the follow-up to start; no more time has to pass.
  held.reset();
  w.f.run();
  EXPECT_EQ(w.f.started_turns(), (std::vector<StartedCommandTurn>{{"c1", "b1", "card"}}));
}

TEST(CommandRunWatcher, NoFollowUpOnceTheSessionIsForgotten) {
  Watched w;
  w.call_returns();
  auto held = jobs::chat_turn_gate(w.f.app(), "c1")->try_lock();
  w.session->set_outcome(agent::CommandExited{0});
  w.f.advance(1s);
  // The follow-up is already waiting for the gate here, so the session must be looked up again
  // after the gate opens.
  forget_command_session(w.f.app(), "s1");
  held.reset();
  w.f.run();
  EXPECT_TRUE(w.f.started_turns().empty());
}

TEST(CommandRunWatcher, AnEndedSessionStaysFindableForHalfAnHour) {
  Watched w;
  w.call_returns();
  w.session->set_outcome(agent::CommandExited{0});
  // The half hour counts from the session's end. It is still found at 1799 s and gone at 1800 s.
  w.f.advance(1799s);
  EXPECT_EQ(find_command_session(w.f.app(), "c1", "b1", "s1"), w.session);
  w.f.advance(1s);
  EXPECT_EQ(find_command_session(w.f.app(), "c1", "b1", "s1"), nullptr);
  EXPECT_FALSE(is_session_registered(w.f.app(), "s1"));
}

TEST(CommandRunWatcher, SessionEndedWritesTheCardAndForgetsAtOnce) {
  Watched w("true");
  w.session->set_outcome(agent::CommandExited{0});
  // Writes the card and drops the entry before it returns; the loop is not run before the checks.
  session_ended(w.f.app(), "s1");
  EXPECT_EQ(find_command_session(w.f.app(), "c1", "b1", "s1"), nullptr);
  EXPECT_EQ(w.f.card("card").run->state, "exited");
  EXPECT_EQ(w.f.card("card").summary, "$ true");
  w.f.advance(1s);
  EXPECT_TRUE(w.f.started_turns().empty());
}

TEST(CommandRunWatcher, TheWatcherEndsWhenTheSessionIsGone) {
  Watched w;
  // The test's own pointer has to go first, or forgetting the session would not release the last
  // one.
  w.session.reset();
  forget_command_session(w.f.app(), "s1");  // the last holder lets go
  w.f.run();
  EXPECT_EQ(w.f.clock().sleepers(), 0u);
}

// A watcher holds the App while it waits (on its session, or for the half
// hour an ended session stays findable); the end of the loop that runs it
// ends it, so the App goes with the fixture.
TEST(CommandRunWatcher, AWaitingWatcherEndsWithItsLoopAndLetsTheAppGo) {
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "stopped on quit" : "still running");
    // Weak, so that the test itself does not keep the App alive and can see it go.
    std::weak_ptr<app::App> app;
    {
      CommandRunFixture f;
      f.put_card("card");
      register_command_card(f.app(), "c1", "b1", "call-1", "card");
      f.start("call-1", f.new_session("s1"));
      if (quit) stop_command_sessions_on_quit(f.app());
      // Lets the watcher reach its wait. Without this run there would be no sleeper and the test
      // would prove nothing.
      f.run();
      EXPECT_GT(f.clock().sleepers(), 0u) << "the watcher waits";
      app = f.fixture.shared_app();
    }
    EXPECT_TRUE(app.expired());
  }
}

}  // namespace
}  // namespace zelto::command_runs
