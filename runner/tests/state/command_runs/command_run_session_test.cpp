// Command cards of real bash sessions: the shell tool runs real commands in
// terminals while time stands still unless the test moves it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/src/tools/bash_session.hpp"
#include "agent/src/tools/bash_tool.hpp"
#include "agent/tests/support/tool_test_support.hpp"
#include "base/src/process/unique_fd.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/command_runs/command_session_host.hpp"
#include "runner/tests/support/command_run_fixture.hpp"

namespace zelto::command_runs {
namespace {

using namespace std::chrono_literals;
using testing::StartedCommandTurn;

class CommandRunSessionTest : public ::testing::Test {
 protected:
  void TearDown() override { stop_command_sessions_on_quit(f.app()); }

  // Starts `command` as the bash call "call-1" of card "card" and waits
  // until its session is registered.
  testing::RunningCall start(const std::string& command, agent::OnToolUpdate updates = agent::no_tool_updates()) {
    f.put_card("card");
    register_command_card(f.app(), "c1", "b1", "call-1", "card");
    json::Object arguments;
    arguments.set("command", json::Value(command));
    testing::RunningCall call = testing::start_call(
        f.loop, bash.execute("call-1", json::Value(std::move(arguments)), {}, std::move(updates)));
    testing::pump_until(f.loop, [&] { return card_session() != nullptr || call.finished(); });
    return call;
  }
  std::shared_ptr<tools::BashSession> card_session() {
    return f.app().command_runs.entries.with_lock([](const std::vector<CommandRunEntry>& entries) {
      return entries.empty() ? nullptr : entries.front().session;
    });
  }
  // The turn's end of the call.
  void finish(testing::RunningCall& call) {
    agent::ToolOutput output = testing::finish_call(f.loop, call);
    const bool is_error = !output.ok();
    const std::string text = output.ok() ? testing::result_text(*output) : output.error().message();
    finish_command_card(f.app(), "c1", "call-1", "card", is_error ? "bash failed" : "bash finished", text, is_error);
  }

  testing::ScopedTmpdir tmpdir;
  testing::CommandRunFixture f;
  std::shared_ptr<CommandSessionHost> host =
      std::make_shared<CommandSessionHost>(f.fixture.shared_app(), "c1", "b1", f.loop.executor());
  tools::BashTool bash = tools::new_bash_tool_with_host(tmpdir.str(), host, 1s);
};

TEST_F(CommandRunSessionTest, APromptTurnsWaitingAfterTwoSeconds) {
  testing::RunningCall call = start(R"(read -p "Name: " n)");
  std::shared_ptr<tools::BashSession> session = card_session();
  ASSERT_NE(session, nullptr);
  testing::pump_until(f.loop, [&] { return tools::pending_prompt_line(*session).has_value(); });
  f.loop.advance(1900ms);
  EXPECT_EQ(f.card("card").run->state, "running");
  f.loop.advance(100ms);
  finish(call);
  const chat::ToolBody card = f.card("card");
  EXPECT_EQ(card.run->state, "waiting");
  EXPECT_EQ(card.run->prompt, "Name:");
  EXPECT_EQ(card.summary, "Waiting for input");
  EXPECT_EQ(card.run->session_id, session->id());
  EXPECT_EQ(find_command_session(f.app(), "c1", "b1", session->id()), session);
}

// The command waits on a FIFO between its lines, so virtual time is moved
// while it prints nothing.
TEST_F(CommandRunSessionTest, UpdatesComeAtMostEvery250MillisecondsAndShowWhatWaited) {
  const std::string fifo = tmpdir.str() + "/steps";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  process::UniqueFd steps(::open(fifo.c_str(), O_RDWR));  // read-write: opening never blocks
  testing::ToolUpdates updates;
  testing::RunningCall call =
      start("echo one; read < " + fifo + "; echo two; read < " + fifo + "; echo three", updates.sink());
  std::shared_ptr<tools::BashSession> session = card_session();
  ASSERT_NE(session, nullptr);
  testing::pump_until(f.loop, [&] { return updates.count() == 1; });  // the first output at once
  ASSERT_EQ(::write(steps.get(), "\n", 1), 1);
  testing::pump_until(f.loop, [&] { return tools::bash_session_full_text(*session) == "one\ntwo\n"; });
  f.loop.advance(249ms);
  EXPECT_EQ(updates.count(), 1u);
  f.loop.advance(1ms);  // the output that came meanwhile, with nothing after it
  ASSERT_EQ(updates.count(), 2u);
  ASSERT_EQ(::write(steps.get(), "\n", 1), 1);
  finish(call);
  EXPECT_EQ(updates.texts, (std::vector<std::string>{"one\n", "one\ntwo\n"}));
}

TEST_F(CommandRunSessionTest, ExitThreeEndsFailed) {
  testing::RunningCall call = start("exit 3");
  finish(call);
  const chat::ToolBody card = f.card("card");
  EXPECT_EQ(card.run->state, "failed");
  EXPECT_EQ(card.run->outcome, "Command exited with code 3");
  EXPECT_TRUE(card.is_error);
  // The call saw the end itself: the session is forgotten at once.
  EXPECT_FALSE(card_session());
  EXPECT_TRUE(f.started_turns().empty());
}

TEST_F(CommandRunSessionTest, ACommandThatOutlivesItsCallStartsOneFollowUp) {
  testing::RunningCall call = start("sleep 3; exit 0");
  f.loop.advance(1s);  // a second of quiet ends the call
  finish(call);
  EXPECT_EQ(f.card("card").run->state, "running");
  testing::pump_until(f.loop, [&] { return !f.started_turns().empty(); });
  EXPECT_EQ(f.started_turns(), (std::vector<StartedCommandTurn>{{"c1", "b1", "card"}}));
  const chat::ToolBody card = f.card("card");
  EXPECT_EQ(card.run->state, "exited");
  EXPECT_EQ(card.summary, "$ sleep 3; exit 0");
}

TEST_F(CommandRunSessionTest, TheSameCommandStoppedStartsNone) {
  testing::RunningCall call = start("sleep 3; exit 0");
  f.loop.advance(1s);
  finish(call);
  stop_chat_command_runs(f.app(), "c1");
  testing::pump_until(f.loop, [&] { return f.card("card").run->state == "stopped"; });
  EXPECT_EQ(f.card("card").run->outcome, "Stopped");
  f.loop.run_until_idle();
  EXPECT_TRUE(f.started_turns().empty());
}

}  // namespace
}  // namespace zelto::command_runs
