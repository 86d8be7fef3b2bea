/*
 * Checks the harness's event type and the hub that hands events out. The first test fixes the
 * order and payloads of the variants; the others drive EventHub through emissions. An emission
 * first awaits the handlers one after another and then passes the event to the subscribers'
 * bounded queues, so a slow handler or a full queue holds the emitter back. Most tests use a
 * single-threaded style of TestLoop with virtual time, and the last one uses real worker threads.
 */
#include "agent/src/harness/harness_events.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using namespace std::chrono_literals;
using testing::TestLoop;

template <class T>
constexpr std::size_t index_of() {
  // Builds the event from an empty payload, so a type used here must be default constructible.
  return HarnessEvent(T{}).index();
}

TEST(HarnessEvents, SeventeenVariantsInDeclarationOrderWithTheirPayloads) {
  // Adding or removing a variant stops the build here, a reminder to extend the list below.
  static_assert(std::variant_size_v<HarnessEvent> == 17);
  EXPECT_EQ(index_of<harness_event::RunStart>(), 0u);
  EXPECT_EQ(index_of<harness_event::ToolEnd>(), 10u);
  EXPECT_EQ(index_of<harness_event::QueueUpdate>(), 11u);
  EXPECT_EQ(index_of<harness_event::HandlerError>(), 16u);
  AssistantMessage reply;
  reply.content.push_back(TextPart{SharedText("hi")});
  ToolResult result;
  result.content.push_back(TextPart{SharedText("out")});
  const QueuedItem item{UserMessage{{TextPart{SharedText("later")}}, 5}, "q-1", QueueKind::NextRun};
  Usage usage;
  usage.input = 7;
  // One event for each variant, in declaration order, so the position in this list must equal
  // index(). A variant moved to another place shifts the numbers and fails the loop below.
  const std::vector<HarnessEvent> events{
      harness_event::RunStart{"s"},
      harness_event::RunEnd{"s", Outcome::failed("boom")},
      harness_event::TurnStart{"s"},
      harness_event::TurnEnd{"s", reply, {ToolResultMessage{SharedText("c"), SharedText("t"), {}, {}, false, 1}}},
      harness_event::RetryScheduled{"s", "overloaded", 2, 1.5},
      harness_event::MessageStart{"s", reply},
      harness_event::MessageUpdate{"s", reply, AssistantEvent{}},
      harness_event::MessageEnd{"s", reply},
      harness_event::ToolStart{"s", "c", "t", json::Value(json::Object{{"a", json::Value(1)}})},
      harness_event::ToolUpdate{"s", "c", "t", result},
      harness_event::ToolEnd{"s", "c", "t", result, true},
      harness_event::QueueUpdate{{item}},
      harness_event::ConfigUpdate{"s", json::Value("cfg")},
      harness_event::CompactionStart{"s", CompactionReason::Manual},
      harness_event::CompactionEnd{"s", 1234, Outcome::completed(), CompactionReason::Threshold},
      harness_event::Usage{usage},
      harness_event::HandlerError{"s", "handler failed"},
  };
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].index(), i);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(std::get<harness_event::RunEnd>(events[1]).outcome, (Outcome{Outcome::Kind::Failed, "boom"}));
  EXPECT_EQ(std::get<harness_event::TurnEnd>(events[3]).message, reply);
  EXPECT_EQ(std::get<harness_event::RetryScheduled>(events[4]).attempt, 2u);
  EXPECT_EQ(std::get<harness_event::ToolEnd>(events[10]).result, result);
  EXPECT_EQ(std::get<harness_event::QueueUpdate>(events[11]).items, std::vector<QueuedItem>{item});
  EXPECT_EQ(std::get<harness_event::CompactionEnd>(events[14]).tokens_before, 1234u);
  EXPECT_EQ(std::get<harness_event::Usage>(events[15]).usage.input, 7u);
  // TurnEnd carries a message and a list of tool results, so equality here covers nested payloads.
  const HarnessEvent copy = events[3];
  EXPECT_EQ(copy, events[3]);
}

// Records what it sees; the first handler takes a second of virtual time.
class SlowHandler final : public EventHandler {
 public:
  // The log and the receiver are borrowed and must outlive the handler. peek may be null, which
  // skips the check for early delivery.
  SlowHandler(std::string name, std::vector<std::string>& log, Clock::Duration delay, HarnessEventReceiver* peek)
      : name_(std::move(name)), log_(log), delay_(delay), peek_(peek) {}
  Task<void> on_event(const HarnessEvent& event) override {
    log_.push_back(name_ + " start " + std::to_string(event.index()));
    // A zero delay skips the sleep, so that handler finishes without waiting.
    if (delay_ != Clock::Duration::zero()) co_await sleep_for(delay_);
    // try_receive takes the event out, so an early delivery would both add this line to the log
    // and leave the queue empty for the test's final check.
    if (peek_ && peek_->try_receive()) log_.push_back("a subscriber got it early");
    log_.push_back(name_ + " end");
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  Clock::Duration delay_;
  HarnessEventReceiver* peek_;
};

TEST(EventHub, HandlersAreAwaitedInTurnBeforeAnySubscriber) {
  TestLoop loop;
  EventHub hub;
  std::vector<std::string> log;
  // Subscribed before the emission and handed to both handlers, so each can see whether the event
  // has already reached a subscriber.
  HarnessEventReceiver receiver = hub.subscribe();
  hub.add_handler(std::make_shared<SlowHandler>("first", log, 1s, &receiver));
  hub.add_handler(std::make_shared<SlowHandler>("second", log, Clock::Duration::zero(), &receiver));
  loop.run(hub.emit(harness_event::TurnStart{"s"}));
  // The 2 is TurnStart's index in the variant. "second start" comes after "first end" although the
  // first handler sleeps for a second, which shows that handlers do not overlap.
  EXPECT_EQ(log, (std::vector<std::string>{"first start 2", "first end", "second start 2", "second end"}));
  auto got = receiver.try_receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, HarnessEvent(harness_event::TurnStart{"s"}));
}

