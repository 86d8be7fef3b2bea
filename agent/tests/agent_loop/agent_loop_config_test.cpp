/*
 * Checks the parts a loop run is set up from: the configuration with its defaults and builders,
 * the default hooks, and the emission of events. An event goes two ways, first to an optional
 * observer and then into a bounded channel, and the tests look at both ends. A full channel makes
 * the emitter wait, while a released receiver must neither block it nor keep events from the
 * observer.
 */
#include "agent/src/agent_loop/agent_loop_config.hpp"

#include <gtest/gtest.h>

#include "agent/src/agent_loop/event_channel.hpp"
#include "agent/src/messages/custom_kinds.hpp"
#include "agent/tests/support/event_log.hpp"
#include "agent/tests/support/message_printers.hpp"
#include "agent/tests/support/recording_hooks.hpp"
#include "agent/tests/support/scripted_provider.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::testing {
namespace {

using namespace agent;

TEST(AgentLoopConfig, NewGivesTheDefaultsAndEachBuilderReplacesOneField) {
  auto provider = std::make_shared<ScriptedProvider>(std::vector<std::vector<AssistantEvent>>{});
  AgentLoopConfig config(provider);
  EXPECT_FALSE(config.retry.has_value());
  EXPECT_FALSE(config.request_options.session_id.has_value());
  EXPECT_FALSE(config.request_options.timeout.has_value());
  EXPECT_TRUE(config.request_options.headers.empty());
  EXPECT_TRUE(config.request_options.metadata.empty());
  // Unlike the loop's own hooks checked below, which are never null by default, the request hooks
  // start out as null.
  EXPECT_EQ(config.request_options.hooks, nullptr);
  EXPECT_EQ(config.provider, provider);
  ASSERT_NE(config.hooks, nullptr);
  // The default hooks are a real NoHooks object, so a run can call them without a null check.
  EXPECT_NE(dynamic_cast<NoHooks*>(config.hooks.get()), nullptr);
  EXPECT_EQ(config.on_event, nullptr);
  EXPECT_TRUE(config.parallel_tool_calls);
  // Each configuration gets a hooks object of its own.
  EXPECT_NE(AgentLoopConfig(provider).hooks, config.hooks);

  // Two fields are set to values other than their defaults, so the checks after each builder can
  // tell a kept field from one that was reset.
  config.retry = RetryPolicy{};
  config.parallel_tool_calls = false;
  auto hooks = std::make_shared<RecordingHooks>();
  // The builder is called on a moved config and returns the new one, so config itself is not used
  // from here on.
  AgentLoopConfig hooked = std::move(config).with_hooks(hooks);
  EXPECT_EQ(hooked.hooks, hooks);
  EXPECT_EQ(hooked.on_event, nullptr);
  EXPECT_TRUE(hooked.retry.has_value());
  EXPECT_FALSE(hooked.parallel_tool_calls);

  EventRecorder recorder;
  AgentLoopConfig observed = std::move(hooked).with_on_event(recorder.on_event());
  EXPECT_EQ(observed.on_event, recorder.on_event());
  // Setting the observer must keep the hooks, provider and retry policy from the steps before.
  EXPECT_EQ(observed.hooks, hooks);
  EXPECT_EQ(observed.provider, provider);
  EXPECT_TRUE(observed.retry.has_value());
}

// Four messages go in: user, custom, assistant and tool result. Conversion drops only the custom
// one and keeps the order of the others, giving three.
TEST(NoHooks, ConvertKeepsTheModelMessagesAndTransformGivesItsInputBack) {
  TestLoop loop;
  NoHooks hooks;
  const AgentMessage user = user_text_message("hi", loop.clock());
  const AgentMessage custom = compaction_message(CompactionData{"earlier", 12}, loop.clock());
  AssistantMessage reply = new_assistant_message("p", "m", loop.clock());
  reply.content.push_back(TextPart{"hello"});
  const AgentMessage result = ToolResultMessage{"c1", "read", {TextPart{"x"}}, json::Value(json::Object{}), false, 5};
  const std::vector<AgentMessage> messages{user, custom, AgentMessage(reply), result};

  EXPECT_EQ(hooks.convert_messages(messages), (std::vector<AgentMessage>{user, AgentMessage(reply), result}));

  CancellationToken cancelled;
  cancelled.cancel();
  // The default transform pays no attention to the token: a cancelled one still gives the messages
  // back in full.
  for (const CancellationToken& token : {CancellationToken(), cancelled}) {
    EXPECT_EQ(loop.run(hooks.transform_messages(messages, token)), messages);
  }
  // With no queues behind them, the default polls have nothing to add to a run.
  EXPECT_TRUE(loop.run(hooks.steering_messages()).empty());
  EXPECT_TRUE(loop.run(hooks.follow_up_messages()).empty());
}

TEST(EmitEvent, AReleasedReceiverDropsTheEventButTheObserverSeesIt) {
  TestLoop loop;
  EventRecorder recorder;
  auto [sender, receiver] = channel<AgentEvent>(1);
  { auto released = std::move(receiver); }
  // The receiver was moved into a block that has ended, so it is already gone when the channel is
  // first used.
  const EventChannel events(sender, recorder.on_event().get());
  auto emissions = [&]() -> Task<void> {
    // With room for 1 event and no reader, the second of these would wait forever if the released
    // receiver still counted.
    for (int i = 0; i < 3; ++i) co_await emit_event(events, agent_event::TurnStart{});
  };
  loop.run(emissions());
  EXPECT_EQ(recorder.size(), 3u);
  // No timer is left on the clock, so dropping an event does not work by waiting for a timeout.
  EXPECT_EQ(loop.clock().sleepers(), 0u);
}

TEST(EmitEvent, AFullQueueHoldsTheNextEmissionUntilAnEventIsTaken) {
  TestLoop loop;
  EventRecorder recorder;
  auto [sender, receiver] = channel<AgentEvent>(1);
  const EventChannel events(sender, recorder.on_event().get());
  // The channel has room for 1, so the first emission finishes without a reader and fills it.
  auto first = loop.start(emit_event(events, agent_event::AgentStart{}));
  loop.run_until_idle();
  EXPECT_TRUE(first.is_finished());
  auto second = loop.start(emit_event(events, agent_event::TurnStart{}));
  loop.run_until_idle();
  // The observer is called before the send waits.
  EXPECT_EQ(recorder.size(), 2u);
  // Already seen by the observer but still waiting for room, so an observer can be ahead of the
  // channel's reader.
  EXPECT_FALSE(second.is_finished());

  auto taken = loop.run(receiver.receive());
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(std::holds_alternative<agent_event::AgentStart>(*taken));
  // Taking the first event made room; the waiting task still needs the loop to run before it can
  // finish.
  loop.run_until_idle();
  EXPECT_TRUE(second.is_finished());
  // The held event arrives after the first one, so waiting neither loses nor reorders it.
  auto next = loop.run(receiver.receive());
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(std::holds_alternative<agent_event::TurnStart>(*next));
}

}  // namespace
}  // namespace zelto::testing
