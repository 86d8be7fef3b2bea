/*
 * Runs the agent loop through its entry points: a new run in its own task, a continued
 * conversation, and a continued one with a time limit. Scripted replies and fake tools stand in
 * for the model and the real tools, and time is the loop's own clock, so limits of many seconds
 * cost no waiting. Each run reports through a bounded channel and an observer and returns the
 * messages it added. The tests compare these three views, and also check the housekeeping and
 * compaction configurations by what their runs do with tool calls.
 */
#include "agent/src/agent_loop/entries.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "agent/src/messages/custom_kinds.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "agent/tests/support/loop_fixtures.hpp"
#include "agent/tests/support/loop_run.hpp"
#include "agent/tests/support/message_printers.hpp"
#include "agent/tests/support/scripted_replies.hpp"

namespace zelto::testing {
namespace {

using namespace agent;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using Replies = std::vector<std::vector<AssistantEvent>>;

// The deltas alternate between two text parts, so none joins the one before
// it and each is an update of its own.
std::vector<AssistantEvent> long_text_reply(std::size_t deltas) {
  // Gives deltas + 6 events: three to open, two text ends and Done. With 400 deltas that is 406,
  // well over the 256 the channel holds.
  std::vector<AssistantEvent> events{assistant_event::Start{}, assistant_event::TextStart{0}, assistant_event::TextStart{1}};
  for (std::size_t i = 0; i < deltas; ++i) events.push_back(assistant_event::TextDelta{i % 2, "x"});
  events.push_back(assistant_event::TextEnd{0});
  events.push_back(assistant_event::TextEnd{1});
  events.push_back(assistant_event::Done{StopReason::Stop, Usage{}});
  return events;
}

TEST(AgentLoopEntry, StartsTheRunInATaskOfItsOwnAndAnnouncesThePrompts) {
  // With 0 prompts the run still opens with AgentStart and TurnStart and goes straight to the
  // assistant's message.
  for (const std::size_t prompt_count : {0u, 2u}) {
    SCOPED_TRACE(prompt_count);
    TestLoop loop;
    auto provider = std::make_shared<ScriptedProvider>(Replies{text_reply("hi")});
    EventRecorder recorder;
    std::vector<AgentMessage> prompts;
    for (std::size_t i = 0; i < prompt_count; ++i) prompts.emplace_back(user_text_message(i == 0 ? "first" : "second", loop.clock()));
    AgentLoopStart started = agent_loop(loop.executor(), prompts, AgentContext{},
                                        AgentLoopConfig(provider).with_on_event(recorder.on_event()), CancellationToken());
    // Returned at once; nothing has run yet.
    EXPECT_EQ(recorder.size(), 0u);
    // Creating the run only schedules its task, so the caller can take hold of the events before
    // the first one is sent.
    EXPECT_FALSE(started.run.is_finished());

    // Draining runs the loop until the event channel ends, so the run is over when the names are
    // compared.
    const Names names = event_names(loop.run(drain_events(started.events)));
    Names expected{"AgentStart", "TurnStart"};
    for (std::size_t i = 0; i < prompt_count; ++i) {
      expected.push_back("MessageStart user");
      expected.push_back("MessageEnd user");
    }
    expected.push_back("MessageStart assistant");
    // Only the opening is compared. The updates and endings after the assistant's first event
    // depend on the scripted reply.
    EXPECT_EQ(Names(names.begin(), names.begin() + static_cast<long>(expected.size())), expected);
    const std::vector<AgentMessage> added = loop.run(started.run.join());
    // The result holds the prompts in their order, then the reply: 1 message without prompts, 3
    // with two.
    ASSERT_EQ(added.size(), prompt_count + 1);
    for (std::size_t i = 0; i < prompt_count; ++i) EXPECT_EQ(added[i], prompts[i]);
    // The request carried the prompts.
    EXPECT_EQ(provider->calls().at(0).request.messages.size(), prompt_count);
  }
}

TEST(AgentLoopEntry, AReleasedReceiverLetsTheRunFinishAndTheObserverSeesEverything) {
  TestLoop loop;
  auto provider = std::make_shared<ScriptedProvider>(Replies{tool_call_reply({{"c1", "T"}}), text_reply("done")});
  AgentContext context;
  context.tools.push_back(FakeTool::make({.name = "T"}));
  EventRecorder recorder;
  AgentLoopStart started =
      agent_loop(loop.executor(), {user_text_message("go", loop.clock())}, std::move(context),
                 AgentLoopConfig(provider).with_on_event(recorder.on_event()), CancellationToken());
  { auto released = std::move(started.events); }
  // The receiver is already gone, so this join would hang if the run still waited for a reader.
  const std::vector<AgentMessage> added = loop.run(started.run.join());
  // The prompt, the reply with the tool call, the tool's result and the final answer.
  EXPECT_EQ(added.size(), 4u);
  const Names names = recorder.names();
  EXPECT_EQ(names.back(), "AgentEnd");
  EXPECT_EQ(names.size(), 22u);
  // AgentEnd carries the same messages the task returns, so an observer needs no access to the
  // task.
  EXPECT_EQ(events_of<agent_event::AgentEnd>(recorder.events()).at(0).messages, added);
}

TEST(AgentLoopEntry, AReaderThatStopsReadingStallsTheRunAt256QueuedEvents) {
  TestLoop loop;
  auto provider = std::make_shared<ScriptedProvider>(Replies{long_text_reply(400)});
  EventRecorder recorder;
  // No prompts are passed, so the reply is the one message the run adds at the end.
  AgentLoopStart started = agent_loop(loop.executor(), {}, AgentContext{},
                                      AgentLoopConfig(provider).with_on_event(recorder.on_event()), CancellationToken());
  loop.run_until_idle();
  // 256 queued, and the observer has seen the one waiting for room.
  EXPECT_EQ(recorder.size(), kAgentLoopEventCapacity + 1);
  EXPECT_FALSE(started.run.is_finished());
  // Running the loop again changes nothing: the run waits for room and does not go on after some
  // time.
  loop.run_until_idle();
  EXPECT_EQ(recorder.size(), kAgentLoopEventCapacity + 1);

  // One event taken makes room for the one that waited. The run then reaches the next event, shows
  // it to the observer and waits again, so the count grows by exactly 1, from 257 to 258.
  ASSERT_TRUE(loop.run(started.events.receive()).has_value());
  loop.run_until_idle();
  EXPECT_EQ(recorder.size(), kAgentLoopEventCapacity + 2);

  const std::vector<AgentEvent> rest = loop.run(drain_events(started.events));
  // One event was read above and the rest here, which together is what the observer saw, so the
  // stall lost nothing.
  EXPECT_EQ(rest.size() + 1, recorder.size());
  EXPECT_TRUE(std::holds_alternative<agent_event::AgentEnd>(rest.back()));
  EXPECT_EQ(loop.run(started.run.join()).size(), 1u);
}

TEST(AgentLoopContinue, RefusesConversationsItCannotContinue) {
  TestLoop loop;
  AssistantMessage reply = new_assistant_message("p", "m", loop.clock());
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    std::optional<AgentLoopError> error;
  };
  // Only an empty conversation or one with an assistant message at the end is refused. A tool
  // result, a custom message or a user message may be last.
  const Case cases[] = {
      {"empty", {}, AgentLoopError::NoMessages},
      {"assistant last", {user_text_message("hi", loop.clock()), reply}, AgentLoopError::LastMessageIsAssistant},
      {"tool result last", {reply, ToolResultMessage{"c", "T", {}, {}, false, 1}}, std::nullopt},
      {"custom last", {compaction_message(CompactionData{"s", 1}, loop.clock())}, std::nullopt},
      {"user last", {user_text_message("hi", loop.clock())}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRun run({text_reply("ok")});
    run.context.messages = c.messages;
    AgentLoopOutcome outcome = run.run();
    if (c.error) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), *c.error);
      // A refusal has no side effects: no event, no request to the provider and no call to a hook.
      EXPECT_EQ(run.recorder.size(), 0u);
      EXPECT_EQ(run.provider->call_count(), 0u);
      EXPECT_TRUE(run.hooks->log().empty());
    } else {
      ASSERT_TRUE(outcome.ok());
      EXPECT_EQ(outcome.messages().size(), 1u);  // only the reply: the existing messages are not announced
      EXPECT_EQ(run.names().front(), "AgentStart");
      // Index 2 follows AgentStart and TurnStart, where a newly given prompt would be announced.
      EXPECT_EQ(run.names()[2], "MessageStart assistant");
    }
  }
  EXPECT_EQ(text_of(AgentLoopError::NoMessages), "Cannot continue: no messages in context");
  EXPECT_EQ(text_of(AgentLoopError::LastMessageIsAssistant), "Cannot continue from message role: assistant");
}

