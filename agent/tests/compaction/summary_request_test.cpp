/*
 * Checks the output limit for a summary, the request that asks a provider for one, and how the
 * reply is turned into a summary or an error. The request tests script a provider's replies, run
 * request_summary on a test loop, then look at the result or at the calls the provider recorded.
 * Replies that end normally, with tool use or at the output limit are used, while errors, aborts,
 * early ends and empty texts fail.
 */
#include "agent/src/compaction/summary_request.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "agent/src/compaction/summary_prompts.hpp"
#include "agent/tests/compaction/scripted_summaries.hpp"
#include "base/tests/support/log_capture.hpp"
#include "agent/tests/support/scripted_replies.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::testing::compaction {
namespace {

using namespace zelto::agent;
using namespace std::chrono_literals;

// Overrides nothing. It gives the options a hooks pointer that is not null, so the test can tell
// whether the same object reached the request.
class NoOpHooks final : public RequestHooks {};

TEST(SummaryOutputLimit, TakesItsFractionOfTheReserveAndNeverGoesBelow1024) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t reserve;
    double fraction;
    std::uint64_t expected;
  };
  // The product is cut down to a whole number and then raised to at least 1024. 2047 × 0.5 is
  // 1023.5 and is lifted to 1024, 2049 × 0.5 is 1024.5 and is cut to 1024, and 2050 × 0.5 gives
  // 1025. The kMax rows need a clamp: as a double, kMax rounds up to 2^64, which no longer fits
  // the integer type, even with a fraction of 1.0.
  const Case cases[] = {
      {16384, kHistorySummaryFraction, 13107}, {16384, kTurnPrefixSummaryFraction, 8192},
      {0, kHistorySummaryFraction, 1024},      {0, kTurnPrefixSummaryFraction, 1024},
      {2047, 0.5, 1024},                       {2049, 0.5, 1024},
      {2050, 0.5, 1025},                       {kMax, 1.0, kMax},
      {kMax, 2.0, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summary_output_limit(c.reserve, c.fraction), c.expected) << c.reserve << " × " << c.fraction;
  }
}

TEST(RequestSummary, SendsOneUserMessageWithTheSummarySystemPromptAndTheOptions) {
  TestLoop loop;
  // Two replies are scripted because the test sends two requests, and calls() is read back in that
  // order.
  auto provider = provider_with_window({texts_reply({"S"}), texts_reply({"S"})}, 0, false);
  RequestOptions options;
  options.session_id = "chat-1";
  options.timeout = 90s;
  options.headers = {{"x-trace", "t"}};
  options.metadata.set("user_id", json::Value("u"));
  options.hooks = std::make_shared<NoOpHooks>();
  CancellationToken token;

  Result<SummaryReply> first = loop.run(request_summary(provider, "T", "P", std::nullopt, 777, options, token));
  // An empty previous summary is not the same as std::nullopt: the first request leaves the block
  // out, the second writes it with nothing inside.
  Result<SummaryReply> second = loop.run(request_summary(provider, "T", "P", std::string(), 1, options, token));
  ASSERT_TRUE(first.ok() && second.ok());

  const std::vector<ScriptedProvider::Call> calls = provider->calls();
  ASSERT_EQ(calls.size(), 2u);
  const StreamRequest& request = calls[0].request;
  EXPECT_EQ(request.system_prompt, kSummarySystemPrompt);
  ASSERT_EQ(request.messages.size(), 1u);
  EXPECT_EQ(last_user_text(request), "<conversation>\nT\n</conversation>\n\nP");
  EXPECT_TRUE(request.tools.empty());
  EXPECT_TRUE(request.cache_points.empty());
  EXPECT_EQ(request.max_tokens, 777u);
  EXPECT_EQ(request.options.session_id, "chat-1");
  EXPECT_EQ(request.options.timeout, 90s);
  EXPECT_EQ(request.options.headers, options.headers);
  EXPECT_EQ(json::Value(request.options.metadata), json::Value(options.metadata));
  // Compares pointers, so the request must share the caller's hooks object; an equal copy would
  // fail.
  EXPECT_EQ(request.options.hooks, options.hooks);
  // An empty previous summary still sends its block.
  EXPECT_EQ(last_user_text(calls[1].request),
            "<conversation>\nT\n</conversation>\n\n<previous-summary>\n\n</previous-summary>\n\nP");
  // The request's token is a clone of the caller's.
  EXPECT_FALSE(calls[0].token.is_cancelled());
  // Cancelling after both runs have ended still shows in the recorded token, so the two share one
  // state. The check just before proves that the token was not cancelled from the start.
  token.cancel();
  EXPECT_TRUE(calls[0].token.is_cancelled());
}

