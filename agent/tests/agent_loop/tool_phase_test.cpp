/*
 * Checks how execute_tool_calls carries out the tool calls of one model reply. A call is
 * announced, prepared by the gate, run, finalized by the after hook and reported as a tool result
 * message; the tests read that path from the recorded events, the hook log and the returned
 * ToolPhaseResult. They cover the choice between sequential and parallel mode, the order of
 * updates, ends and messages, cancellation at several points, and nested calls made through the
 * invoker. Most use the Phase fixture on a TestLoop, where waits of many seconds can be measured
 * exactly, while one uses the threaded Runtime with updates from real threads.
 */
#include "agent/src/agent_loop/tool_phase.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "agent/src/agent_loop/update_queue.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/tests/support/event_log.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "agent/tests/support/message_printers.hpp"
#include "agent/tests/support/recording_hooks.hpp"
#include "agent/tests/support/scripted_provider.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::testing {
namespace {

using namespace agent;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// The arguments default to an empty object, which the gate accepts for a tool without required
// properties.
ToolCall call_of(std::string id, std::string name, std::string_view arguments = "{}") {
  return ToolCall{SharedText(id), SharedText(name), SharedJson(parsed(arguments))};
}

// Joins the text parts in order and skips other kinds, so a result without text gives an empty
// string.
std::string text_of_result(const ToolResult& result) {
  std::string text;
  for (const ContentPart& part : result.content) {
    if (const auto* t = std::get_if<TextPart>(&part)) text += t->text.view();
  }
  return text;
}

// The duration and the answer live in the lambda and not in the coroutine's frame. The tool that
// holds this body must therefore outlive the call that is sleeping.
FakeTool::Body sleeping(Clock::Duration duration, std::string answer) {
  return [duration, answer](FakeToolCall) -> Task<ToolOutput> {
    co_await sleep_for(duration);
    co_return tool_result_text(answer);
  };
}

// Does not suspend between updates, so the whole burst is sent in one go and the result follows
// directly. Tests use this to have updates still waiting when the tool finishes.
FakeTool::Body updating(std::vector<std::string> updates, std::string answer) {
  return [updates, answer](FakeToolCall call) -> Task<ToolOutput> {
    for (const std::string& update : updates) call.update(update);
    co_return tool_result_text(answer);
  };
}

// One tool phase on a test loop, observed through an EventRecorder.
struct Phase {
  TestLoop loop;
  AgentContext context;
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  EventRecorder recorder;
  CancellationToken cancel;
  // Read when run() builds the config, so a test must set it before that.
  bool parallel = true;

  // The context keeps the tool for lookup by name; the returned pointer lets a test read its
  // counters afterwards.
  std::shared_ptr<FakeTool> add(FakeTool::Options settings) {
    auto tool = FakeTool::make(std::move(settings));
    context.tools.push_back(tool);
    return tool;
  }

