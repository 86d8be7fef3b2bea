/*
 * Checks how a long conversation is replaced by a summary. The first attempt sends the
 * conversation itself with a closing request for a checkpoint; when that cannot be made or its
 * answer is refused, a second request summarizes a written transcript instead. A provider with
 * scripted replies stands for the model and records each call, so the tests read the route taken
 * from the calls, their system prompts and the log. The last two tests run the first attempt
 * alone, where a fallback is a returned value and not a second request.
 */
#include "agent/src/compaction/compact_messages.hpp"

#include <gtest/gtest.h>

#include "agent/src/compaction/checkpoint.hpp"
#include "agent/src/compaction/compaction_cut.hpp"
#include "agent/src/compaction/context_estimate.hpp"
#include "agent/src/compaction/cut_description.hpp"
#include "agent/src/compaction/model_conversion.hpp"
#include "agent/src/compaction/summary_prompts.hpp"
#include "agent/src/compaction/estimate.hpp"
#include "agent/tests/compaction/compaction_fixtures.hpp"
#include "agent/tests/compaction/scripted_summaries.hpp"
#include "base/tests/support/log_capture.hpp"
#include "agent/tests/support/message_printers.hpp"
#include "agent/tests/support/scripted_replies.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::testing::compaction {
namespace {

// Far more than these short conversations need, so the window never stops the attempt in the tests
// that use it.
constexpr std::uint64_t kLargeWindow = 200'000;
// Lines are compared whole: the leading blank counts, and the reason is appended directly after
// "why=".
const std::string kFallbackLine = " INFO summarizing inside the conversation fell back to a summary of the transcript why=";

CompactionSettings keep_recent(std::uint64_t tokens) { return CompactionSettings{.keep_recent_tokens = tokens}; }

// The positions count messages before a point in the unconverted conversation; the request carries
// them as cache points after conversion.
ConversationOffer offer_of(std::string system_prompt, std::vector<std::uint64_t> positions = {}) {
  ToolSpec read{"read", "Reads a file.", json_value("{\"type\":\"object\"}")};
  return ConversationOffer{.system_prompt = SharedText(system_prompt),
                           .tools = {read},
                           .message_positions = std::move(positions)};
}

// What one run leaves behind: its result, the requests in the order they were made, and the log
// lines.
struct Compaction {
  CompactionOutcome outcome;
  std::vector<ScriptedProvider::Call> calls;
  std::vector<std::string> logs;
};

Compaction compact(std::shared_ptr<ScriptedProvider> provider, std::vector<AgentMessage> messages,
                   std::optional<ConversationOffer> offer, CompactionSettings settings,
                   std::optional<std::string> focus = std::nullopt, RequestOptions options = {},
                   CancellationToken token = {}) {
  // Has to exist before the run to catch its lines. The filter turns off other targets, so an
  // empty list means the compaction code logged nothing.
  LogCapture logs("off,zelto_agent::compaction=trace");
  TestLoop loop;
  CompactionOutcome outcome = loop.run(compact_messages(provider, std::move(messages), std::move(offer),
                                                        std::move(focus), settings, std::move(options), token));
  // The provider is shared with the caller, so the recorded calls can be read here after the run.
  return {std::move(outcome), provider->calls(), logs.lines()};
}

const CompactionResult& compacted(const Compaction& run) { return compacted_result(run.outcome); }

// user, read a, its result, user, reply: the cut at 20 tokens keeps the last
// two messages.
std::vector<AgentMessage> read_conversation() {
  // The last two messages have 10 tokens each and fill the 20, so the first kept index is 3. The
  // call that reads "a" lies before it, which is why the expected summaries end with a list naming
  // that file.
  const std::string ten = text_of_tokens(10);
  return {user(ten), assistant_call("read", "{\"path\":\"a\"}"), tool_result("read", ten), user(ten),
          assistant(ten)};
}

TEST(CompactMessages, TheAttemptSendsTheConversationAsTheModelSawItWithTheCheckpoint) {
  const std::string ten = text_of_tokens(10);
  // The leading compaction message is the earlier summary, and the custom note is one the
  // conversion drops. Both shift indexes, in different lists.
  const std::vector<AgentMessage> messages = {compaction("OLD", 5, 1), user(ten, 2), custom("note", "{}", 3),
                                              assistant(ten, 4), user(ten, 5), assistant(ten, 6)};
  // The answer has blanks at both ends, which the stored summary loses, and text before the "##
  // Goal" marker, which it keeps.
  auto provider = provider_with_window({texts_reply({"  Notes\n## Goal\nG \n"}, StopReason::Stop, usage_of(7, 8))},
                                       kLargeWindow);
  RequestOptions options;
  options.session_id = "chat-1";
  options.timeout = std::chrono::seconds(45);
  options.headers = {{"x-a", "1"}};
  options.metadata.set("user_id", json::Value("u"));
  options.hooks = std::make_shared<RequestHooks>();
  CancellationToken token;
  const Compaction run =
      compact(provider, messages, offer_of("SYS", {2, 3, 6, 7}), keep_recent(20), std::nullopt, options, token);

  // The conversation without the earlier summary. The kept index and the token count refer to this
  // list: index 3 here is the user message at index 4 of messages.
  const std::vector<AgentMessage> working(messages.begin() + 1, messages.end());
  const CompactionResult& result = compacted(run);
  EXPECT_EQ(result, (CompactionResult{.summary = "Notes\n## Goal\nG",
                                      .first_kept_index = 3,
                                      .tokens_before = estimate_context_tokens(working).tokens,
                                      .is_split_turn = false,
                                      .usage = usage_of(7, 8)}));
  // Ends the test before the first call is read if there is none.
  ASSERT_EQ(run.calls.size(), 1u);
  const StreamRequest& request = run.calls[0].request;
  EXPECT_EQ(request.system_prompt, "SYS");
  EXPECT_EQ(request.tools, offer_of("SYS").tools);
  // The note is dropped by the conversion, so the positions move with it;
  // a position past the end is dropped.
  EXPECT_EQ(request.cache_points, (std::vector<std::uint64_t>{2, 2, 5}));
  std::vector<AgentMessage> expected_messages = convert_messages_for_model(messages);
  // The whole conversation is sent, with the earlier summary and the messages to be kept, and the
  // checkpoint request is the one message added at the end.
  ASSERT_EQ(request.messages.size(), expected_messages.size() + 1);
  EXPECT_EQ(std::vector<AgentMessage>(request.messages.begin(), request.messages.end() - 1), expected_messages);
  // The request describes the first kept message, so the model can tell where its summary should
  // stop. The flag is true because the conversation opens with a summary.
  EXPECT_EQ(last_user_text(request), checkpoint_request_text(describe_cut_message(working[3]), true, std::nullopt));
  // Not the room left in the window, which is far larger here; with little room the limit drops to
  // that room, as the budget test shows.
  EXPECT_EQ(request.max_tokens, 13107u);
  EXPECT_EQ(request.options.session_id, "chat-1");
  EXPECT_EQ(request.options.timeout, options.timeout);
  EXPECT_EQ(request.options.headers, options.headers);
  EXPECT_EQ(json::Value(request.options.metadata), json::Value(options.metadata));
  // Compares pointers, so the provider must have been given the same hooks object.
  EXPECT_EQ(request.options.hooks, options.hooks);
  // Cancelling after the run still shows in the recorded token, which proves that the request
  // carried the caller's token and not a fresh one.
  token.cancel();
  EXPECT_TRUE(run.calls[0].token.is_cancelled());
  EXPECT_TRUE(run.logs.empty());
}

TEST(CompactMessages, AnOfferedConversionIsUsedForMessagesAndPositions) {
  const std::string ten = text_of_tokens(10);
  const std::vector<AgentMessage> messages = {user(ten), assistant(ten), user(ten), assistant(ten)};
  // Position 4 is the end of the list, the largest that is still valid.
  ConversationOffer offer = offer_of("SYS", {1, 4});
  // Doubles every message.
  offer.convert = [](std::span<const AgentMessage> some) {
    std::vector<AgentMessage> doubled;
    for (const AgentMessage& message : some) doubled.insert(doubled.end(), {message, message});
    return doubled;
  };
  auto provider = provider_with_window({texts_reply({"## Goal"})}, kLargeWindow);
  const Compaction run = compact(provider, messages, offer, keep_recent(20));
  ASSERT_EQ(run.calls.size(), 1u);
  // Four messages doubled make 8, and the checkpoint request is the ninth; it does not pass
  // through the conversion.
  EXPECT_EQ(run.calls[0].request.messages.size(), 9u);
  // One message before the first point becomes 2, and four before the second become 8.
  EXPECT_EQ(run.calls[0].request.cache_points, (std::vector<std::uint64_t>{2, 8}));
}

TEST(CompactMessages, ACutThatKeepsEverythingMakesNoRequest) {
  const std::string ten = text_of_tokens(10);
  // Without an offer there is no conversation to continue, so this covers the transcript route
  // too: neither may ask the model when nothing would be summarized.
  for (const bool with_offer : {true, false}) {
    SCOPED_TRACE(with_offer ? "with an offer" : "without one");
    auto provider = provider_with_window({texts_reply({"## Goal"})}, kLargeWindow);
    std::optional<ConversationOffer> offer;
    if (with_offer) offer = offer_of("SYS");
    const Compaction run =
        compact(provider, {compaction("OLD"), user(ten), assistant(ten)}, offer, keep_recent(100));
    // The two messages after the earlier summary have 20 tokens, well under the 100 to keep. A
    // summary alone in front of the cut is no reason to compact again.
    EXPECT_TRUE(std::holds_alternative<compaction_outcome::NothingToCompact>(run.outcome));
    EXPECT_TRUE(run.calls.empty());
  }
}

TEST(CompactMessages, JudgesTheAnswerAndFallsBackToTheTranscript) {
  // Added to the summary's text on both routes, from the read call in the part that is cut away.
  const std::string files = "\n\n## Files Read\n- a\n";
  std::vector<AssistantEvent> with_call = tool_call_reply({{"c1", "read", "{\"path\":\"b\"}"}}, "## Goal\nG");
  // Replaces the closing event so that the refused answer reports a usage, which must then appear
  // in the sum.
  with_call.back() = assistant_event::Done{StopReason::ToolUse, usage_of(1, 1)};
  // One answer to the first attempt and what must follow from it.
  struct Case {
    const char* name;
    std::vector<AssistantEvent> answer;
    // Absent: the answer was used.
    std::optional<std::string> why;
    CompactionOutcome expected;
  };
  // The amounts are chosen to tell the routes apart: 1 is the attempt alone, 10 the transcript
  // alone, and 11 a refused answer that was still paid for plus the transcript.
  const Usage answer_usage = usage_of(1, 1);
  const Usage transcript_usage = usage_of(10, 10);
  const Usage both = usage_of(11, 11);
  // The index 3 is the cut of read_conversation at 20 tokens. The token count is 0 because the
  // loop checks it separately and then clears it.
  const auto summary = [](std::string text, Usage usage) {
    return CompactionOutcome(compaction_outcome::Compacted{CompactionResult{
        .summary = std::move(text), .first_kept_index = 3, .tokens_before = 0, .usage = usage}});
  };
  // The marker may stand anywhere in the answer but must match in case. The length limit is judged
  // before a tool call, so an answer with both reports the limit. Replies that report no usage
  // expect the transcript's alone. An abort ends the run without a second request, and an abort
  // with an empty message gets a text of its own.
  const std::vector<Case> cases = {
      {"a summary with text before its marker", texts_reply({"Here:\n## Goal\nG"}, StopReason::Stop, answer_usage),
       std::nullopt, summary("Here:\n## Goal\nG" + files, answer_usage)},
      {"cut off", texts_reply({"## Goal\nG"}, StopReason::Length, answer_usage), "the summary was cut off",
       summary("TS" + files, both)},
      {"an error", error_reply("boom"), "the request failed", summary("TS" + files, transcript_usage)},
      {"cut off while calling a tool: the limit is judged first",
       tool_call_reply({{"c1", "read", "{}"}}, "## Goal", StopReason::Length), "the summary was cut off",
       summary("TS" + files, transcript_usage)},
      {"a tool call", with_call, "the model called a tool", summary("TS" + files, both)},
      {"no marker", texts_reply({"Goal: G"}, StopReason::Stop, answer_usage), "the answer was not a summary",
       summary("TS" + files, both)},
      {"the marker is case-sensitive", texts_reply({"## goal"}, StopReason::Stop, answer_usage),
       "the answer was not a summary", summary("TS" + files, both)},
      {"aborted with a text", error_reply("Request aborted", StreamErrorReason::Aborted), std::nullopt,
       compaction_outcome::Failed{"Request aborted"}},
      {"aborted without one", error_reply("", StreamErrorReason::Aborted), std::nullopt,
       compaction_outcome::Failed{"Summarization aborted"}},
  };
  const std::vector<AgentMessage> messages = read_conversation();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second reply is used only when the first answer is refused.
    auto provider = provider_with_window(
        {c.answer, texts_reply({"TS"}, StopReason::Stop, transcript_usage)}, kLargeWindow);
    const Compaction run = compact(provider, messages, offer_of("SYS"), keep_recent(20));
    CompactionOutcome outcome = run.outcome;
    if (auto* done = std::get_if<compaction_outcome::Compacted>(&outcome)) {
      EXPECT_EQ(done->result.tokens_before, estimate_context_tokens(messages).tokens);
      // Cleared after its own check, so the rest of the outcome can be compared in one step.
      done->result.tokens_before = 0;
    }
    EXPECT_EQ(outcome, c.expected);
    const bool failed = std::holds_alternative<compaction_outcome::Failed>(c.expected);
    // A reason means a refused attempt plus a transcript request. Without one there is a single
    // call, whether the answer was used or the request was aborted.
    EXPECT_EQ(run.calls.size(), c.why ? 2u : 1u);
    if (c.why) {
      EXPECT_EQ(run.logs, (std::vector<std::string>{kFallbackLine + *c.why}));
      // The transcript request has its own system prompt in place of the conversation's "SYS",
      // which is how the tests tell the two apart.
      EXPECT_EQ(run.calls[1].request.system_prompt, kSummarySystemPrompt);
    } else {
      EXPECT_TRUE(run.logs.empty()) << (failed ? "an abort does not fall back" : "");
    }
  }
}