TEST(AgentLoopContinueWithDeadline, EndsOnTimeOrStopsTheRunSilently) {
  // One row for each way a run can meet its limit of 10 s; returned_at is when the call gives
  // control back, counted from its start.
  struct Case {
    const char* name;
    bool provider_held;     // the reply never comes
    bool slow_tool;         // the tool stops 30 s after its token is cancelled
    bool timed_out;
    std::chrono::seconds returned_at;
  };
  // In the last case the limit cancels the token at 10 s, but the tool takes another 30 s to stop.
  // The call waits for it and returns at 40 s, so a tool that is slow to stop delays the timeout
  // result.
  const Case cases[] = {
      {"finishes in time", false, false, false, 0s},
      {"the provider never answers", true, false, true, 10s},
      {"a tool is running at the limit", false, true, true, 40s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRun run({tool_call_reply({{"c1", "T"}}), text_reply("done")});
    // The hold is not lifted, so the run gets no reply at all and the tool is not reached.
    if (c.provider_held) run.provider->hold();
    bool tool_saw_cancel = false;
    // The fast form returns at once. The slow form first waits for its token, so it cannot end
    // unless the run is cancelled.
    run.context.tools.push_back(FakeTool::make({.name = "T", .body = [&, slow = c.slow_tool](FakeToolCall call) -> Task<ToolOutput> {
                                                  if (slow) {
                                                    co_await call.cancel.cancelled();
                                                    tool_saw_cancel = true;
                                                    co_await sleep_for(30s);
                                                  }
                                                  co_return tool_result_text("T ran");
                                                }}));
    const AgentLoopConfig config = run.config();
    auto [sender, receiver] = channel<AgentEvent>(256);
    const Clock::TimePoint begun = run.loop.clock().now();
    std::size_t seen_at_limit = 0;
    // Notes how many events there are when the limit is reached; the checks below hold the final
    // count against this number.
    auto watch = [&]() -> Task<void> {
      co_await sleep_for(10s);
      seen_at_limit = run.recorder.size();
    };
    run.loop.start(watch());
    AgentLoopOutcome outcome =
        run.loop.run(agent_loop_continue_with_deadline(run.context, config, sender, run.cancel, 10s));
    // The clock moves only with the loop, so the times match exactly and need no tolerance.
    EXPECT_EQ(run.loop.clock().now() - begun, c.returned_at);
    run.loop.advance(60s);  // anything left over would report now
    if (!c.timed_out) {
      ASSERT_TRUE(outcome.ok());
      // The reply with the tool call, the tool's result and the answer; the message already in the
      // context is not counted.
      EXPECT_EQ(outcome.messages().size(), 3u);
      continue;
    }
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), AgentLoopError::TimedOut);
    // The caller's own token is cancelled by the timeout, so it cannot be used for another run
    // afterwards.
    EXPECT_TRUE(run.cancel.is_cancelled());
    // Nothing is reported after the limit, even though the slow tool still finishes 30 s later.
    EXPECT_EQ(run.recorder.size(), seen_at_limit);
    EXPECT_EQ(tool_saw_cancel, c.slow_tool);
    std::size_t queued = 0;
    // Closing stops new events but keeps the queued ones, which the loop below counts.
    receiver.close();
    while (receiver.try_receive()) ++queued;
    // Nobody read from the channel and its 256 places were enough, so it holds as many events as
    // the observer saw.
    EXPECT_EQ(queued, seen_at_limit);
    // A run that timed out has no AgentEnd, so a listener must learn of the end from the outcome.
    EXPECT_NE(run.names().back(), "AgentEnd");
  }
  EXPECT_EQ(text_of(AgentLoopError::TimedOut), "Agent run timed out");
}

