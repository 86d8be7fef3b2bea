/*
 * Checks the three steps that decide what a compaction keeps and how the rest is divided: the size
 * of the context, the index where the kept messages begin, and the chunks sent for summarizing.
 * Each test runs a table of message lists through one function and compares the result with
 * hand-worked indices. Most texts weigh exactly 10 tokens, so a budget such as 20 or 21 lands on
 * or just past a message boundary. The weights come from estimate_message_tokens, so a change to
 * that estimate moves the expected cuts and chunks as well.
 */
#include "agent/src/compaction/context_estimate.hpp"

#include <gtest/gtest.h>

#include "agent/src/compaction/compaction_cut.hpp"
#include "agent/src/compaction/estimate.hpp"
#include "agent/tests/compaction/compaction_fixtures.hpp"
#include "agent/tests/support/message_printers.hpp"

namespace zelto::testing::compaction {
namespace {

// Uses the same per-message estimate as the code under test, so it checks which messages are
// counted and not how much each one weighs.
std::uint64_t sum_of(const std::vector<AgentMessage>& messages) {
  std::uint64_t sum = 0;
  for (const AgentMessage& message : messages) sum += estimate_message_tokens(message);
  return sum;
}

// A reply's usage counts only if the reply did not fail or abort, its usage is not zero, and no
// message before it has a later timestamp. The search goes from the end, so the last reply that
// qualifies wins.
TEST(ContextEstimate, CountsTheLatestTrustedUsageAndEstimatesTheRest) {
  const Usage total_500 = usage_total(500, 100, 100, 50, 50);
  const Usage counts_300 = usage_total(0, 100, 100, 50, 50);
  const std::string eight(8, 'u');  // 2 tokens
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    // Index of the counted reply and its usage; absent: the sum of all.
    std::optional<std::size_t> counted;
    // Tokens taken from the counted reply's usage; stays 0 when no reply counts.
    std::uint64_t usage_tokens = 0;
  };
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt, 0},
      {"a non-zero total wins over the four counts",
       {user(eight, 1), assistant("abcd", 2, total_500), user(eight, 3)}, 1, 500},
      {"a zero total falls back to the four counts", {user(eight, 1), assistant("abcd", 2, counts_300)}, 1, 300},
      {"an equal timestamp counts", {user(eight, 5), assistant("abcd", 5, total_500)}, 1, 500},
      {"an error reply is skipped for the previous counted one",
       {user(eight, 1), assistant("abcd", 2, usage_total(100)), user(eight, 3),
        assistant("", 4, usage_total(999), StopReason::Error)},
       1, 100},
      {"aborted and all-zero replies are skipped for the sum",
       {user(eight, 1), assistant("abcd", 2, usage_total(999), StopReason::Aborted), assistant("abcd", 3)},
       std::nullopt, 0},
      {"a newer compaction message before older replies stops their usage",
       {compaction("earlier", 10, 1000), user(eight, 10), assistant("abcd", 20, total_500)}, std::nullopt, 0},
      {"a tool result raises the timestamp too",
       {tool_result("bash", "ok", false, 50), assistant("abcd", 40, total_500)}, std::nullopt, 0},
      {"the last counted reply wins",
       {assistant("abcd", 1, usage_total(10)), assistant("abcd", 2, usage_total(20))}, 1, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContextEstimate estimate = estimate_context_tokens(c.messages);
    EXPECT_EQ(estimate.last_usage_index, c.counted);
    EXPECT_EQ(estimate.usage_tokens, c.usage_tokens);
    // The usage already covers the counted reply and all before it, so only the messages after it
    // are estimated. With no counted reply the whole list is estimated.
    const std::vector<AgentMessage> trailing =
        c.counted ? std::vector<AgentMessage>(c.messages.begin() + static_cast<std::ptrdiff_t>(*c.counted) + 1,
                                              c.messages.end())
                  : c.messages;
    EXPECT_EQ(estimate.trailing_tokens, sum_of(trailing));
    EXPECT_EQ(estimate.tokens, c.usage_tokens + sum_of(trailing));
  }
  // A literal check that does not lean on sum_of: 500 from the usage plus 2 for the 8 bytes after
  // it. It picks its row by position, so a row inserted ahead of it breaks the check.
  EXPECT_EQ(estimate_context_tokens(cases[1].messages).tokens, 502u);
}