  // Builds the config, the event channel and the model's reply, then drives the phase to its end
  // on the loop. The hooks, the tools and the parallel flag must be set beforehand, while the
  // recorder, the hook log and the token stay available afterwards.
  ToolPhaseResult run(std::vector<ToolCall> calls) {
    AgentLoopConfig config =
        AgentLoopConfig(std::make_shared<ScriptedProvider>(std::vector<std::vector<AssistantEvent>>{}))
            .with_hooks(hooks)
            .with_on_event(recorder.on_event());
    config.parallel_tool_calls = parallel;
    // The receiver is held until the phase ends but is not read; tests look at the recorder, which
    // is fed through on_event.
    auto [sender, receiver] = channel<AgentEvent>(256);
    const EventChannel events(sender, config.on_event.get());
    AssistantMessage reply = new_assistant_message("p", "m", loop.clock());
    // The reply has to hold the same calls as the phase, and they must be copied before the vector
    // is moved away below.
    for (const ToolCall& call : calls) reply.content.push_back(call);
    return loop.run(execute_tool_calls(std::move(calls), context, reply, config, events, cancel));
  }
};

// The phase is sequential if the config forbids parallel calls or if a called tool asks for it. A
// tool's wish for parallel does not override the flag, and tools that are missing or not called
// have no say.
TEST(ToolPhase, ASequentialToolAnywhereMakesThePhaseSequential) {
  struct Case {
    const char* name;
    // An empty entry is a tool without a preference.
    std::vector<std::optional<ToolExecutionMode>> modes;  // tools t0, t1, ...
    std::vector<std::string> calls;
    bool parallel_allowed;
    bool sequential;
  };
  const auto seq = ToolExecutionMode::Sequential;
  const auto par = ToolExecutionMode::Parallel;
  const Case cases[] = {
      {"no preference", {std::nullopt, std::nullopt}, {"t0", "t1"}, true, false},
      {"second call sequential", {std::nullopt, seq, std::nullopt}, {"t0", "t1", "t2"}, true, true},
      {"missing tool takes no part", {std::nullopt}, {"missing", "t0"}, true, false},
      {"parallel tool, flag false", {par, par}, {"t0", "t1"}, false, true},
      {"flag false, no preference", {std::nullopt}, {"t0"}, false, true},
      {"sequential tool uncalled", {seq, std::nullopt}, {"t1"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentContext context;
    for (std::size_t i = 0; i < c.modes.size(); ++i) {
      std::string name = "t";
      name += std::to_string(i);
      context.tools.push_back(FakeTool::make({.name = std::move(name), .mode = c.modes[i]}));
    }
    AgentLoopConfig config(std::make_shared<ScriptedProvider>(std::vector<std::vector<AssistantEvent>>{}));
    config.parallel_tool_calls = c.parallel_allowed;
    std::vector<ToolCall> calls;
    for (const std::string& name : c.calls) calls.push_back(call_of(name, name));
    // Only the decision is tested here; no tool runs.
    EXPECT_EQ(runs_sequentially(calls, context, config), c.sequential);
  }
}

// Parallel calls are allowed here, yet B alone makes the whole phase sequential, including A
// before it and C after it.
TEST(ToolPhase, SequentialModeReportsEachCallBeforeTheNextStarts) {
  Phase phase;
  phase.add({.name = "A", .body = updating({"a1"}, "A done")});
  phase.add({.name = "B", .mode = ToolExecutionMode::Sequential});
  phase.add({.name = "C"});
  ToolPhaseResult result = phase.run({call_of("1", "A"), call_of("2", "B"), call_of("3", "C")});
  // Each call runs through start, updates, end and its message before the next start. In parallel
  // mode the messages would all wait until the last tool had ended.
  EXPECT_EQ(phase.recorder.names(),
            (Names{"ToolExecutionStart A", "ToolExecutionUpdate A", "ToolExecutionEnd A", "MessageStart toolResult",
                   "MessageEnd toolResult", "ToolExecutionStart B", "ToolExecutionEnd B", "MessageStart toolResult",
                   "MessageEnd toolResult", "ToolExecutionStart C", "ToolExecutionEnd C", "MessageStart toolResult",
                   "MessageEnd toolResult"}));
  ASSERT_EQ(result.messages.size(), 3u);
  EXPECT_EQ(result.messages[0].content, (std::vector<ContentPart>{TextPart{"A done"}}));
  EXPECT_EQ(result.messages[1].tool_name, "B");
  // The hooks follow the same rhythm: a call's after hook runs before the next call's before hook.
  EXPECT_EQ(phase.hooks->log(), (Names{"before A", "after A", "before B", "after B", "before C", "after C"}));
}

// A burst far beyond what the loop emits meanwhile leaves a bounded queue:
// the first updates in order, the latest last.
TEST(ToolPhase, AStormOfUpdatesKeepsABoundedQueueEndingWithTheLatest) {
  std::vector<std::string> sent;
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (int i = 0; i < 10000; ++i) sent.push_back("u" + std::to_string(i));
#pragma GCC diagnostic pop
  Phase phase;
  phase.add({.name = "S", .body = updating(sent, "S done")});
  phase.run({call_of("s", "S")});
  const auto updates = events_of<agent_event::ToolExecutionUpdate>(phase.recorder.events());
  // Updates in the middle may be dropped, but the first and the latest must both arrive, hence at
  // least two.
  ASSERT_GE(updates.size(), 2u);
  // However many updates are sent, the number emitted is limited by the queue's constant and not
  // by the 10000 in the burst.
  EXPECT_LE(updates.size(), UpdateQueue::kMostWaiting + 1);
  EXPECT_EQ(text_of_result(updates.front().partial_result), "u0");
  EXPECT_EQ(text_of_result(updates.back().partial_result), "u9999");
}

// A sleeps for ten seconds, B is not registered, and C finishes at once. So the order in which the
// calls end, B, C, A, differs from the call order a, b, c in which the messages and results must
// appear.
TEST(ToolPhase, ParallelCallsEndAsTheyFinishAndReportInCallOrder) {
  Phase phase;
  phase.add({.name = "A", .body = sleeping(10s, "A done")});
  phase.add({.name = "C", .body = updating({"c1", "c2"}, "C done")});
  ToolPhaseResult result = phase.run({call_of("a", "A"), call_of("b", "B"), call_of("c", "C")});
  // B's end comes before C's start because a refused call is finished while the calls are still
  // being prepared. C's updates and end follow, then A's end after its sleep, and only then the
  // three messages.
  EXPECT_EQ(phase.recorder.names(),
            (Names{"ToolExecutionStart A", "ToolExecutionStart B", "ToolExecutionEnd B", "ToolExecutionStart C",
                   "ToolExecutionUpdate C", "ToolExecutionUpdate C", "ToolExecutionEnd C", "ToolExecutionEnd A",
                   "MessageStart toolResult", "MessageEnd toolResult", "MessageStart toolResult",
                   "MessageEnd toolResult", "MessageStart toolResult", "MessageEnd toolResult"}));
  const auto updates = events_of<agent_event::ToolExecutionUpdate>(phase.recorder.events());
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(text_of_result(updates[0].partial_result), "c1");
  EXPECT_EQ(text_of_result(updates[1].partial_result), "c2");
  const auto starts = events_of<agent_event::MessageStart>(phase.recorder.events());
  ASSERT_EQ(starts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Picks the expected id by position: 0 is "a", 1 is "b", 2 is "c".
    EXPECT_EQ(std::get<ToolResultMessage>(starts[i].message).tool_call_id, std::string(1, "abc"[i]));
  }
  ASSERT_EQ(result.completed.size(), 3u);
  EXPECT_EQ(result.completed[0].tool_call.id, "a");
  EXPECT_EQ(text_of_result(result.completed[0].result), "A done");
  // A missing tool does not stop the phase. It gets an error result in its own place between the
  // other two.
  EXPECT_EQ(text_of_result(result.completed[1].result), "Tool B not found");
  EXPECT_TRUE(result.completed[1].is_error);
  EXPECT_EQ(text_of_result(result.completed[2].result), "C done");
  ASSERT_EQ(result.messages.size(), 3u);
  EXPECT_EQ(result.messages[2].tool_call_id, "c");
  // The hooks ran one at a time in call order before any tool.
  EXPECT_EQ(phase.hooks->log().front(), "before A");
  // B leaves no entry in the log, because its lookup fails before the hook would be asked.
  EXPECT_EQ(phase.hooks->log()[1], "before C");
}

TEST(ToolPhase, UpdatesSentBeforeTheToolFinishedComeBeforeItsEnd) {
  // The first wait's choice is random; repeat so both choices are taken.
  for (int round = 0; round < 64; ++round) {
    SCOPED_TRACE(round);
    // Both modes must deliver waiting updates before the end event, so each round tries both.
    for (const bool parallel : {true, false}) {
      Phase phase;
      phase.parallel = parallel;
      phase.add({.name = "T", .body = updating({"u1", "u2"}, "done")});
      phase.run({call_of("1", "T")});
      const Names names = phase.recorder.names();
      ASSERT_GE(names.size(), 4u);
      // Only the first four events matter here; those of the result message follow them.
      EXPECT_EQ(Names(names.begin(), names.begin() + 4),
                (Names{"ToolExecutionStart T", "ToolExecutionUpdate T", "ToolExecutionUpdate T", "ToolExecutionEnd T"}));
      const auto updates = events_of<agent_event::ToolExecutionUpdate>(phase.recorder.events());
      ASSERT_EQ(updates.size(), 2u);
      EXPECT_EQ(text_of_result(updates[0].partial_result), "u1");
      EXPECT_EQ(text_of_result(updates[1].partial_result), "u2");
    }
  }
}

TEST(ToolPhase, UpdatesFromTheToolsOwnThreadArriveInOrder) {
  // Real worker threads are needed, because the updates have to reach the phase from outside its
  // own strand.
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  for (int round = 0; round < 20; ++round) {
    auto tool = FakeTool::make({.name = "threaded", .body = [](FakeToolCall call) -> Task<ToolOutput> {
                                  auto [done_sender, done] = unbounded_channel<int>();
                                  // The callback is copied into the thread. The channel lets the
                                  // coroutine wait without blocking a runtime thread, and the join
                                  // then only has to wait for the thread to exit.
                                  std::thread worker([on_update = call.on_update, done_sender = done_sender] {
                                    for (int i = 0; i < 50; ++i) (*on_update)(tool_result_text(std::to_string(i)));
                                    done_sender.push(1);
                                  });
                                  (void)co_await done.receive();
                                  worker.join();
                                  co_return tool_result_text("done");
                                }});
    AgentContext context;
    // The same tool twice; the two calls below use its first entry and run at the same time, each
    // with a thread of its own.
    context.tools = {tool, tool};
    EventRecorder recorder;
    AgentLoopConfig config =
        AgentLoopConfig(std::make_shared<ScriptedProvider>(std::vector<std::vector<AssistantEvent>>{}))
            .with_on_event(recorder.on_event());
    // The events are read from the recorder, so the channel's receiver is released straight away.
    auto [sender, receiver] = channel<AgentEvent>(1);
    { auto released = std::move(receiver); }
    const EventChannel events(sender, config.on_event.get());
    const AssistantMessage reply;
    CancellationToken cancel;
    std::vector<ToolCall> calls{call_of("1", "threaded"), call_of("2", "threaded")};
    ToolPhaseResult result = runtime.block_on(execute_tool_calls(calls, context, reply, config, events, cancel));
    ASSERT_EQ(result.completed.size(), 2u);
    // The events of the two calls may interleave, so each call is checked by itself. Order is
    // promised only within one call.
    for (const char* id : {"1", "2"}) {
      std::vector<std::string> seen;
      bool ended = false;
      for (const AgentEvent& event : recorder.events()) {
        if (const auto* update = std::get_if<agent_event::ToolExecutionUpdate>(&event); update && update->tool_call_id == id) {
          // No update may follow the end event of its own call.
          EXPECT_FALSE(ended);
          seen.push_back(text_of_result(update->partial_result));
        }
        if (const auto* end = std::get_if<agent_event::ToolExecutionEnd>(&event); end && end->tool_call_id == id) {
          ended = true;
        }
      }
      EXPECT_TRUE(ended);
      // All 50 must arrive. The count has to stay within what the bounded update queue can hold,
      // or updates could be dropped and this would fail.
      ASSERT_EQ(seen.size(), 50u);
      for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], std::to_string(i));
    }
  }
}

TEST(ToolPhase, CancellationAfterTheFirstSequentialCallStopsTheRest) {
  Phase phase;
  phase.parallel = false;
  auto first = phase.add({.name = "A", .body = [](FakeToolCall call) -> Task<ToolOutput> {
                            // Cancels while the tool is still running. Its result is kept and
                            // reported as usual, and the phase notices the token only before it
                            // starts the next call.
                            call.cancel.cancel();
                            co_return tool_result_text("A done");
                          }});
  auto second = phase.add({.name = "B"});
  ToolPhaseResult result = phase.run({call_of("1", "A"), call_of("2", "B"), call_of("3", "B")});
  EXPECT_EQ(result.completed.size(), 1u);
  EXPECT_EQ(result.messages.size(), 1u);
  EXPECT_EQ(second->call_count(), 0u);
  // The two remaining calls leave no trace, not even a start event.
  EXPECT_EQ(phase.recorder.names(), (Names{"ToolExecutionStart A", "ToolExecutionEnd A", "MessageStart toolResult",
                                           "MessageEnd toolResult"}));
}

TEST(ToolPhase, CancellationDuringThePreparationPassKeepsOnlyThePreparedEntries) {
  Phase phase;
  auto tool = phase.add({.name = "T"});
  // The token is cancelled as the second call is announced: the first call
  // is prepared (Ready), the second is refused, the third never starts.
  auto on_event = phase.recorder.on_event();
  // Counts announced calls. The increment sits behind the type check, so other events do not
  // change it.
  int starts = 0;
  CancellationToken cancel = phase.cancel;
  // Built by hand and not through Phase::run, because on_event has to be wrapped.
  AgentLoopConfig config =
      AgentLoopConfig(std::make_shared<ScriptedProvider>(std::vector<std::vector<AssistantEvent>>{}))
          .with_hooks(phase.hooks)
          .with_on_event(std::make_shared<const OnEvent>([&, on_event](const AgentEvent& event) -> Task<void> {
            // Cancels before passing the event on, so the token is already cancelled when the
            // phase goes on to prepare the second call.
            if (std::holds_alternative<agent_event::ToolExecutionStart>(event) && ++starts == 2) cancel.cancel();
            co_await (*on_event)(event);
          }));
  auto [sender, receiver] = channel<AgentEvent>(256);
  const EventChannel events(sender, config.on_event.get());
  const AssistantMessage reply;
  std::vector<ToolCall> calls{call_of("1", "T"), call_of("2", "T"), call_of("3", "T")};
  ToolPhaseResult result = phase.loop.run(execute_tool_calls(calls, phase.context, reply, config, events, cancel));

  // The first call had passed the gate, but being prepared is not enough: a cancelled token keeps
  // the tool from starting, and the call ends as aborted.
  EXPECT_EQ(tool->call_count(), 0u);
  ASSERT_EQ(result.completed.size(), 2u);
  ASSERT_EQ(result.messages.size(), 2u);
  for (const CompletedToolCall& completed : result.completed) {
    EXPECT_EQ(text_of_result(completed.result), "Operation aborted");
    EXPECT_TRUE(completed.is_error);
  }
  EXPECT_EQ(phase.recorder.names(),
            (Names{"ToolExecutionStart T", "ToolExecutionStart T", "ToolExecutionEnd T", "ToolExecutionEnd T",
                   "MessageStart toolResult", "MessageEnd toolResult", "MessageStart toolResult",
                   "MessageEnd toolResult"}));
  // The second call's end came from the pass, the first's from the join.
  const auto ends = events_of<agent_event::ToolExecutionEnd>(phase.recorder.events());
  EXPECT_EQ(ends[0].tool_call_id, "2");
  EXPECT_EQ(ends[1].tool_call_id, "1");
  // Only the first call reached the before hook, and no after hook ran because no tool did.
  EXPECT_EQ(phase.hooks->log(), (Names{"before T"}));
}

TEST(ToolPhase, ARunningToolIsAwaitedAfterCancellationAndReportedAsUsual) {
  for (const bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "parallel" : "sequential");
    Phase phase;
    phase.parallel = parallel;
    phase.add({.name = "slow", .body = [](FakeToolCall call) -> Task<ToolOutput> {
                 // The token alone ends this wait, so the tool stays in it until the canceller
                 // below acts.
                 co_await call.cancel.cancelled();
                 // Cleaning up takes a while; the phase must not leave early.
                 co_await sleep_for(30s);
                 co_return tool_result_text("stopped cleanly");
               }});
    const Clock::TimePoint begun = phase.loop.clock().now();
    // Needs to stay a named local: the coroutine reaches phase through the lambda's capture after
    // its sleep, so the lambda must still exist then.
    auto canceller = [&]() -> Task<void> {
      co_await sleep_for(5s);
      phase.cancel.cancel();
    };
    // Started before the phase, since run() returns only once the phase is over.
    phase.loop.start(canceller());
    ToolPhaseResult result = phase.run({call_of("1", "slow"), call_of("2", "slow")});
    // Five seconds until the cancellation plus 30 of cleaning up. Parallel mode takes no longer,
    // because both tools are cancelled at the same moment and clean up side by side; sequential
    // mode has only the first call.
    EXPECT_EQ(phase.loop.clock().now() - begun, 35s);
    ASSERT_FALSE(result.completed.empty());
    EXPECT_EQ(text_of_result(result.completed[0].result), "stopped cleanly");
    // A tool that returns a normal result after cancellation is not turned into an error.
    EXPECT_FALSE(result.completed[0].is_error);
    const auto ends = events_of<agent_event::ToolExecutionEnd>(phase.recorder.events());
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(text_of_result(ends[0].result), "stopped cleanly");
    // Sequential mode starts no further call; in parallel both ran.
    EXPECT_EQ(result.completed.size(), parallel ? 2u : 1u);
  }
}