TEST(AgentLoopContinueWithDeadline, AHousekeepingRunLetsOnlyTheMemoryToolsRun) {
  // The blocked call stands between two allowed ones, which shows that refusing it does not stop
  // the calls after it.
  LoopRun run({tool_call_reply({{"c1", "memory_update"}, {"c2", "bash"}, {"c3", "memory_log"}}), text_reply("saved")});
  auto memory_update = FakeTool::make({.name = "memory_update"});
  auto memory_log = FakeTool::make({.name = "memory_log"});
  auto bash = FakeTool::make({.name = "bash"});
  run.context.tools = {memory_update, bash, memory_log};
  // Put in front of the message the context already has, so the first request below should have
  // two.
  run.context.messages.insert(run.context.messages.begin(),
                              compaction_message(CompactionData{"what came before", 900}, run.loop.clock()));
  const AgentLoopConfig config = housekeeping_config(run.provider);
  EXPECT_FALSE(config.parallel_tool_calls);
  EXPECT_EQ(config.retry, turn_retry_policy());
  // With room for 1 event the run would stall if a receiver were kept and not read, so it is
  // released before the run.
  auto [sender, receiver] = channel<AgentEvent>(1);
  { auto released = std::move(receiver); }
  AgentLoopOutcome outcome =
      run.loop.run(agent_loop_continue_with_deadline(run.context, config, sender, run.cancel, 120s));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(memory_update->call_count(), 1u);
  EXPECT_EQ(memory_log->call_count(), 1u);
  // The context offers bash as a tool, so it is the configuration that keeps it from running, not
  // a missing tool.
  EXPECT_EQ(bash->call_count(), 0u);
  const std::vector<AgentMessage>& added = outcome.messages();
  // The reply with three calls, three results and the final text. The results follow the order of
  // the calls, so index 2 is the one for bash.
  ASSERT_EQ(added.size(), 5u);
  const auto& refused = std::get<ToolResultMessage>(added[2]);
  EXPECT_EQ(refused.tool_name, "bash");
  EXPECT_TRUE(refused.is_error);
  // The model gets the reason as an error result, so each of its calls still has an answer and the
  // run can go on.
  EXPECT_EQ(refused.content, (std::vector<ContentPart>{TextPart{SharedText(kHousekeepingBlockReason)}}));
  // The compaction record reaches the model as a user message with its summary.
  const StreamRequest first = run.provider->calls().at(0).request;
  ASSERT_EQ(first.messages.size(), 2u);
  // The summary becomes the message's whole text, and the timestamp is unchanged because the clock
  // did not move during the run.
  EXPECT_EQ(first.messages[0], AgentMessage(UserMessage{{TextPart{"what came before"}}, run.loop.clock().wall_millis()}));
}