// The walk adds estimates from the last message backwards and stops once the sum reaches the
// budget. With four messages of 10 tokens, budget 20 stops at index 2 (10, 20) and budget 21 at
// index 1 (10, 20, 30). A stop on a tool result moves forward to the next valid index, or back to
// the first valid one if none follows.
TEST(CompactionCut, WalksBackToTheBudgetAndDetectsSplitTurns) {
  const std::string ten = text_of_tokens(10);
  // Its data writes as {"t":"…"}: 8 bytes around the text, so 10 tokens.
  const AgentMessage note = custom("note", "{\"t\":\"" + std::string(32, 'n') + "\"}");
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    std::uint64_t budget;
    // Written as first kept index, turn start index, split flag. A cut splits a turn when the
    // first kept message is not a user message and a user message comes before it.
    CompactionCut expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 10, {}},
      {"only tool results", {tool_result("bash", ten), tool_result("bash", ten)}, 5, {}},
      {"below the budget keeps everything", {user(ten), assistant(ten)}, 100, {0, 0, false}},
      {"below the budget starts at the first valid index", {tool_result("bash", ten), user(ten)}, 100, {1, 0, false}},
      {"budget 0 stops at the last message", {user(ten), assistant(ten)}, 0, {1, 0, true}},
      {"budget 0 at a tool result falls back to the first valid index",
       {user(ten), assistant_call("bash", "{}"), tool_result("bash", ten)}, 0, {0, 0, false}},
      {"a sum equal to the budget stops the walk", {user(ten), assistant(ten), user(ten), assistant(ten)}, 20,
       {2, 0, false}},
      {"one token more walks one message further", {user(ten), assistant(ten), user(ten), assistant(ten)}, 21,
       {1, 0, true}},
      {"a cut at a tool result moves forward",
       {user(ten), assistant_call("bash", "{}"), tool_result("bash", ten), assistant(ten)}, 20, {3, 0, true}},
      {"an assistant cut without a user message before it is not split", {assistant(ten), assistant(ten)}, 10,
       {1, 0, false}},
      {"a custom cut is split at the nearest user message", {user(ten), assistant(ten), note, assistant(ten)}, 20,
       {2, 0, true}},
      {"the turn starts at the nearest user message",
       {user(ten), assistant(ten), user(ten), assistant_call("bash", "{}"), tool_result("bash", ten),
        assistant(ten)},
       10, {5, 2, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompactionCut cut = find_compaction_cut(c.messages, c.budget);
    EXPECT_EQ(cut.first_kept_index, c.expected.first_kept_index);
    EXPECT_EQ(cut.is_split_turn, c.expected.is_split_turn);
    // The turn start has a meaning only for a split turn; the 0 in the other rows is not compared.
    if (c.expected.is_split_turn) {
      EXPECT_EQ(cut.turn_start_index, c.expected.turn_start_index);
    }
  }
}

// A tool result may not open the kept part, since the call it answers would be cut away. Assistant
// and custom messages may.
TEST(CompactionCut, ValidIndicesLeaveOutToolResults) {
  const std::vector<AgentMessage> messages = {user("a"), assistant_call("bash", "{}"), tool_result("bash", "r"),
                                              custom("note", "{}"), tool_result("bash", "r")};
  EXPECT_EQ(valid_cut_indices(messages), (std::vector<std::size_t>{0, 1, 3}));
}

// A chunk closes before the message that would push its sum over the limit, unless that message is
// a tool result. With limit 10 and weights 10, 2, 10 (a result), 10, the call opens a second chunk
// because 12 is over 10, the result joins it all the same, and the last message opens a third.
TEST(MessageChunks, CloseOnlyStrictlyOverTheLimitAndNeverBeforeAToolResult) {
  const auto tokens = [](std::uint64_t n) { return user(text_of_tokens(n)); };
  // A call of "read" with {} weighs 6 bytes: 2 tokens.
  const AgentMessage small_call = assistant_call("read", "{}");
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    std::uint64_t limit;
    // Each chunk is a start index and a length. An empty list still gives one chunk, of length 0.
    std::vector<MessageChunk> expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 10, {{0, 0}}},
      {"limit 0 is one chunk", {tokens(50), tokens(50)}, 0, {{0, 2}}},
      {"a sum equal to the limit does not close", {tokens(10), tokens(10), tokens(10)}, 20, {{0, 2}, {2, 1}}},
      {"a tool result joins the chunk before it",
       {tokens(10), small_call, tool_result("read", text_of_tokens(10)), tokens(10)}, 10, {{0, 1}, {1, 2}, {3, 1}}},
      {"an oversized message forms its own chunk with its results",
       {tokens(5), tokens(50), tool_result("bash", text_of_tokens(5)), tokens(5)}, 20, {{0, 1}, {1, 2}, {3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<MessageChunk> chunks = chunk_messages_by_tokens(c.messages, c.limit);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same `i`.
    ASSERT_EQ(chunks.size(), c.expected.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].start, c.expected[i].start) << "chunk " << i;
      EXPECT_EQ(chunks[i].length, c.expected[i].length) << "chunk " << i;
    }
  }
}

}  // namespace
}  // namespace zelto::testing::compaction