TEST(EventHub, AFullSubscriberHoldsTheEmitterBack) {
  TestLoop loop;
  auto hub = std::make_shared<EventHub>();
  HarnessEventReceiver silent = hub->subscribe();
  // All 256 emissions complete though nobody reads, so this many events fit in a subscriber's
  // queue. Event 256, the 257th, is the first that has to wait.
  for (int i = 0; i < 256; ++i) loop.run(hub->emit(harness_event::RunStart{std::to_string(i)}));
  auto blocked = loop.start(hub->emit(harness_event::RunStart{"256"}));
  loop.run_until_idle();
  EXPECT_FALSE(blocked.is_finished());
  // Taking one event frees one place, which is enough to let the waiting emission finish. The
  // oldest event, "0", comes out, so nothing was dropped to make room.
  auto first = silent.try_receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<harness_event::RunStart>(**first).session_id, "0");
  loop.run_until_idle();
  EXPECT_TRUE(blocked.is_finished());
}

TEST(EventHub, ADroppedReceiverIsRemovedAtTheNextEmission) {
  TestLoop loop;
  EventHub hub;
  HarnessEventReceiver kept = hub.subscribe();
  std::optional<HarnessEventReceiver> dropped = hub.subscribe();
  HarnessEventReceiver also_kept = hub.subscribe();
  dropped.reset();
  // Destroying a receiver does not change the count at once; the hub notices only when it next
  // emits.
  EXPECT_EQ(hub.subscriber_count(), 3u);
  loop.run(hub.emit(harness_event::TurnStart{"a"}));
  EXPECT_EQ(hub.subscriber_count(), 2u);
  loop.run(hub.emit(harness_event::TurnStart{"b"}));
  // The dropped receiver stood between these two. Both must get both events, so removing it
  // neither skips nor repeats a neighbour.
  for (HarnessEventReceiver* receiver : {&kept, &also_kept}) {
    auto a = receiver->try_receive();
    auto b = receiver->try_receive();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::get<harness_event::TurnStart>(**a).session_id, "a");
    EXPECT_EQ(std::get<harness_event::TurnStart>(**b).session_id, "b");
  }
}

TEST(EventHub, AnEmissionWithNobodyCompletesAtOnce) {
  TestLoop loop;
  EventHub hub;
  auto done = loop.start(hub.emit(harness_event::RunStart{"s"}));
  loop.run_until_idle();
  EXPECT_TRUE(done.is_finished());
  EXPECT_EQ(hub.subscriber_count(), 0u);
}

// The hub is taken by value, so the coroutine keeps it alive while suspended. The emitter's number
// travels as the session id and the sequence number as the attempt, which lets the reader sort the
// events out again.
Task<void> emit_numbered(std::shared_ptr<EventHub> hub, int emitter, int count) {
  for (int i = 0; i < count; ++i) {
    HarnessEvent event = harness_event::RetryScheduled{std::to_string(emitter), "", static_cast<std::uint64_t>(i), 0.0};
    co_await hub->emit(std::move(event));
  }
}

// Several emitters on worker threads, a subscriber that comes and goes
// meanwhile: the reader gets every event, each emitter's in order.
Task<std::vector<std::vector<std::uint64_t>>> read_concurrent_emissions(std::shared_ptr<EventHub> hub, int emitters,
                                                                        int count) {
  // Has to come before the emitters start, or their first events would be missed and the loop
  // below would wait for a total that never arrives.
  HarnessEventReceiver receiver = hub->subscribe();
  const auto executor = co_await boost::asio::this_coro::executor;
  std::vector<JoinHandle<void>> running;
  for (int e = 0; e < emitters; ++e) running.push_back(spawn(executor, emit_numbered(hub, e, count)));
  std::vector<std::vector<std::uint64_t>> seen(emitters);
  for (int received = 0; received < emitters * count; ++received) {
    if (received % 50 == 0) {
      // Destroyed at the closing brace, so the hub gains and loses a subscriber while emitters are
      // running. With 1200 events this happens 24 times, at 0, 50 and so on up to 1150.
      HarnessEventReceiver passing = hub->subscribe();
    }
    std::optional<SharedHarnessEvent> event = co_await receiver.receive();
    const auto& retry = std::get<harness_event::RetryScheduled>(**event);
    seen[std::stoi(retry.session_id)].push_back(retry.attempt);
  }
  // Joined only after reading. Joining first would never end with 1200 events, since the emitters
  // block once the reader's queue is full.
  for (JoinHandle<void>& handle : running) co_await handle.join();
  co_return seen;
}

TEST(EventHub, EmittersOnSeveralThreadsKeepTheirOwnOrder) {
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  auto hub = std::make_shared<EventHub>();
  const auto seen = runtime.block_on(read_concurrent_emissions(hub, 4, 300));
  // Each emitter must show 0 to 299 without gaps, repeats or swaps. How the four emitters
  // interleave is left open.
  std::vector<std::uint64_t> expected(300);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  for (const auto& emitter : seen) EXPECT_EQ(emitter, expected);
}

}  // namespace
}  // namespace zelto::agent
