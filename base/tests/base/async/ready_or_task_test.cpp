/*
 * Exercises ReadyOrTask, which holds either a value already at hand or a task that will make one.
 * A table takes it through being awaited by name, as a temporary, after a move and as a Task, and
 * through being dropped, each with a ready and a later value. The whole table runs twice, the
 * second time with an awaited type that is made from the kept one. After each case the number of
 * live CountedValue objects must be back at zero, and the virtual clock shows whether anything
 * waited.
 */
#include "base/src/base/async/ready_or_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/src/base/async/clock.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto {
namespace {

using testing::TestLoop;

// Counts the values alive, so a value destroyed twice or never shows.
struct CountedValue {
  static inline int alive = 0;
  std::unique_ptr<std::string> text;
  explicit CountedValue(std::string t) : text(std::make_unique<std::string>(std::move(t))) { ++alive; }
  // A move makes one more object, and the emptied source still counts until it is destroyed. Its
  // text is null from then on, so text_of must not be called on it.
  CountedValue(CountedValue&& other) noexcept : text(std::move(other.text)) { ++alive; }
  // Without assignment, a holder can only construct a value in its place, never overwrite one.
  CountedValue& operator=(CountedValue&&) = delete;
  ~CountedValue() { --alive; }
};

// A value given as it is kept, or made from the kept one as it is awaited.
struct MadeFromCounted {
  CountedValue kept;
  // Not explicit, so that a CountedValue converts by itself, as the co_return in
  // later_counted_value needs when Given is this type.
  MadeFromCounted(CountedValue value) : kept(std::move(value)) {}
};
const std::string& text_of(const CountedValue& value) { return *value.text; }
const std::string& text_of(const MadeFromCounted& value) { return *value.kept.text; }

template <class Given>
Task<Given> later_counted_value(std::string text) {
  co_await sleep_for(std::chrono::seconds(1));
  co_return CountedValue(std::move(text));
}

Task<CountedValue> failing_counted_value() {
  co_await sleep_for(std::chrono::seconds(1));
  throw std::runtime_error("the task failed");
}

template <class Given>
using CountedReadyOrTask = ReadyOrTask<Given, CountedValue>;

// The text also picks the way a ready value is built: "named" takes the move, all other texts the
// construction in place. Renaming that case would leave the move untested.
template <class Given>
CountedReadyOrTask<Given> counted_value(bool ready, std::string text) {
  if (ready && text == "named") return CountedValue(std::move(text));            // made, then moved in
  if (ready) return CountedReadyOrTask<Given>(std::in_place, std::move(text));  // made in place
  return later_counted_value<Given>(std::move(text));
}

enum class AwaitedAs { named, temporary, task, moved, dropped };

template <class Given>
Task<std::string> await_counted_value(bool ready, AwaitedAs as) {
  switch (as) {
    case AwaitedAs::named: {
      CountedReadyOrTask<Given> value = counted_value<Given>(ready, "named");
      Given got = co_await std::move(value);
      co_return text_of(got);
    }
    case AwaitedAs::temporary: {
      Given got = co_await counted_value<Given>(ready, "temporary");
      co_return text_of(got);
    }
    case AwaitedAs::task: {
      // Converts the ReadyOrTask into a plain Task, which has to work for a ready value as well as
      // for a later one.
      Task<Given> task = counted_value<Given>(ready, "task");
      Given got = co_await std::move(task);
      co_return text_of(got);
    }
    case AwaitedAs::moved: {
      CountedReadyOrTask<Given> first = counted_value<Given>(ready, "moved");
      // Only `second` is awaited. `first` is destroyed too, and must not destroy the value or the
      // task it gave away.
      CountedReadyOrTask<Given> second(std::move(first));
      Given got = co_await std::move(second);
      co_return text_of(got);
    }
    // A later value dropped here is a task that never started, so no CountedValue is made and the
    // clock stays put.
    case AwaitedAs::dropped: {
      CountedReadyOrTask<Given> value = counted_value<Given>(ready, "dropped");
      co_return std::string("dropped");
    }
  }
  co_return std::string();
}

TEST(ReadyOrTask, GivesItsValueReadyOrLaterAwaitedOrAsATask) {
  struct Case {
    bool ready;
    AwaitedAs as;
    std::string expected;
    bool waits;  // only an unready value that is awaited lets the clock move
  };
  const Case cases[] = {
      {true, AwaitedAs::named, "named", false},        {true, AwaitedAs::temporary, "temporary", false},
      {true, AwaitedAs::task, "task", false},          {false, AwaitedAs::named, "named", true},
      {false, AwaitedAs::temporary, "temporary", true}, {false, AwaitedAs::task, "task", true},
      {true, AwaitedAs::moved, "moved", false},        {false, AwaitedAs::moved, "moved", true},
      {true, AwaitedAs::dropped, "dropped", false},    {false, AwaitedAs::dropped, "dropped", false},
  };
  for (const bool made_from_kept : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expected + (c.ready ? " ready" : " later") + (made_from_kept ? ", made from the kept value" : ""));
      TestLoop loop;
      const auto start = loop.clock().now();
      EXPECT_EQ(loop.run(made_from_kept ? await_counted_value<MadeFromCounted>(c.ready, c.as)
                                        : await_counted_value<CountedValue>(c.ready, c.as)),
                c.expected);
      EXPECT_EQ(loop.clock().now() != start, c.waits);
      EXPECT_EQ(CountedValue::alive, 0) << "every value made is destroyed once";
    }
  }
}

TEST(ReadyOrTask, ATasksFailureReachesTheAwaiter) {
  TestLoop loop;
  // Kept in a named variable that outlives the run, because the coroutine refers back to the
  // lambda object.
  auto awaiting = [&]() -> Task<std::string> {
    ReadyOrTask<CountedValue> value = failing_counted_value();
    try {
      (void)co_await std::move(value);
    } catch (const std::runtime_error& error) {
      co_return error.what();
    }
    co_return std::string("no failure");
  };
  EXPECT_EQ(loop.run(awaiting()), "the task failed");
  // No value was ever made, so a holder that destroyed one anyway would push the count below zero.
  EXPECT_EQ(CountedValue::alive, 0);
}

}  // namespace
}  // namespace zelto
