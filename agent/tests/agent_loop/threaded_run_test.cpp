// Runs on the multi-threaded runtime, for ThreadSanitizer: the run, its hooks
// and its tool steps share one strand while tools, observers and readers
// live on other threads.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/src/agent/agent.hpp"
#include "agent/src/agent_loop/entries.hpp"
#include "base/src/base/async/runtime.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/tests/support/event_log.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "agent/tests/support/recording_hooks.hpp"
#include "agent/tests/support/scripted_provider.hpp"
#include "agent/tests/support/scripted_replies.hpp"
#include "base/tests/support/sanitizer_slowdown.hpp"

namespace zelto::testing {
namespace {

using namespace agent;
using namespace std::chrono_literals;
using Replies = std::vector<std::vector<AssistantEvent>>;

// Sends updates from a thread of its own, then finishes.
FakeTool::Body threaded_updates(int count) {
  // Waiting on the channel suspends the coroutine instead of blocking a runtime thread for as long
  // as the worker sends. The worker holds its own copies of the callback and the sender.
  return [count](FakeToolCall call) -> Task<ToolOutput> {
    auto [done_sender, done] = unbounded_channel<int>();
    std::thread worker([count, on_update = call.on_update, done_sender = done_sender] {
      for (int i = 0; i < count; ++i) (*on_update)(tool_result_text("step"));
      done_sender.push(1);
    });
    (void)co_await done.receive();
    // The worker pushes its signal as its last step, so this join is short. Without it the
    // std::thread would be destroyed while joinable, which terminates the program.
    worker.join();
    co_return tool_result_text("done");
  };
}

TEST(ThreadedRun, AgentLoopWithParallelToolsOnTheRuntime) {
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  for (int round = 0; round < 10; ++round) {
    auto provider = std::make_shared<ScriptedProvider>(
        Replies{tool_call_reply({{"a", "T"}, {"b", "T"}, {"c", "T"}}), text_reply("done")});
    // Built anew each round because agent_loop takes it by move.
    AgentContext context;
    context.tools.push_back(FakeTool::make({.name = "T", .body = threaded_updates(20)}));
    EventRecorder recorder;
    auto hooks = std::make_shared<RecordingHooks>();
    AgentLoopStart started =
        agent_loop(runtime.executor(), {user_text_message("go", system_clock())}, std::move(context),
                   AgentLoopConfig(provider).with_hooks(hooks).with_on_event(recorder.on_event()), CancellationToken());
    const std::vector<AgentEvent> events = runtime.block_on(drain_events(started.events));
    const std::vector<AgentMessage> added = runtime.block_on(started.run.join());
    // The event stream and the on_event observer must report the same events in the same order.
    EXPECT_EQ(event_names(events), recorder.names());
    // Three calls with 20 updates each make 60, so no update may be lost between the tool threads
    // and the strand.
    EXPECT_EQ(events_of<agent_event::ToolExecutionUpdate>(events).size(), 60u);
    // One prompt, one reply holding the three calls, three tool results and the closing text reply
    // make six.
    EXPECT_EQ(added.size(), 6u);
    EXPECT_EQ(hooks->seen_after().size(), 3u);
  }
}

TEST(ThreadedRun, AnAgentIsSteeredAndAbortedFromOtherThreads) {
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  auto provider = std::make_shared<ScriptedProvider>(Replies{tool_call_reply({{"a", "T"}}), text_reply("never")},
                                                     ScriptedProvider::Settings{});
  AgentOptions options(provider);
  // Empty at first because the tool body needs the handle before the agent exists. The body
  // captures it by reference, and it is filled in before prompt() starts the run.
  std::optional<AgentHandle> handle;
  options.tools.push_back(FakeTool::make({.name = "T", .body = [&](FakeToolCall call) -> Task<ToolOutput> {
                                            std::thread other([&] {
                                              handle->steer(user_text_message("steer", system_clock()));
                                              handle->abort();
                                            });
                                            // Joining here fixes the order: the message is queued
                                            // and the abort is made before the tool begins to wait
                                            // on its token.
                                            other.join();
                                            // Returns because abort() on the other thread cancels
                                            // this call's token.
                                            co_await call.cancel.cancelled();
                                            co_return tool_result_text("stopped");
                                          }}));
  Agent agent(std::move(options));
  handle = agent.handle();
  AgentOutcome outcome = runtime.block_on(agent.prompt(std::string("go")));
  ASSERT_TRUE(outcome.ok());
  EXPECT_FALSE(agent.is_running());
  // The steered message went in at the next turn, whose reply was aborted.
  const auto& last = std::get<AssistantMessage>(outcome.messages().back());
  EXPECT_EQ(last.stop_reason, StopReason::Aborted);
  // The prompt, the reply with the call, the tool result, the steered message and the aborted
  // reply.
  EXPECT_EQ(outcome.messages().size(), 5u);
}

TEST(ThreadedRun, ATimeLimitOnTheRealClockStopsARunningTool) {
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  auto provider = std::make_shared<ScriptedProvider>(Replies{tool_call_reply({{"a", "T"}}), text_reply("never")});
  AgentContext context;
  // Continuing takes no prompt, so the user message has to be in the context already.
  context.messages.emplace_back(user_text_message("go", system_clock()));
  // Stops only through its token; everything the run started has ended
  // when the call returns.
  context.tools.push_back(FakeTool::make({.name = "T", .body = [](FakeToolCall call) -> Task<ToolOutput> {
                                            co_await call.cancel.cancelled();
                                            co_return tool_result_text("stopped");
                                          }}));
  EventRecorder recorder;
  const AgentLoopConfig config = AgentLoopConfig(provider).with_on_event(recorder.on_event());
  // Nobody reads this one-slot channel, so its receiver is destroyed at once. The events checked
  // below reach the recorder through on_event.
  auto [sender, receiver] = channel<AgentEvent>(1);
  { auto released = std::move(receiver); }
  CancellationToken cancel;
  // The limit must outlast the first reply and the tool's start, or the last event recorded would
  // be an earlier one.
  const auto limit = 20ms * kSanitizerSlowdown;  // time enough to reach the tool
  AgentLoopOutcome outcome =
      runtime.block_on(agent_loop_continue_with_deadline(context, config, sender, cancel, limit));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), AgentLoopError::TimedOut);
  // Reaching the limit cancels the caller's own token, which is also what lets the tool return.
  EXPECT_TRUE(cancel.is_cancelled());
  const std::vector<std::string> names = recorder.names();
  EXPECT_EQ(names.back(), "ToolExecutionStart T");  // nothing after the limit
  // The second scripted reply is not requested, since the run ends during the first turn's tool.
  EXPECT_EQ(provider->call_count(), 1u);
}

}  // namespace
}  // namespace zelto::testing