TEST(CompactMessages, AModelWithoutAWindowGoesStraightToTheTranscript) {
  for (const bool with_model : {false, true}) {
    SCOPED_TRACE(with_model ? "a window of 0" : "no model information");
    // One reply is scripted and it has no marker. It would be refused as an answer to the attempt,
    // so its use as the summary shows that the transcript was asked for directly.
    auto provider = provider_with_window({texts_reply({"TS"})}, 0, with_model);
    const Compaction run = compact(provider, read_conversation(), offer_of("SYS"), keep_recent(20));
    EXPECT_EQ(compacted(run).summary, "TS\n\n## Files Read\n- a\n");
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0].request.system_prompt, kSummarySystemPrompt);
    EXPECT_EQ(run.logs, (std::vector<std::string>{kFallbackLine + "the model's window is unknown"}));
  }
}

TEST(CompactMessages, ATranscriptFailureAfterAFallbackFails) {
  // The first answer lacks the marker and is refused; the error then meets the transcript request,
  // after which the whole compaction fails.
  auto provider = provider_with_window({texts_reply({"not one"}), error_reply("boom")}, kLargeWindow);
  const Compaction run = compact(provider, read_conversation(), offer_of("SYS"), keep_recent(20));
  EXPECT_EQ(run.outcome, CompactionOutcome(compaction_outcome::Failed{"Summarization failed: boom"}));
}