TEST(ToolPhase, EventsCarryTheSentArgumentsAndBothErrorFlags) {
  Phase phase;
  const json::Value details = parsed(R"({"lines":2})");
  const json::Value structured = parsed(R"({"exit":0})");
  // Sets every optional part of a result, so that each can be followed into the events and the
  // message.
  auto tool = phase.add({.name = "T", .body = [&](FakeToolCall call) -> Task<ToolOutput> {
                           call.update("working");
                           ToolResult result = tool_result_with_details(tool_result_text("out"), details);
                           result.structured = SharedJson(structured);
                           result.terminate = true;
                           co_return result;
                         }});
  phase.hooks->before = [](const BeforeToolCallContext&) {
    // Only the second field, the replacement arguments, is filled; the two false values mean
    // neither block nor terminate.
    return std::optional<BeforeToolCallAnswer>(BeforeToolCallAnswer{std::nullopt, parsed(R"({"path":"/replaced"})"), false, false});
  };
  phase.hooks->after = [](const AfterToolCallContext&) {
    return std::optional<AfterToolCallAnswer>(AfterToolCallAnswer{.is_error = true});
  };
  ToolPhaseResult result = phase.run({call_of("1", "T", R"({"path":"sent"})")});

  ASSERT_EQ(tool->received().size(), 1u);
  // The tool gets the replacement from the before hook, while the events below keep what the model
  // sent.
  EXPECT_EQ(json::write_compact(tool->received()[0]), R"({"path":"/replaced"})");
  const auto events = phase.recorder.events();
  const auto starts = events_of<agent_event::ToolExecutionStart>(events);
  const auto updates = events_of<agent_event::ToolExecutionUpdate>(events);
  const auto ends = events_of<agent_event::ToolExecutionEnd>(events);
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(updates.size(), 1u);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(json::write_compact(starts[0].arguments.get()), R"({"path":"sent"})");
  EXPECT_EQ(json::write_compact(updates[0].arguments.get()), R"({"path":"sent"})");
  // The event's flag is the final one, raised by the after hook. The flag inside the result is
  // still the tool's own, so the two differ here.
  EXPECT_TRUE(ends[0].is_error);
  EXPECT_FALSE(ends[0].result.is_error);
  EXPECT_EQ(text_of_result(ends[0].result), "out");
  EXPECT_EQ(ends[0].result.details, details);
  ASSERT_TRUE(ends[0].result.structured.has_value());
  EXPECT_EQ(*ends[0].result.structured, structured);
  EXPECT_TRUE(ends[0].result.terminate);
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_TRUE(result.messages[0].is_error);
  EXPECT_EQ(result.messages[0].details, details);
  // Can be compared exactly because the time comes from the test loop's clock and nothing in this
  // phase sleeps.
  EXPECT_EQ(result.messages[0].timestamp, phase.loop.clock().wall_millis());
  EXPECT_EQ(result.completed[0].tool_call, call_of("1", "T", R"({"path":"sent"})"));
  // The only result asks to terminate, so the phase as a whole does too.
  EXPECT_TRUE(all_results_terminate(result.completed));
}

