/*
 * Covers the message queues from three sides: a queue alone, queues reached through an
 * AgentHandle, and queues drained by AgentRunHooks. Messages are pushed as short texts and read
 * back as texts, so order and grouping show directly in the expected lists. The mode decides how
 * much one take removes: the oldest message, or all that wait. Handles and hooks work on the same
 * shared queue objects as the test, which therefore also looks into the queues directly.
 */
#include "agent/src/agent/message_queue.hpp"

#include <gtest/gtest.h>

#include "agent/src/agent/agent_handle.hpp"
#include "agent/src/agent/agent_run_hooks.hpp"
#include "agent/tests/support/message_printers.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::testing {
namespace {

using namespace agent;

AgentMessage message(std::string_view text) { return user_text_message(text, system_clock()); }

// Expects user messages whose first part is text. Another kind of message makes std::get throw,
// and empty content makes at(0) throw, so a wrong message fails the test instead of being skipped.
std::vector<std::string> texts(const std::vector<AgentMessage>& messages) {
  std::vector<std::string> all;
  for (const AgentMessage& m : messages) {
    all.push_back(std::get<TextPart>(std::get<UserMessage>(m).content.at(0)).text.str());
  }
  return all;
}

// Steps on one queue: push a text, take (expecting texts), clear, set a
// mode, or check emptiness.
struct Step {
  // The kind selects which other field counts: text for Push, taken for Take, mode for Mode and
  // empty for Empty. The rest is ignored, so rows leave it at a default or give {}.
  enum Kind { Push, Take, Clear, Mode, Empty } kind;
  std::string text;
  std::vector<std::string> taken;
  QueueMode mode = QueueMode::OneAtATime;
  bool empty = false;
};

TEST(MessageQueue, AnswersTakesByItsMode) {
  struct Case {
    const char* name;
    QueueMode mode;
    std::vector<Step> steps;
  };
  // In the mode change case a, b and c are pushed and one take gives a. After the switch to All
  // the next take gives b and c together, so the mode applies to messages already waiting. A take
  // from an empty queue gives an empty list in both modes, and a cleared queue can be used again.
  const Case cases[] = {
      {"one at a time",
       QueueMode::OneAtATime,
       {{Step::Push, "a"}, {Step::Push, "b"}, {Step::Push, "c"}, {Step::Take, "", {"a"}}, {Step::Take, "", {"b"}},
        {Step::Empty, "", {}, {}, false}, {Step::Take, "", {"c"}}, {Step::Take, "", {}}, {Step::Empty, "", {}, {}, true}}},
      {"all",
       QueueMode::All,
       {{Step::Push, "a"}, {Step::Push, "b"}, {Step::Push, "c"}, {Step::Take, "", {"a", "b", "c"}},
        {Step::Take, "", {}}, {Step::Empty, "", {}, {}, true}}},
      {"mode changed between takes",
       QueueMode::OneAtATime,
       {{Step::Push, "a"}, {Step::Push, "b"}, {Step::Push, "c"}, {Step::Take, "", {"a"}},
        {Step::Mode, "", {}, QueueMode::All}, {Step::Take, "", {"b", "c"}}}},
      {"clear",
       QueueMode::All,
       {{Step::Push, "a"}, {Step::Clear}, {Step::Empty, "", {}, {}, true}, {Step::Take, "", {}}, {Step::Clear},
        {Step::Push, "b"}, {Step::Take, "", {"b"}}}},
      {"empty at first", QueueMode::OneAtATime, {{Step::Empty, "", {}, {}, true}, {Step::Take, "", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = MessageQueue::create(c.mode);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // Adds the step's index to the case name in a failure, since a case can have several takes.
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      switch (step.kind) {
        case Step::Push:
          queue->push(message(step.text));
          break;
        case Step::Take:
          EXPECT_EQ(texts(queue->take()), step.taken);
          break;
        case Step::Clear:
          queue->clear();
          break;
        case Step::Mode:
          queue->set_mode(step.mode);
          break;
        case Step::Empty:
          EXPECT_EQ(queue->is_empty(), step.empty);
          break;
      }
    }
  }
}

TEST(AgentHandle, QueuesMessagesAndAbortsTheRunningToken) {
  auto queues = std::make_shared<const AgentQueues>(
      AgentQueues{MessageQueue::create(QueueMode::OneAtATime), MessageQueue::create(QueueMode::OneAtATime)});
  auto slot = std::make_shared<AbortSlot>();
  const AgentHandle handle(queues, slot);
  // Handles are cheap views on the same queues and slot: what the copy queues, the original sees,
  // and the other way round.
  const AgentHandle copy = handle;

  EXPECT_FALSE(handle.has_queued_messages());
  copy.follow_up(message("later"));
  EXPECT_TRUE(handle.has_queued_messages());
  handle.steer(message("now"));
  // Taken straight from the shared queue, which shows that steer and follow_up fill separate
  // queues.
  EXPECT_EQ(texts(queues->steering->take()), (std::vector<std::string>{"now"}));
  EXPECT_TRUE(handle.has_queued_messages());  // the follow-up is still there
  handle.clear_follow_up_queue();
  EXPECT_FALSE(handle.has_queued_messages());

  handle.steer(message("s"));
  handle.follow_up(message("f"));
  // Clearing one queue must leave the other as it was; the follow-up "f" is still there until
  // clear_queues empties both.
  handle.clear_steering_queue();
  EXPECT_TRUE(queues->steering->is_empty());
  EXPECT_FALSE(queues->follow_up->is_empty());
  handle.steer(message("s"));
  handle.clear_queues();
  EXPECT_FALSE(handle.has_queued_messages());

  // Without a run, abort does nothing.
  handle.abort();
  EXPECT_FALSE(handle.is_running());
  CancellationToken token;
  // The slot holding a token is what counts as running, for each handle on that slot. The local
  // token sees the abort because it shares its cancelled state with the one in the slot.
  slot->set(token);
  EXPECT_TRUE(copy.is_running());
  handle.abort();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(handle.is_running());  // the token stays in the slot
  // Cancelling does not end the running state; only emptying the slot does.
  slot->clear();
  EXPECT_FALSE(handle.is_running());
}

TEST(AgentRunHooks, TakeFromTheQueuesAndSkipOneSteeringPollWhenAsked) {
  TestLoop loop;
  // The first queue is for steering and the second for follow-ups. They get different modes, so a
  // mix-up of the two would show in how many messages a poll returns.
  auto queues = std::make_shared<const AgentQueues>(
      AgentQueues{MessageQueue::create(QueueMode::OneAtATime), MessageQueue::create(QueueMode::All)});
  AgentRunHooks hooks(queues, std::make_shared<NoHooks>());
  queues->steering->push(message("s1"));
  queues->steering->push(message("s2"));
  queues->follow_up->push(message("f1"));
  queues->follow_up->push(message("f2"));

  // Skips one poll and no more. The first poll is empty although s1 and s2 wait, and nothing is
  // lost: the next two polls give s1 and then s2.
  hooks.skip_next_steering();
  EXPECT_TRUE(loop.run(hooks.steering_messages()).empty());
  EXPECT_EQ(texts(loop.run(hooks.steering_messages())), (std::vector<std::string>{"s1"}));
  EXPECT_EQ(texts(loop.run(hooks.steering_messages())), (std::vector<std::string>{"s2"}));
  // This queue is in mode All, so a single poll gives both follow-ups.
  EXPECT_EQ(texts(loop.run(hooks.follow_up_messages())), (std::vector<std::string>{"f1", "f2"}));
  // The rest comes from the inner hooks.
  EXPECT_FALSE(loop.run(hooks.stop_after_turn(TurnView{AssistantMessage{}, {}, AgentContext{}, {}})));
}

}  // namespace
}  // namespace zelto::testing
