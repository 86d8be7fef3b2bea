/*
 * Exercises the bash.stop and bash.stdin calls, which act on the command behind a message card.
 * The first fixture stores a set of rows and a fake forwarder, so that refusals, their order and
 * the forwarded requests can be compared as plain text. The second runs a real shell through the
 * bash tool and types into it. In both, a card is registered under a call id before its command
 * starts, and the session id stored in the card's run ties the two together. Sessions are stopped
 * in the fixture destructors, while the app still exists.
 */
#include "runner/src/api/local_api/card_methods.hpp"

#include <gtest/gtest.h>

#include "agent/src/tools/bash_session.hpp"
#include "agent/src/tools/bash_tool.hpp"
#include "agent/tests/support/tool_test_support.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/command_runs/command_session_host.hpp"
#include "runner/tests/support/api_dispatch.hpp"
#include "runner/tests/support/bot_api_fakes.hpp"
#include "runner/tests/support/command_run_fixture.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::local_api {
namespace {

class CommandCardMethods : public ::testing::Test {
 protected:
  // Stores one row for each way a lookup can end: "mine" is user text, "reply" is a bot row
  // without a command, "ghost-card" names a bot missing from the roster, "far-card" belongs to a
  // bot of another Runner, and "card" has a command that has not started. Members are initialised
  // before this body runs, so runners can already be passed on.
  CommandCardMethods() {
    runners->answer = json::Value("answered there");
    methods.add(card_methods(runners));
    roster::Bot elsewhere = testing::AppFixture::sample_bot("far", "Far");
    elsewhere.runner_id = "other-device";
    f.fixture.add_bot(elsewhere);
    testing::put_message(f.app().store, testing::tool_card("far-card", "c1", "far", true, 1'700'000'000));
    testing::put_message(f.app().store, testing::user_text("mine", "c1", "hello", 1'700'000'001));
    testing::put_message(f.app().store, testing::tool_card("ghost-card", "c1", "ghost", true, 1'700'000'002));
    testing::put_message(f.app().store, testing::bot_text("reply", "c1", "b1", "text", 1'700'000'003));
    f.put_card("card");
  }
  // The body of a destructor runs before the members are destroyed, so the app in f is still there
  // when its sessions are stopped.
  ~CommandCardMethods() override { command_runs::stop_command_sessions_on_quit(f.app()); }

  // Parses params without checking, so they must be valid JSON. The answer comes back as one
  // string: compact JSON on success, or "error: " and the message on failure.
  std::string call(std::string method, std::string_view params) {
    return testing::call_method(f.loop, methods, f.fixture.shared_app(), std::move(method),
                                json::parse(params).value());
  }
  // A live session "s1" behind the card.
  std::shared_ptr<tools::BashSession> start_session() {
    auto session = f.new_session("s1");
    command_runs::register_command_card(f.app(), "c1", "b1", "call-card", "card");
    f.start("call-card", session);
    // Writes the session id into the run stored with the card. It has to equal the id given to
    // new_session above.
    command_runs::update_command_run(f.app(), "c1", "card", [](chat::CommandRun& run) { run.session_id = "s1"; });
    return session;
  }

  testing::CommandRunFixture f;
  MethodRegistry methods;
  // The Runner of the bots elsewhere, and what reached it.
  std::shared_ptr<testing::FakeRunnerRequests> runners = std::make_shared<testing::FakeRunnerRequests>();
  // Bound to a member of the object runners points to, so it must stay declared after runners:
  // members are initialised in declaration order.
  std::vector<testing::RunnerRequest>& forwarded = runners->sent;
};

TEST_F(CommandCardMethods, CommonChecksComeFirstInOrder) {
  // Rows are ordered by how far they get: missing ids, then the message, its kind, its bot, its
  // command. Chat "c2" with "card" shows that a message is looked up within its chat, not by id
  // alone.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"message_id":"card"})", "error: missing chat_id"},
      {R"({"chat_id":"c1"})", "error: missing message_id"},
      {R"({"chat_id":"c1","message_id":"nope"})", "error: Unknown message"},
      {R"({"chat_id":"c2","message_id":"card"})", "error: Unknown message"},
      {R"({"chat_id":"c1","message_id":"mine"})", "error: That row has no command waiting"},
      {R"({"chat_id":"c1","message_id":"ghost-card"})", "error: Unknown bot"},
      {R"({"chat_id":"c1","message_id":"reply"})", "error: That card has no command running"},
      {R"({"chat_id":"c1","message_id":"card"})", "error: The command has not started"},
  };
  // Both methods share the table. No row carries a text, so bash.stdin must report these failures
  // without complaining about that first.
  for (const char* method : {"bash.stop", "bash.stdin"}) {
    for (const auto& [params, outcome] : cases) {
      SCOPED_TRACE(std::string(method) + " " + params);
      EXPECT_EQ(call(method, params), outcome);
    }
  }
  EXPECT_TRUE(forwarded.empty());
}

TEST_F(CommandCardMethods, StopEndsTheLiveSessionOnce) {
  auto session = start_session();
  EXPECT_EQ(call("bash.stop", R"({"chat_id":"c1","message_id":"card"})"), R"({"stopped":true})");
  // The session has its outcome by the time the stop call has returned. A second stop is then an
  // error, not another {"stopped":true}.
  ASSERT_TRUE(tools::bash_session_outcome(*session));
  EXPECT_EQ(call("bash.stop", R"({"chat_id":"c1","message_id":"card"})"), "error: The command has already ended");
  EXPECT_EQ(call("bash.stdin", R"({"chat_id":"c1","message_id":"card","text":"y"})"),
            "error: The command has already ended");
}

TEST_F(CommandCardMethods, CardsOfBotsElsewhereGoToTheirRunner) {
  // The forwarder's answer is handed back unchanged. It is a JSON string, hence the quotes inside
  // the expected text.
  EXPECT_EQ(call("bash.stdin", R"({"chat_id":"c1","message_id":"far-card","text":"y"})"), R"("answered there")");
  EXPECT_EQ(call("bash.stop", R"({"chat_id":"c1","message_id":"far-card","enter":false,"x":1})"),
            R"("answered there")");
  ASSERT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(forwarded[0].runner_id, "other-device");
  EXPECT_EQ(forwarded[0].verb, "bash.stdin");
  // The forwarded body is rebuilt from four known fields: "enter" was not sent and becomes null,
  // and the "x" of the second call is dropped. bash.stop carries the same four fields, with text
  // null.
  EXPECT_EQ(forwarded[0].body, R"({"chat_id":"c1","enter":null,"message_id":"far-card","text":"y"})");
  EXPECT_EQ(forwarded[0].limit, std::chrono::seconds(20));
  EXPECT_EQ(forwarded[1].verb, "bash.stop");
  EXPECT_EQ(forwarded[1].body, R"({"chat_id":"c1","enter":false,"message_id":"far-card","text":null})");
}

TEST_F(CommandCardMethods, TheStandardForwarderSendsToTheRunnerThroughTheRelay) {
  // Swaps out the registry that holds the fake, so the far card now goes through the standard
  // forwarder.
  methods = standard_methods();
  EXPECT_EQ(call("bash.stop", R"({"chat_id":"c1","message_id":"far-card"})"),
            "error: That bot is assigned to a Runner this Device does not know yet.");
  // With the Device known, the same call gets one step further and fails on the missing relay. The
  // message now uses the Device's name.
  f.fixture.add_device(testing::AppFixture::sample_device("other-device", "Laptop"));
  EXPECT_EQ(call("bash.stop", R"({"chat_id":"c1","message_id":"far-card"})"),
            "error: No relay is configured, so this Device cannot reach Laptop.");
}

TEST_F(CommandCardMethods, TheRunnerRefusesOtherVerbsAndBadBodies) {
  auto session = start_session();
  const json::Value card = json::parse(R"({"chat_id":"c1","message_id":"card"})").value();
  // Calls the receiving side directly, without the registry, so the messages have no "error: "
  // prefix.
  EXPECT_EQ(command_card_request(f.app(), "bash.kill", card).error().message(), "Unknown request bash.kill");
  // An unknown verb must leave the running command alone, even though the card itself is valid.
  EXPECT_FALSE(tools::bash_session_outcome(*session));
  EXPECT_EQ(command_card_request(f.app(), "bash.stop", json::parse(R"({"chat_id":1})").value()).error().message(),
            "missing chat_id");
  EXPECT_EQ(command_card_request(f.app(), "bash.stop", json::parse(R"({"chat_id":"c1"})").value()).error().message(),
            "missing message_id");
}

// A real shell behind the card: typed input reaches the command.
class CommandCardInput : public ::testing::Test {
 protected:
  ~CommandCardInput() override { command_runs::stop_command_sessions_on_quit(f.app()); }

  // Starts the command through the bash tool and returns once the tool call is over, with the
  // shell possibly still waiting for input. The result is null if no command run was ever
  // registered, so callers check it before use.
  std::shared_ptr<tools::BashSession> start_waiting(const std::string& command) {
    using namespace std::chrono_literals;
    f.put_card("card");
    command_runs::register_command_card(f.app(), "c1", "b1", "call-1", "card");
    json::Object arguments;
    arguments.set("command", json::Value(command));
    testing::RunningCall call = testing::start_call(
        f.loop, bash.execute("call-1", json::Value(std::move(arguments)), {}, agent::no_tool_updates()));
    std::shared_ptr<tools::BashSession> session;
    testing::pump_until(f.loop, [&] {
      session = f.app().command_runs.entries.with_lock(
          [](const auto& entries) { return entries.empty() ? nullptr : entries.front().session; });
      // Also stops when the call finishes, so a command that ends without prompting does not keep
      // the pump waiting for a prompt.
      return (session && tools::pending_prompt_line(*session)) || call.finished();
    });
    // Moves the loop's clock past the one second handed to the bash tool below, so that the call
    // can be finished while the command still waits for input.
    f.loop.advance(2s);
    agent::ToolOutput output = testing::finish_call(f.loop, call);
    command_runs::finish_command_card(f.app(), "c1", "call-1", "card", "bash finished",
                             output.ok() ? testing::result_text(*output) : output.error().message(), !output.ok());
    return session;
  }
  std::string call(std::string method, std::string_view params) {
    return testing::call_method(f.loop, methods, f.fixture.shared_app(), std::move(method),
                                json::parse(params).value());
  }

  // Declaration order matters: bash is built from tmpdir and host, and host from f. Destruction
  // runs the other way round, so the directory goes last.
  testing::ScopedTmpdir tmpdir;
  testing::CommandRunFixture f;
  // The chat and bot ids must match those start_waiting passes to register_command_card, or the
  // session would belong to another card.
  std::shared_ptr<command_runs::CommandSessionHost> host =
      std::make_shared<command_runs::CommandSessionHost>(f.fixture.shared_app(), "c1", "b1", f.loop.executor());
  tools::BashTool bash = tools::new_bash_tool_with_host(tmpdir.str(), host, std::chrono::seconds(1));
  MethodRegistry methods = standard_methods();
};

TEST_F(CommandCardInput, TypedTextReachesTheWaitingCommand) {
  std::shared_ptr<tools::BashSession> session = start_waiting(R"(read -p "Sure? " answer; echo "got:$answer")");
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(f.card("card").run->session_id, session->id());
  const std::uint64_t before = tools::bash_session_total_output(*session);
  // A text that is not a string counts as no text, and enter is false, so nothing is typed. Had a
  // newline gone out, read would have returned and the echo would have raised the output count.
  EXPECT_EQ(call("bash.stdin", R"({"chat_id":"c1","message_id":"card","text":42,"enter":false})"), "null");
  f.loop.run_until_idle();
  EXPECT_EQ(tools::bash_session_total_output(*session), before);
  // No "enter" is sent here, yet read returns, which it does at the end of a line: Enter is
  // pressed unless the caller says false.
  EXPECT_EQ(call("bash.stdin", R"({"chat_id":"c1","message_id":"card","text":"y"})"), "null");
  testing::pump_until(f.loop, [&] {
    return tools::bash_session_full_text(*session).find("got:y") != std::string::npos;
  });
  EXPECT_NE(tools::bash_session_full_text(*session).find("got:y"), std::string::npos);
}

}  // namespace
}  // namespace zelto::local_api
