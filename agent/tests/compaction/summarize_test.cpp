/*
 * Runs summarize_messages from end to end against a scripted provider and checks both the outcome
 * and the requests it made. The messages before the cut are summarized chunk by chunk, each
 * request carrying the summary so far, and a turn split by the cut gets one more request of its
 * own. The helpers rebuild the expected request text from the same prompts and transcript renderer
 * as the code, so the tests pin which messages, prompt and previous summary go into each request.
 * Replies are used in order, so the number of recorded calls shows where the work stopped.
 */
#include "agent/src/compaction/summarize.hpp"

#include <gtest/gtest.h>

#include "agent/src/compaction/context_estimate.hpp"
#include "agent/src/compaction/summary_prompts.hpp"
#include "agent/src/compaction/transcript.hpp"
#include "agent/tests/compaction/compaction_fixtures.hpp"
#include "agent/tests/compaction/scripted_summaries.hpp"
#include "agent/tests/support/scripted_replies.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::testing::compaction {
namespace {

// "<conversation>\n{transcript}\n</conversation>\n\n" and the rest.
std::string request_text(const std::vector<AgentMessage>& messages, const std::optional<std::string>& previous,
                         std::string_view prompt) {
  // The order is fixed: transcript, then the previous summary if there is one, then the prompt.
  // The block is left out entirely when `previous` holds no value.
  std::string text = "<conversation>\n" + render_transcript(messages) + "\n</conversation>\n\n";
  if (previous) text += "<previous-summary>\n" + *previous + "\n</previous-summary>\n\n";
  text.append(prompt);
  return text;
}

// Expects `focus` already trimmed; the code under test has to do the trimming.
std::string with_focus(std::string_view prompt, std::string_view focus) {
  std::string text(prompt);
  text.append("\n\nAdditional focus: ").append(focus);
  return text;
}

// Copies the half-open range from `from` up to but not including `to`. Both must lie within the
// list, with `from` not after `to`.
std::vector<AgentMessage> slice(const std::vector<AgentMessage>& messages, std::size_t from, std::size_t to) {
  return {messages.begin() + static_cast<std::ptrdiff_t>(from), messages.begin() + static_cast<std::ptrdiff_t>(to)};
}

// With `chunk_tokens` at 0 the history is not divided, so it takes one request however long it is.
CompactionSettings keep_recent(std::uint64_t tokens, std::uint64_t chunk_tokens = 0) {
  return CompactionSettings{.keep_recent_tokens = tokens, .chunk_tokens = chunk_tokens};
}

// Holds the requests next to the outcome, so a test can check them after the loop and the provider
// are gone.
struct Summarized {
  CompactionOutcome outcome;
  std::vector<ScriptedProvider::Call> calls;
};

// Runs the task to its end on a loop of its own and hands back what it returned and what it asked.
// The provider has no catalog model, so the expected `max_tokens` values are those used when the
// model is unknown.
Summarized summarize(Replies replies, std::vector<AgentMessage> messages, std::optional<std::string> previous,
              std::optional<std::string> focus, CompactionSettings settings) {
  TestLoop loop;
  auto provider = provider_with_window(std::move(replies), 0, false);
  // The provider is passed without a move because its recorded calls are read afterwards.
  CompactionOutcome outcome = loop.run(summarize_messages(provider, std::move(messages), std::move(previous),
                                                          std::move(focus), settings, RequestOptions{},
                                                          CancellationToken()));
  return {std::move(outcome), provider->calls()};
}

// Returns a reference into `run`, so `run` has to be a named variable that outlives the result.
const CompactionResult& compacted(const Summarized& run) { return compacted_result(run.outcome); }

TEST(SummarizeMessages, NothingToCompactMakesNoRequest) {
  const std::string ten = text_of_tokens(10);
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"a cut that keeps everything", {user(ten), assistant(ten)}},
      {"only tool results", {tool_result("bash", ten), tool_result("bash", ten)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The budget of 100 is above the 20 tokens of each list, so no message falls before the cut. A
    // previous summary is passed to show that it alone does not cause a request; the scripted
    // reply stays unused.
    const Summarized run = summarize({texts_reply({"S"})}, c.messages, "PREV", std::nullopt, keep_recent(100));
    EXPECT_TRUE(std::holds_alternative<compaction_outcome::NothingToCompact>(run.outcome));
    EXPECT_TRUE(run.calls.empty());
  }
}

// The budget of 10 is met by the last reply, so the cut is at 3 and its turn opens at 0. No
// history is left before the turn, so the previous summary, or a fixed text in its place, is
// joined to the turn summary without a request.
TEST(SummarizeMessages, ASplitTurnAtTheFirstMessageMakesOneRequest) {
  const std::string ten = text_of_tokens(10);
  // Kept: the last reply; the turn that opens at message 0 is split.
  const std::vector<AgentMessage> messages = {user(ten), assistant_call("read", "{\"path\":\"a\"}"),
                                              tool_result("read", ten), assistant(ten)};
  // The model's reply does not contain this list: it is built from the paths in the summarized
  // tool calls and added after the summary.
  const std::string files = "\n\n## Files Read\n- a\n";
  struct Case {
    const char* name;
    std::optional<std::string> previous;
    std::string expected_summary;
  };
  const std::vector<Case> cases = {
      {"without a previous summary", std::nullopt, std::string(kNoPriorHistory) + std::string(kSplitTurnSeparator) + "TURN" + files},
      {"with one", "PREV", "PREV" + std::string(kSplitTurnSeparator) + "TURN" + files},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Summarized run = summarize({texts_reply({"TURN"})}, messages, c.previous, "focus", keep_recent(10));
    const CompactionResult& result = compacted(run);
    EXPECT_EQ(result.summary, c.expected_summary);
    EXPECT_EQ(result.first_kept_index, 3u);
    EXPECT_TRUE(result.is_split_turn);
    // Measures the whole list, kept messages included.
    EXPECT_EQ(result.tokens_before, estimate_context_tokens(messages).tokens);
    ASSERT_EQ(run.calls.size(), 1u);
    // The split-turn prompt never takes the focus, nor a previous summary.
    EXPECT_EQ(last_user_text(run.calls[0].request), request_text(slice(messages, 0, 3), std::nullopt, kSplitTurnPrompt));
    EXPECT_EQ(run.calls[0].request.max_tokens, 8192u);
  }
}

// The budget of 20 cuts at the user message at index 2, so messages 0 and 1 are the history and no
// turn is split. Whether a previous summary is given decides the prompt.
TEST(SummarizeMessages, HistoryChunksChooseTheirPromptAndCarryTheRunningSummary) {
  const std::string ten = text_of_tokens(10);
  const std::vector<AgentMessage> two = {user(ten), assistant(ten), user(ten), assistant(ten)};
  struct Case {
    const char* name;
    std::optional<std::string> previous;
    std::optional<std::string> focus;
    std::string expected_text;
  };
  const std::vector<Case> cases = {
      {"no previous summary: the first-summary prompt", std::nullopt, std::nullopt,
       request_text(slice(two, 0, 2), std::nullopt, kFirstSummaryPrompt)},
      {"a previous summary: the update prompt and its block", "PREV", std::nullopt,
       request_text(slice(two, 0, 2), "PREV", kUpdateSummaryPrompt)},
      {"an empty previous summary still selects the update prompt", "", std::nullopt,
       request_text(slice(two, 0, 2), "", kUpdateSummaryPrompt)},
      {"a focus is trimmed and appended", std::nullopt, "  the tests ",
       request_text(slice(two, 0, 2), std::nullopt, with_focus(kFirstSummaryPrompt, "the tests"))},
      {"a blank focus adds nothing", "PREV", " \n", request_text(slice(two, 0, 2), "PREV", kUpdateSummaryPrompt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Summarized run = summarize({texts_reply({" NEW "}, StopReason::Stop, usage_of(3, 4))}, two, c.previous, c.focus,
                              keep_recent(20));
    const CompactionResult& result = compacted(run);
    // The reply was " NEW ", so the summary is trimmed before it is returned.
    EXPECT_EQ(result.summary, "NEW");
    EXPECT_EQ(result.first_kept_index, 2u);
    EXPECT_FALSE(result.is_split_turn);
    EXPECT_EQ(result.usage, usage_of(3, 4));
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(last_user_text(run.calls[0].request), c.expected_text);
    // Higher than the 8192 allowed for a split turn.
    EXPECT_EQ(run.calls[0].request.max_tokens, 13107u);
  }
}

// The last 10 tokens are kept, so the cut is at 6 and the 60 tokens before it are the history.
// With a limit of 20 a third message would make 30, so the chunks are messages 0-1, 2-3 and 4-5.
TEST(SummarizeMessages, ThreeChunksMakeThreeRequestsWithSummedUsage) {
  const std::string ten = text_of_tokens(10);
  const std::vector<AgentMessage> messages = {user(ten), assistant(ten), user(ten), assistant(ten),
                                              user(ten), assistant(ten), user(ten)};
  const Summarized run = summarize({texts_reply({"S1"}, StopReason::Stop, usage_of(1, 2, 0.5)),
                             texts_reply({"S2"}, StopReason::Stop, usage_of(10, 20, 0.25)),
                             texts_reply({"S3"}, StopReason::Stop, usage_of(100, 200))},
                            messages, std::nullopt, std::nullopt, keep_recent(10, 20));
  const CompactionResult& result = compacted(run);
  // Only the last reply remains, since each request already carried the summary before it.
  EXPECT_EQ(result.summary, "S3");
  EXPECT_EQ(result.first_kept_index, 6u);
  // Sums all three replies: 1 + 10 + 100, 2 + 20 + 200 and 0.5 + 0.25 + 0. These costs are exact
  // in binary, so comparing for equality works.
  EXPECT_EQ(result.usage, usage_of(111, 222, 0.75));
  ASSERT_EQ(run.calls.size(), 3u);
  EXPECT_EQ(last_user_text(run.calls[0].request), request_text(slice(messages, 0, 2), std::nullopt, kFirstSummaryPrompt));
  EXPECT_EQ(last_user_text(run.calls[1].request), request_text(slice(messages, 2, 4), "S1", kUpdateSummaryPrompt));
  EXPECT_EQ(last_user_text(run.calls[2].request), request_text(slice(messages, 4, 6), "S2", kUpdateSummaryPrompt));
}

TEST(SummarizeMessages, AnErrorInTheSecondChunkIsTheWholeAnswer) {
  const std::string ten = text_of_tokens(10);
  const std::vector<AgentMessage> messages = {user(ten), assistant(ten), user(ten), assistant(ten),
                                              user(ten), assistant(ten), user(ten)};
  const Summarized run = summarize({texts_reply({"S1"}), error_reply("boom"), texts_reply({"S3"})}, messages, std::nullopt,
                            std::nullopt, keep_recent(10, 20));
  // The summary of the first chunk is dropped and not returned as a partial result. The third
  // reply is never asked for, so two calls are recorded.
  EXPECT_EQ(run.outcome, CompactionOutcome(compaction_outcome::Failed{"Summarization failed: boom"}));
  EXPECT_EQ(run.calls.size(), 2u);
}

// The walk reaches 20 at the tool result at index 5 and moves forward to 6. The nearest user
// message before that is at 3, so messages 0-2 are history and 3-5 are the split turn.
TEST(SummarizeMessages, ASplitTurnAfterHistoryJoinsBothSummariesAndListsTheFilesOnce) {
  const std::string ten = text_of_tokens(10);
  const std::vector<AgentMessage> messages = {
      user(ten),  assistant_call("read", "{\"path\":\"h\"}"), tool_result("read", ten),
      user(ten),  assistant_call("edit", "{\"path\":\"p\"}"), tool_result("edit", ten),
      assistant(ten)};
  const Summarized run = summarize({texts_reply({"HIST"}, StopReason::Stop, usage_of(1, 1)),
                             texts_reply({"TURN"}, StopReason::Stop, usage_of(2, 2))},
                            messages, std::nullopt, "focus", keep_recent(20));
  const CompactionResult& result = compacted(run);
  // Files from both parts are gathered into one list at the end. Each section starts with two
  // newlines and ends with one, which gives the three newlines between them.
  EXPECT_EQ(result.summary, "HIST" + std::string(kSplitTurnSeparator) +
                                "TURN\n\n## Files Read\n- h\n\n\n## Files Modified\n- p\n");
  EXPECT_EQ(result.first_kept_index, 6u);
  EXPECT_TRUE(result.is_split_turn);
  EXPECT_EQ(result.usage, usage_of(3, 3));
  ASSERT_EQ(run.calls.size(), 2u);
  // The focus goes to the history request only. The turn request gets neither the focus nor the
  // "HIST" summary, which is joined in afterwards.
  EXPECT_EQ(last_user_text(run.calls[0].request),
            request_text(slice(messages, 0, 3), std::nullopt, with_focus(kFirstSummaryPrompt, "focus")));
  EXPECT_EQ(last_user_text(run.calls[1].request), request_text(slice(messages, 3, 6), std::nullopt, kSplitTurnPrompt));
}

}  // namespace
}  // namespace zelto::testing::compaction