TEST(AgentLoopContinue, ACompactionRunRunsCallsOneAtATime) {
  LoopRun run({tool_call_reply({{"c1", "A"}, {"c2", "B"}}), text_reply("summary")});
  run.context.tools = {FakeTool::make({.name = "A"}), FakeTool::make({.name = "B"})};
  const AgentLoopConfig config = compaction_config(run.provider);
  // Nothing reads while the run is going, so the channel must have room for all its events; a full
  // one would stall the run.
  auto [sender, receiver] = channel<AgentEvent>(256);
  AgentLoopOutcome outcome = run.loop.run(agent_loop_continue(run.context, config, sender, run.cancel));
  ASSERT_TRUE(outcome.ok());
  // Closed before draining, so the loop below ends when the queue is empty.
  receiver.close();
  std::vector<AgentEvent> events;
  while (auto event = receiver.try_receive()) events.push_back(std::move(*event));
  const Names names = event_names(events);
  // Started side by side, B would begin before A had ended. Each find returns a position in the
  // event order, so comparing the two shows which came first.
  const auto first_end = std::find(names.begin(), names.end(), "ToolExecutionEnd A");
  const auto second_start = std::find(names.begin(), names.end(), "ToolExecutionStart B");
  EXPECT_LT(first_end, second_start);
  EXPECT_EQ(names.back(), "AgentEnd");
}

}  // namespace
}  // namespace zelto::testing