TEST(RequestSummary, JudgesTheReplyByItsStopReason) {
  std::vector<AssistantEvent> thinking_and_texts = texts_reply({"  Hello ", "world \n"}, StopReason::Stop,
                                                               usage_of(10, 5, 0.25));
  // The thinking events go in just before the last event, because anything after the closing event
  // would no longer belong to the reply.
  thinking_and_texts.insert(thinking_and_texts.end() - 1,
                            {assistant_event::ThinkingStart{2}, assistant_event::ThinkingDelta{2, "ignored"},
                             assistant_event::ThinkingEnd{2}});
  std::vector<AssistantEvent> ended_early = texts_reply({"partial"});
  // Without its closing event the stream simply stops, which must count as a failure even though
  // some text has already arrived.
  ended_early.pop_back();
  struct Case {
    const char* name;
    std::vector<AssistantEvent> reply;
    Result<SummaryReply> expected;
  };
  // Texts are joined first and trimmed afterwards: "  Hello " and "world \n" become "Hello world",
  // with the inner space kept. Emptiness is judged after trimming, so " \n " fails just like a
  // reply without text. An abort passes its own text on unchanged, whereas an error gets the
  // "Summarization failed: " prefix.
  const std::vector<Case> cases = {
      {"texts are joined and trimmed, thinking left out", thinking_and_texts,
       SummaryReply{"Hello world", usage_of(10, 5, 0.25)}},
      {"a reply that ends with tool use is used", texts_reply({"S"}, StopReason::ToolUse), SummaryReply{"S", {}}},
      {"an error", error_reply("boom"), fail("Summarization failed: boom")},
      {"an error without text", error_reply(""), fail("Summarization failed: Unknown error")},
      {"an abort with its text", error_reply("Request aborted", StreamErrorReason::Aborted), fail("Request aborted")},
      {"an abort without text", error_reply("", StreamErrorReason::Aborted), fail("Summarization aborted")},
      {"a stream that ends early", ended_early, fail("Summarization failed: Provider stream ended before completion")},
      {"an empty summary", texts_reply({" \n "}), fail("Summarization failed: the summary was empty")},
      {"no text at all", texts_reply({}), fail("Summarization failed: the summary was empty")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLoop loop;
    auto provider = provider_with_window({c.reply}, 0, false);
    const Result<SummaryReply> result =
        loop.run(request_summary(provider, "T", "P", std::nullopt, 1024, RequestOptions{}, CancellationToken()));
    // Has to stop the test on a mismatch, because the branches below read the value or the error
    // of both results and each result holds only one of them.
    ASSERT_EQ(result.ok(), c.expected.ok());
    if (result.ok()) {
      EXPECT_EQ(*result, *c.expected);
    } else {
      EXPECT_EQ(result.error().message(), c.expected.error().message());
    }
  }
}

TEST(RequestSummary, UsesAReplyCutOffAtItsLimitAndSaysSo) {
  // The filter silences everything except the compaction target, so the exact comparison of lines
  // below is not upset by other logging. The capture must exist before the request runs.
  LogCapture logs("off,zelto_agent::compaction=trace");
  TestLoop loop;
  auto provider = provider_with_window({texts_reply({"## Goal\nhalf"}, StopReason::Length)}, 0, false);
  const Result<SummaryReply> result =
      loop.run(request_summary(provider, "T", "P", std::nullopt, 1024, RequestOptions{}, CancellationToken()));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->summary, "## Goal\nhalf");
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{" WARN using a transcript summary cut off at its output limit"}));
}

TEST(RequestSummary, ACancelledTokenEndsTheReplyAborted) {
  TestLoop loop;
  // The script holds a complete, usable reply, so the error can only come from the token, which is
  // cancelled before the request starts.
  auto provider = provider_with_window({texts_reply({"S"})}, 0, false);
  CancellationToken token;
  token.cancel();
  const Result<SummaryReply> result =
      loop.run(request_summary(provider, "T", "P", std::nullopt, 1024, RequestOptions{}, token));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Request aborted");
}

}  // namespace
}  // namespace zelto::testing::compaction
