/*
 * Pins how the agent's message types behave as plain values: what a fresh reply holds, how a clock
 * reading becomes a millisecond stamp, which stop reasons are failures, how text is gathered from
 * a mixed reply, and what equality compares. Replies that need content come from one helper with
 * fixed provider, model and timestamp, so two of them differ just where a test changes them. Times
 * come from a manual clock whose untouched reading is 1700000000000 ms, which lets stamps be
 * checked as exact numbers.
 */
#include "agent/src/messages/agent_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "agent/src/messages/tool_result.hpp"
#include "base/tests/support/manual_clock.hpp"

namespace zelto::agent {
namespace {

// Usage, stop reason and error text are left at their defaults, so comparing two results turns on
// the parts passed in and on whatever the caller changes afterwards.
AssistantMessage reply_with(std::vector<AssistantPart> content) {
  AssistantMessage message;
  message.content = std::move(content);
  message.provider = "anthropic";
  message.model = "claude";
  message.timestamp = 1700000000000;
  return message;
}

TEST(AgentMessage, NewAssistantMessageIsTheEmptyReply) {
  testing::ManualClock clock;
  const AssistantMessage message = new_assistant_message("openai", "gpt", clock);
  EXPECT_TRUE(message.content.empty());
  EXPECT_EQ(message.provider, "openai");
  EXPECT_EQ(message.model, "gpt");
  EXPECT_EQ(message.usage, Usage{});
  EXPECT_EQ(message.stop_reason, StopReason::Stop);
  EXPECT_FALSE(message.error_message.has_value());
  EXPECT_EQ(message.timestamp, 1700000000000);

  clock.set_since_epoch(std::chrono::nanoseconds(0));  // a clock that failed or reads before 1970
  EXPECT_EQ(new_assistant_message("openai", "gpt", clock).timestamp, 0);
}

// Nanoseconds are divided by a million with the remainder dropped, and negative readings are
// clamped to 0. So 999'999 ns gives 0, 1'000'000 ns gives 1, and -5'000'000'000 ns gives 0, not
// -5000.
TEST(AgentMessage, TimestampsAreTruncatedMilliseconds) {
  using std::chrono::nanoseconds;
  struct Case {
    std::int64_t nanoseconds;
    TimestampMs ms;
  } cases[] = {
      {0, 0},
      {999'999, 0},
      {1'000'000, 1},
      {1'700'000'000'123'999'999, 1'700'000'000'123},
      {-1, 0},
      {-5'000'000'000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(timestamp_ms_of(nanoseconds(c.nanoseconds)), c.ms) << c.nanoseconds;
  testing::ManualClock clock;
  // 2999 microseconds are 2.999 ms, so the stamp ends in 002; rounding to nearest would make it
  // 003.
  clock.advance(std::chrono::microseconds(2999));
  EXPECT_EQ(now_ms(clock), 1'700'000'000'002);
}

TEST(AgentMessage, ZeroUsageAndToolResultDefaults) {
  const Usage zero;
  EXPECT_EQ(zero.input, 0u);
  EXPECT_EQ(zero.output, 0u);
  EXPECT_EQ(zero.cache_read, 0u);
  EXPECT_EQ(zero.cache_write, 0u);
  EXPECT_EQ(zero.total_tokens, 0u);
  // An absent reasoning count is a different value from a count of 0, and EqualityIsDeep expects
  // the two to compare unequal.
  EXPECT_FALSE(zero.reasoning_tokens.has_value());
  EXPECT_EQ(zero.cost, (Cost{0.0, 0.0, 0.0, 0.0, 0.0}));

  const ToolResult result;
  EXPECT_TRUE(result.content.empty());
  EXPECT_TRUE(result.details.get().is_null());
  EXPECT_FALSE(result.structured.has_value());
  EXPECT_FALSE(result.is_error);
  EXPECT_FALSE(result.terminate);
}

TEST(AgentMessage, StopReasonsAfterToolUseAreFailures) {
  // Fixing Stop at 0 and Aborted at 4 makes this test fail when a reason is inserted between them
  // or the ends move, so a new reason has to be sorted into failures or non-failures deliberately.
  EXPECT_EQ(static_cast<int>(StopReason::Stop), 0);
  EXPECT_EQ(static_cast<int>(StopReason::Aborted), 4);
  EXPECT_FALSE(is_failed(StopReason::Stop));
  EXPECT_FALSE(is_failed(StopReason::Length));
  EXPECT_FALSE(is_failed(StopReason::ToolUse));
  EXPECT_TRUE(is_failed(StopReason::Error));
  EXPECT_TRUE(is_failed(StopReason::Aborted));
}

// Thinking, tool call and server block parts contribute nothing, and the text parts are joined in
// order without a separator: "a" and "b" with a call between them give "ab". A reply with no text
// part gives an empty string.
TEST(AgentMessage, AssistantTextJoinsTheTextPartsOnly) {
  const AssistantMessage message = reply_with({
      ThinkingPart{"hmm", SharedText("sig")},
      TextPart{"a"},
      ToolCall{.id = "1", .name = "read"},
      ServerBlockPart{json::Object{{"type", "x"}}},
      TextPart{"b"},
  });
  EXPECT_EQ(assistant_text(message), "ab");
  EXPECT_EQ(assistant_text(reply_with({ThinkingPart{"only"}})), "");
}

TEST(AgentMessage, UserTextMessageHoldsOneTextPartStampedNow) {
  testing::ManualClock clock;
  const UserMessage message = user_text_message("hi", clock);
  // Fatal on purpose: the next line indexes element 0, which must exist.
  ASSERT_EQ(message.content.size(), 1u);
  EXPECT_EQ(std::get<TextPart>(message.content[0]).text, "hi");
  EXPECT_EQ(message.timestamp, 1700000000000);
}

TEST(AgentMessage, EqualityIsDeep) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  AssistantMessage with_nan = reply_with({TextPart{"a"}});
  // NaN is unequal to itself, so a message holding one is unequal even to its own copy. Searching
  // for such a message by equality cannot find it.
  with_nan.usage.cost.total = nan;
  AssistantMessage with_reasoning = reply_with({TextPart{"a"}});
  with_reasoning.usage.reasoning_tokens = 0;
  AssistantMessage with_error = reply_with({TextPart{"a"}});
  // A present but empty error text must stay distinct from no error text, just as an empty
  // signature must differ from an absent one.
  with_error.error_message = SharedText("");

  // Both sides are held as the variant, so a row can also compare two different message kinds.
  // Numbers inside tool arguments compare by value across signed and unsigned integers, but an
  // integer never equals a floating point number in these rows: 1 and 1.0 differ.
  struct Case {
    const char* name;
    AgentMessage a;
    AgentMessage b;
    bool equal;
  } cases[] = {
      {"same reply", reply_with({TextPart{"a"}}), reply_with({TextPart{"a"}}), true},
      {"text bytes differ", reply_with({TextPart{"a"}}), reply_with({TextPart{"b"}}), false},
      {"NaN cost equals nothing", with_nan, with_nan, false},
      {"both reasoning counts absent", reply_with({}), reply_with({}), true},
      {"reasoning 0 vs absent", with_reasoning, reply_with({TextPart{"a"}}), false},
      {"empty error vs none", with_error, reply_with({TextPart{"a"}}), false},
      {"signature absent vs empty", reply_with({ThinkingPart{"t"}}),
       reply_with({ThinkingPart{"t", SharedText("")}}), false},
      {"u64 5 equals i64 5", reply_with({ToolCall{"1", "f", json::Object{{"n", std::uint64_t{5}}}}}),
       reply_with({ToolCall{"1", "f", json::Object{{"n", std::int64_t{5}}}}}), true},
      {"1 differs from 1.0", reply_with({ToolCall{"1", "f", json::Object{{"n", 1}}}}),
       reply_with({ToolCall{"1", "f", json::Object{{"n", 1.0}}}}), false},
      {"other variant", UserMessage{{TextPart{"a"}}, 5}, CustomMessage{"a", {}, 5}, false},
      {"timestamps differ", UserMessage{{TextPart{"a"}}, 5}, UserMessage{{TextPart{"a"}}, 6}, false},
      {"image data", UserMessage{{ImagePart{"AAAA", "image/png"}}, 1},
       UserMessage{{ImagePart{"AAAA", "image/png"}}, 1}, true},
      {"image type", UserMessage{{ImagePart{"AAAA", "image/png"}}, 1},
       UserMessage{{ImagePart{"AAAA", "image/jpeg"}}, 1}, false},
      {"tool result flag", ToolResultMessage{"1", "read", {}, {}, false, 1},
       ToolResultMessage{"1", "read", {}, {}, true, 1}, false},
      {"custom data", CustomMessage{"compaction", json::Value("x"), 1},
       CustomMessage{"compaction", json::Value("x"), 1}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
  }

  const std::vector<AgentMessage> list = {UserMessage{{TextPart{"a"}}, 1}, reply_with({})};
  // Dropping the last element leaves a true prefix of the list, so the inequality below comes from
  // the length and not from a differing message.
  std::vector<AgentMessage> shorter = list;
  shorter.pop_back();
  EXPECT_EQ(list, list);
  EXPECT_NE(list, shorter);
}

}  // namespace
}  // namespace zelto::agent
