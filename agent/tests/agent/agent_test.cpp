/*
 * Checks the Agent's state in two ways: by feeding it events directly through apply_event, and by
 * running whole prompts against a scripted provider on a test loop. The run tests start a side
 * task that sleeps on the loop, then steers, resets or aborts while the prompt is still going.
 * Afterwards they compare the outcome's messages, which belong to one run, with the agent's own
 * conversation, which can hold more or fewer. A handle taken from the agent works on the same
 * queues and run as the agent itself.
 */
#include "agent/src/agent/agent.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "agent/src/tool/tool_results.hpp"
#include "agent/tests/support/event_log.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "agent/tests/support/message_printers.hpp"
#include "agent/tests/support/scripted_provider.hpp"
#include "agent/tests/support/scripted_replies.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::testing {
namespace {

using namespace agent;
using namespace std::chrono_literals;
using Replies = std::vector<std::vector<AssistantEvent>>;

AgentOptions options_with(Replies replies) { return AgentOptions(std::make_shared<ScriptedProvider>(std::move(replies))); }

// Without a text the reply keeps its default stop reason and no error message, which the cases
// below use as a clean turn.
AssistantMessage reply_with_error(std::optional<std::string> error) {
  AssistantMessage reply;
  if (error) {
    reply.stop_reason = StopReason::Error;
    reply.error_message = SharedText(*error);
  }
  return reply;
}

TEST(Agent, ApplyEventKeepsThePictureOfTheRun) {
  const AgentMessage first = user_text_message("first", system_clock());
  const AgentMessage second = user_text_message("second", system_clock());
  // What the agent's four accessors should give after the last event of a case; events in between
  // are not checked.
  struct Expected {
    std::optional<AgentMessage> streaming;
    std::size_t messages;
    std::optional<std::string> error;
    std::vector<std::string> pending;
  };
  struct Case {
    const char* name;
    std::vector<AgentEvent> events;
    Expected expected;
  };
  // A later update replaces the streaming message, so the first case is left with "second" and an
  // empty message list. MessageEnd clears the streaming message and adds its own to the list,
  // giving 1. In the tool case the ids a, b and a again start, then a and an unknown id end: one
  // end is enough to drop a although it started twice, the unknown id is ignored, and b remains.
  const Case cases[] = {
      {"update, update, end",
       {agent_event::MessageStart{first}, agent_event::MessageUpdate{first, assistant_event::TextStart{}},
        agent_event::MessageUpdate{second, assistant_event::TextEnd{}}},
       {second, 0, std::nullopt, {}}},
      {"update, update, end, then end",
       {agent_event::MessageUpdate{first, assistant_event::TextStart{}},
        agent_event::MessageUpdate{second, assistant_event::TextEnd{}}, agent_event::MessageEnd{second}},
       {std::nullopt, 1, std::nullopt, {}}},
      {"an error survives a clean turn",
       {agent_event::TurnEnd{reply_with_error("boom"), {}}, agent_event::TurnEnd{reply_with_error(std::nullopt), {}}},
       {std::nullopt, 0, "boom", {}}},
      {"a later error replaces it",
       {agent_event::TurnEnd{reply_with_error("one"), {}}, agent_event::TurnEnd{reply_with_error("two"), {}}},
       {std::nullopt, 0, "two", {}}},
      {"tool calls between start and end",
       {agent_event::ToolExecutionStart{"a", "T", {}}, agent_event::ToolExecutionStart{"b", "T", {}},
        agent_event::ToolExecutionStart{"a", "T", {}}, agent_event::ToolExecutionEnd{"a", "T", {}, false},
        agent_event::ToolExecutionEnd{"unknown", "T", {}, false}},
       {std::nullopt, 0, std::nullopt, {"b"}}},
      {"AgentEnd ends the streaming message",
       {agent_event::MessageStart{first}, agent_event::AgentEnd{}},
       {std::nullopt, 0, std::nullopt, {}}},
      {"other events change nothing",
       {agent_event::AgentStart{}, agent_event::TurnStart{}, agent_event::Retry{"e", 1, 1, 3},
        agent_event::ToolExecutionUpdate{"a", "T", {}, {}}},
       {std::nullopt, 0, std::nullopt, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh agent for each case, so no error or pending call leaks from one row into the next.
    Agent agent(options_with({}));
    for (const AgentEvent& event : c.events) agent.apply_event(event);
    EXPECT_EQ(agent.streaming_message(), c.expected.streaming);
    EXPECT_EQ(agent.messages().size(), c.expected.messages);
    // The error is turned into an optional string so that a missing error and a text can be
    // compared in one expectation.
    EXPECT_EQ(agent.error() ? std::optional<std::string>(agent.error()->str()) : std::nullopt, c.expected.error);
    // The ids are copied into a vector because the expected value is one, whatever container the
    // agent keeps them in.
    EXPECT_EQ(std::vector<std::string>(agent.pending_tool_calls().begin(), agent.pending_tool_calls().end()),
              c.expected.pending);
  }
}

TEST(Agent, ResetEmptiesTheConversationAndQueuesButKeepsTheRun) {
  Agent agent(options_with({}));
  // Taken before the reset on purpose: the same handle must see the emptied queues afterwards, so
  // reset has to clear the shared queues and not swap in new ones.
  const AgentHandle handle = agent.handle();
  // Each of the next events fills one part of the state: a finished message, a streaming one, an
  // error and a pending tool call. Without them the checks after reset would pass on a new agent
  // too.
  agent.apply_event(agent_event::MessageEnd{user_text_message("hi", system_clock())});
  agent.apply_event(agent_event::MessageStart{user_text_message("more", system_clock())});
  agent.apply_event(agent_event::TurnEnd{reply_with_error("boom"), {}});
  agent.apply_event(agent_event::ToolExecutionStart{"a", "T", {}});
  // One message in each queue, since has_queued_messages stays true while either of them holds
  // something.
  handle.steer(user_text_message("s", system_clock()));
  handle.follow_up(user_text_message("f", system_clock()));
  agent.reset();
  EXPECT_TRUE(agent.messages().empty());
  EXPECT_FALSE(agent.streaming_message().has_value());
  EXPECT_FALSE(agent.error().has_value());
  EXPECT_TRUE(agent.pending_tool_calls().empty());
  EXPECT_FALSE(handle.has_queued_messages());
}

TEST(Agent, IntoMessagesMakesOneUserMessageOfATextOrParts) {
  TestLoop loop;
  const Clock& clock = loop.clock();
  const AgentMessage user = user_text_message("as is", clock);
  // Read once and compared with the timestamps into_messages sets. Nothing here runs the loop, so
  // its clock stands still and the values match exactly.
  const auto now = clock.wall_millis();

  const auto text = into_messages(std::string("hello"), clock);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0], AgentMessage(UserMessage{{TextPart{"hello"}}, now}));

  // Mixed parts stay together in one user message, in their order, and are not split into one
  // message per part.
  const std::vector<ContentPart> parts{TextPart{"a"}, ImagePart{"AAAA", "image/png"}};
  EXPECT_EQ(into_messages(parts, clock), (std::vector<AgentMessage>{UserMessage{parts, now}}));
  // Ready-made messages pass through unchanged, with their own timestamps, whether one or several
  // are given.
  EXPECT_EQ(into_messages(user, clock), (std::vector<AgentMessage>{user}));
  const std::vector<AgentMessage> several{user, user};
  EXPECT_EQ(into_messages(several, clock), several);
}

// On the loop's clock, the prompt starts at 0 s and the tool sleeps until 5 s. At 1 s the side
// task steers a message and tries a second prompt, which is refused at once. When the tool ends,
// the steered message joins the conversation before the second request, so the model answers it in
// the next turn.
TEST(Agent, APromptRunsToItsEndAndASteeredMessageIsAnsweredNextTurn) {
  TestLoop loop;
  auto provider = std::make_shared<ScriptedProvider>(Replies{tool_call_reply({{"c1", "T"}}), text_reply("answered")});
  std::optional<AgentOutcome> second_prompt;
  bool running_in_tool = false;
  // The tool has to exist before the agent that owns it, so its body reaches the handle through
  // this optional. It is filled after construction and before the run, the first time the body can
  // be called.
  std::optional<AgentHandle> bot_handle;
  auto tool = FakeTool::make({.name = "T", .body = [&](FakeToolCall) -> Task<ToolOutput> {
                                running_in_tool = bot_handle->is_running();
                                co_await sleep_for(5s);
                                co_return tool_result_text("T ran");
                              }});
  AgentOptions options(provider);
  options.system_prompt = "be brief";
  options.tools.push_back(tool);
  Agent bot(std::move(options));
  bot_handle = bot.handle();
  auto steerer = [&]() -> Task<void> {
    co_await sleep_for(1s);
    bot_handle->steer(user_text_message("also this", loop.clock()));
    second_prompt = co_await bot.prompt(std::string("again"));
  };
  // Started before the prompt so that its 1 s sleep ends inside the tool's 5 s sleep; otherwise no
  // run would be active when it steers.
  loop.start(steerer());
  std::vector<std::string> heard;
  AgentOutcome outcome =
      loop.run(bot.prompt(std::string("start"), [&](const AgentEvent& event) { heard.push_back(event_name(event)); }));

  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(running_in_tool);
  ASSERT_TRUE(second_prompt.has_value());
  // A second prompt does not wait or queue; it comes back with an error and leaves the running one
  // alone.
  ASSERT_FALSE(second_prompt->ok());
  EXPECT_EQ(second_prompt->error(), AgentError::AlreadyRunning);
  EXPECT_FALSE(bot.is_running());
  // prompt, reply, result, the steered message, the answer.
  ASSERT_EQ(outcome.messages().size(), 5u);
  EXPECT_EQ(bot.messages(), outcome.messages());
  EXPECT_EQ(assistant_text(std::get<AssistantMessage>(bot.messages().back())), "answered");
  // The second request went out before the answer existed, so it holds 4 of the 5 messages, and
  // the steered one at index 3 is its last.
  const StreamRequest second = provider->calls().at(1).request;
  EXPECT_EQ(second.system_prompt, "be brief");
  ASSERT_EQ(second.messages.size(), 4u);
  EXPECT_EQ(second.messages[3], outcome.messages()[3]);
  // After a run nothing may stay half done: no streaming message and no pending call.
  EXPECT_FALSE(bot.streaming_message().has_value());
  EXPECT_TRUE(bot.pending_tool_calls().empty());
  EXPECT_EQ(heard.front(), "AgentStart");
  EXPECT_EQ(heard.back(), "AgentEnd");
}

TEST(Agent, ResetDuringARunKeepsItRunning) {
  TestLoop loop;
  // A held provider keeps its reply back until release, which keeps the run open while the side
  // task resets.
  auto provider = std::make_shared<ScriptedProvider>(Replies{text_reply("hi")}, ScriptedProvider::Settings{.held = true});
  Agent agent(AgentOptions{provider});
  auto during = [&]() -> Task<void> {
    co_await sleep_for(1s);
    agent.reset();
    EXPECT_TRUE(agent.is_running());
    EXPECT_TRUE(agent.messages().empty());  // the prompt was there, and is gone
    provider->release();
  };
  loop.start(during());
  AgentOutcome outcome = loop.run(agent.prompt(std::string("hello")));
  ASSERT_TRUE(outcome.ok());
  EXPECT_FALSE(agent.is_running());
  EXPECT_EQ(agent.messages().size(), 1u);  // the reply came after the reset
}

// continue_run takes no new prompt, so the last message must be one the model can answer. An empty
// conversation and one ending in an assistant message are refused; one ending in a user message
// runs.
TEST(Agent, ContinueChecksTheConversationFirst) {
  TestLoop loop;
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    std::optional<AgentError> error;
  };
  const Case cases[] = {
      {"empty", {}, AgentError::NoMessages},
      {"assistant last", {user_text_message("q", loop.clock()), AssistantMessage{}}, AgentError::LastMessageIsAssistant},
      {"user last", {user_text_message("q", loop.clock())}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<ScriptedProvider>(Replies{text_reply("a")});
    AgentOptions options(provider);
    options.messages = c.messages;
    Agent agent(std::move(options));
    AgentOutcome outcome = loop.run(agent.continue_run());
    if (c.error) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), *c.error);
      // The refusal comes before any request is made.
      EXPECT_EQ(provider->call_count(), 0u);
    } else {
      ASSERT_TRUE(outcome.ok());
      // The outcome lists what the run added, here the reply alone, while the agent holds the
      // question and the reply, so 2.
      EXPECT_EQ(outcome.messages().size(), 1u);
      EXPECT_EQ(agent.messages().size(), 2u);
    }
  }
  // The exact wording is pinned, so a change to a text must be made here as well.
  EXPECT_EQ(text_of(AgentError::AlreadyRunning),
            "Agent is already processing a prompt. Use steer() or follow_up() to queue messages, or wait for "
            "completion.");
  EXPECT_EQ(text_of(AgentError::NoMessages), "No messages to continue from");
  EXPECT_EQ(text_of(AgentError::LastMessageIsAssistant), "Cannot continue from message role: assistant");
}

TEST(Agent, AbortThroughTheHandleStopsTheRun) {
  TestLoop loop;
  // Held and not released in this test, so the run can end only through the abort.
  auto provider = std::make_shared<ScriptedProvider>(Replies{text_reply("never")}, ScriptedProvider::Settings{.held = true});
  Agent agent(AgentOptions{provider});
  const AgentHandle handle = agent.handle();
  auto aborter = [&]() -> Task<void> {
    co_await sleep_for(1s);
    handle.abort();
  };
  loop.start(aborter());
  AgentOutcome outcome = loop.run(agent.prompt(std::string("hello")));
  // An abort is not a failed outcome: the run finishes with an assistant message whose stop reason
  // is Aborted, and the agent keeps its error text.
  ASSERT_TRUE(outcome.ok());
  const auto& reply = std::get<AssistantMessage>(outcome.messages().back());
  EXPECT_EQ(reply.stop_reason, StopReason::Aborted);
  EXPECT_EQ(agent.error(), SharedText("Request aborted"));
  EXPECT_FALSE(handle.is_running());
}

}  // namespace
}  // namespace zelto::testing