TEST(CompactMessages, TheBudgetIsTheWindowLessWhatTheCheckpointNeeds) {
  const std::string ten = text_of_tokens(10);
  // A system prompt far larger than the budget: counted only when no
  // reported usage covers it.
  const std::string system_prompt(40'000, 's');
  // The offer holds the long prompt and one tool, both of which add to the need when no usage is
  // reported.
  const ConversationOffer offer = offer_of(system_prompt);
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    // Tokens left for the answer once everything else is counted.
    std::uint64_t room;
    bool attempt;
  };
  // Each pair stands on the two sides of the limit: with 4096 tokens left the attempt is made,
  // with 4095 it is not. The second pair reports a usage on the last message, which changes how
  // the need is counted.
  const std::vector<Case> cases = {
      {"no usage: exactly 4096 left", {user(ten), assistant(ten), user(ten), assistant(ten)}, 4096, true},
      {"no usage: 4095 left", {user(ten), assistant(ten), user(ten), assistant(ten)}, 4095, false},
      {"reported usage: exactly 4096 left", {user(ten), assistant(ten), user(ten), assistant(ten, 0, usage_total(50))},
       4096, true},
      {"reported usage: 4095 left", {user(ten), assistant(ten), user(ten), assistant(ten, 0, usage_total(50))}, 4095,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works out the same cut as the run, because the checkpoint text describes the message at the
    // cut and its length is part of the need.
    const CompactionCut cut = find_compaction_cut(c.messages, 20);
    const std::string text = checkpoint_request_text(describe_cut_message(c.messages[cut.first_kept_index]), false,
                                                     std::nullopt);
    const ContextEstimate estimate = estimate_context_tokens(c.messages);
    // The need is the checkpoint text, the estimated context and a fixed 1024. It has to follow
    // the tested code's sum exactly, since one token of difference would move the limit.
    std::uint64_t needed = tokens_of_bytes(text.size()) + estimate.tokens + 1024;
    // Without a reported usage the estimate covers the messages alone, so the system prompt and
    // the tools, measured as JSON text, are added.
    if (!estimate.last_usage_index) {
      needed += tokens_of_bytes(system_prompt.size()) + tokens_of_bytes(tool_specs_to_json(offer.tools).size());
    }
    // The window is exactly the need plus the room under test. When no attempt is made, the first
    // scripted reply goes to the transcript request.
    auto provider = provider_with_window({texts_reply({"## Goal"}), texts_reply({"TS"})}, needed + c.room);
    const Compaction run = compact(provider, c.messages, offer, keep_recent(20));
    ASSERT_FALSE(run.calls.empty());
    if (c.attempt) {
      EXPECT_EQ(run.calls[0].request.system_prompt, system_prompt);
      // The answer may use all the room that is left, and no more.
      EXPECT_EQ(run.calls[0].request.max_tokens, 4096u);
      EXPECT_TRUE(run.logs.empty());
    } else {
      // The first call already has the transcript's prompt, so no attempt came before it.
      EXPECT_EQ(run.calls[0].request.system_prompt, kSummarySystemPrompt);
      EXPECT_EQ(run.logs,
                (std::vector<std::string>{kFallbackLine + "the context leaves too little room for the summary"}));
    }
  }
}

TEST(CompactMessages, ALeadingCompactionMessageIsTheSummaryToUpdate) {
  const std::string ten = text_of_tokens(10);
  struct Case {
    const char* name;
    AgentMessage head;
    // Whether the checkpoint request mentions that the conversation opens with a summary.
    bool sentence;
    std::optional<std::string> previous_block;
  };
  // The second head is a compaction message whose summary is a number. It is still left out of the
  // working list, but there is no earlier text to update, so neither request refers to one.
  const std::vector<Case> cases = {
      {"a summary text", compaction("OLD"), true, "<previous-summary>\nOLD\n</previous-summary>\n\n"},
      {"a summary that is not a text", custom("compaction", "{\"summary\":1}"), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<AgentMessage> messages = {c.head, user(ten), assistant(ten), user(ten), assistant(ten)};
    // The attempt is not a summary, so the transcript follows.
    auto provider = provider_with_window({texts_reply({"no"}), texts_reply({"TS"})}, kLargeWindow);
    // The focus is given with blanks around it; both requests must end with the trimmed "tests".
    const Compaction run = compact(provider, messages, offer_of("SYS"), keep_recent(20), "  tests  ");
    // Counted without the head in both cases: index 2 is the second user message, at index 3 of
    // messages.
    EXPECT_EQ(compacted(run).first_kept_index, 2u);
    EXPECT_EQ(compacted(run).tokens_before,
              estimate_context_tokens(std::vector<AgentMessage>(messages.begin() + 1, messages.end())).tokens);
    ASSERT_EQ(run.calls.size(), 2u);
    const std::string checkpoint = last_user_text(run.calls[0].request);
    // Compares two truth values, so a sentence that appears where it should not fails as well.
    EXPECT_EQ(checkpoint.find(kOpensWithSummarySentence) != std::string::npos, c.sentence);
    EXPECT_TRUE(checkpoint.ends_with("\n\nAdditional focus: tests"));
    const std::string transcript = last_user_text(run.calls[1].request);
    EXPECT_TRUE(transcript.starts_with("<conversation>\n[User]\n"));  // the old summary is not in it
    EXPECT_EQ(transcript.find("<previous-summary>") != std::string::npos, c.previous_block.has_value());
    if (c.previous_block) {
      // The update instructions must follow the block at once, so the two are searched for as one
      // text.
      EXPECT_NE(transcript.find(*c.previous_block + std::string(kUpdateSummaryPrompt)), std::string::npos);
    }
    EXPECT_TRUE(transcript.ends_with("\n\nAdditional focus: tests"));
  }
}

TEST(CheckpointInConversation, ACutOutsideTheWorkingListIsNothingToCompact) {
  const std::string ten = text_of_tokens(10);
  const std::vector<AgentMessage> messages = {compaction("OLD"), user(ten), assistant(ten)};
  // Without the head the working list has two messages. A cut at 0 leaves nothing before it to
  // summarize, 2 is just past the last message and 9 is far past it; each must be answered without
  // a request.
  for (const std::size_t first_kept : {std::size_t{0}, std::size_t{2}, std::size_t{9}}) {
    SCOPED_TRACE(first_kept);
    TestLoop loop;
    auto provider = provider_with_window({texts_reply({"## Goal"})}, kLargeWindow);
    // The cut is passed in directly, which allows values that do not come from a cut computed for
    // this list.
    const CheckpointOutcome outcome = loop.run(checkpoint_in_conversation(
        provider, messages, offer_of("SYS"), CompactionCut{.first_kept_index = first_kept}, std::nullopt,
        CompactionSettings{}, RequestOptions{}, CancellationToken()));
    EXPECT_EQ(outcome, CheckpointOutcome(checkpoint_outcome::NothingToCompact{}));
    EXPECT_EQ(provider->call_count(), 0u);
  }
}

TEST(CheckpointInConversation, AFallbackCarriesItsReasonAndUsage) {
  TestLoop loop;
  // One reply is enough, because this step leaves the transcript request to its caller.
  auto provider = provider_with_window({texts_reply({"x"}, StopReason::Length, usage_of(3, 4))}, kLargeWindow);
  const std::vector<AgentMessage> messages = read_conversation();
  const CheckpointOutcome outcome = loop.run(checkpoint_in_conversation(
      provider, messages, offer_of("SYS"), find_compaction_cut(messages, 20), std::nullopt, CompactionSettings{},
      RequestOptions{}, CancellationToken()));
  // The usage of the refused answer goes back with the reason, so that a caller can add it to the
  // cost of the transcript.
  EXPECT_EQ(outcome, CheckpointOutcome(checkpoint_outcome::FellBack{"the summary was cut off", usage_of(3, 4)}));
}

}  // namespace
}  // namespace zelto::testing::compaction