// An empty content list from the hook replaces the tool's text instead of being taken as no
// answer. The message is still produced, as the call needs a result.
TEST(ToolPhase, EmptyContentFromTheAfterHookGivesAMessageWithoutParts) {
  Phase phase;
  phase.add({.name = "T"});
  phase.hooks->after = [](const AfterToolCallContext&) {
    return std::optional<AfterToolCallAnswer>(AfterToolCallAnswer{.content = std::vector<ContentPart>{}});
  };
  ToolPhaseResult result = phase.run({call_of("1", "T")});
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_TRUE(result.messages[0].content.empty());
}

TEST(ToolPhase, NoCallsRunNothingAndEmitNothing) {
  Phase phase;
  ToolPhaseResult result = phase.run({});
  EXPECT_TRUE(result.completed.empty());
  EXPECT_TRUE(result.messages.empty());
  EXPECT_EQ(phase.recorder.size(), 0u);
  // An empty phase does not count as terminating, unlike std::all_of, which is true for an empty
  // range.
  EXPECT_FALSE(all_results_terminate(result.completed));
}

TEST(LoopToolInvoker, NestedCallsPassTheGateWithoutEvents) {
  Phase phase;
  // outer -> middle -> inner, each through the invoker it was given;
  // "blocked" is refused by the hook; "failing" gives an error text.
  std::vector<ToolCallOutcome> outcomes;
  // Declared before the tools that call it: middle and outer capture these pointers by reference
  // and use them while the phase runs.
  auto inner = phase.add({.name = "inner"});
  auto blocked = phase.add({.name = "blocked"});
  auto failing = phase.add({.name = "failing", .body = [](FakeToolCall) -> Task<ToolOutput> {
                              co_return fail("disk full");
                            }});
  auto middle = phase.add({.name = "middle", .body = [&](FakeToolCall call) -> Task<ToolOutput> {
                             // This entry is added while outer still waits for middle, so the
                             // outcomes come in the order n2, n1, n3, n4.
                             outcomes.push_back(co_await call.invoker->invoke(inner, "n2", json::Value(), call.cancel));
                             co_return tool_result_text("middle done");
                           }});
  phase.add({.name = "outer", .body = [&](FakeToolCall call) -> Task<ToolOutput> {
               outcomes.push_back(co_await call.invoker->invoke(middle, "n1", json::Value(), call.cancel));
               outcomes.push_back(co_await call.invoker->invoke(blocked, "n3", json::Value(), call.cancel));
               // The arguments here are a string holding {}, while the other nested calls pass
               // null. Both get through the gate.
               outcomes.push_back(co_await call.invoker->invoke(failing, "n4", json::Value("{}"), call.cancel));
               co_return tool_result_text("outer done");
             }});
  phase.hooks->before = [](const BeforeToolCallContext& context) {
    if (context.tool_call.name == "blocked") {
      // Blocks without a reason and asks to terminate, so both the default text and the flag
      // should appear in the outcome.
      return std::optional<BeforeToolCallAnswer>(BeforeToolCallAnswer{std::nullopt, std::nullopt, true, true});
    }
    return std::optional<BeforeToolCallAnswer>();
  };
  phase.run({call_of("top", "outer")});

  ASSERT_EQ(outcomes.size(), 4u);
  // The last two fields of an outcome are is_error and blocked. The text "ok" is what a FakeTool
  // without a body returns.
  EXPECT_EQ(outcomes[0], (ToolCallOutcome{tool_result_text("ok"), false, false}));
  EXPECT_EQ(outcomes[1], (ToolCallOutcome{tool_result_text("middle done"), false, false}));
  ToolResult refused = tool_error_result("Tool execution was blocked");
  refused.terminate = true;
  // A refusal by the hook reaches the calling tool as an ordinary outcome with both flags set, and
  // outer carries on with its next call.
  EXPECT_EQ(outcomes[2], (ToolCallOutcome{refused, true, true}));
  // A body that fails becomes an error result with the failure's text. It is an error but not
  // blocked, because the tool did run.
  EXPECT_EQ(outcomes[3], (ToolCallOutcome{tool_error_result("disk full"), true, false}));
  EXPECT_EQ(blocked->call_count(), 0u);

  // Only the model's call is reported.
  EXPECT_EQ(phase.recorder.names(), (Names{"ToolExecutionStart outer", "ToolExecutionEnd outer",
                                           "MessageStart toolResult", "MessageEnd toolResult"}));
  std::map<std::string, std::optional<std::string>> parents;
  // The hooks are asked for nested calls too, and the parent is the call that invoked directly: n2
  // belongs to n1, not to top.
  for (const SeenToolCall& seen : phase.hooks->seen_before()) parents[seen.id] = seen.parent_id;
  EXPECT_EQ(parents["top"], std::nullopt);
  EXPECT_EQ(parents["n1"], "top");
  EXPECT_EQ(parents["n2"], "n1");
  EXPECT_EQ(parents["n3"], "top");
  EXPECT_EQ(parents["n4"], "top");
  // Makes sure the loop below found n4; without it, a missing after hook would leave nothing to
  // check and the test would pass.
  bool saw_failure = false;
  for (const SeenToolCall& seen : phase.hooks->seen_after()) {
    if (seen.id != "n4") continue;
    saw_failure = true;
    EXPECT_EQ(seen.result, tool_error_result("disk full"));
    EXPECT_TRUE(seen.is_error);
    EXPECT_EQ(seen.parent_id, "top");
  }
  EXPECT_TRUE(saw_failure);
}

}  // namespace
}  // namespace zelto::testing
