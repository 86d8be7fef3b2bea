/*
 * Checks how a chat-completions stream turns into agent events, at three depths: whole recorded
 * streams through a parser, the same streams through a provider and a local server, and single
 * JSON chunks given straight to the parse functions. The chunk tests carry one ChatStreamState
 * from call to call and gather events in one vector. The Done event comes from finish_chat_stream,
 * so it has to run after the last chunk. Events are mostly compared as text lines such as
 * TextDelta 0 "a", where the number is the block the event belongs to.
 */
#include "agent/src/providers/openai/chat_stream.hpp"

#include <gtest/gtest.h>

#include "agent/src/providers/openai/openai_compat_provider.hpp"
#include "agent/tests/support/event_text.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/json_text.hpp"
#include "base/tests/support/log_capture.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "agent/tests/support/sse_fixtures.hpp"
#include "base/tests/support/test_loop.hpp"
#include "models/src/active_catalog.hpp"
#include "agent/src/providers/cost.hpp"

namespace zelto::agent {
namespace {

// Priced, so the recorded streams show the cost.
std::shared_ptr<const models::RawModel> kimi() { return models::find_catalog_model("opencode", "kimi-k3"); }

TEST(ChatStream, EveryRecordedStreamGivesItsEventsHoweverItIsCut) {
  const auto fixtures = testing::load_sse_fixtures("chat_completions");
  // Without a lower bound, a loader that found no fixtures would let the loop below pass without
  // checking a thing.
  ASSERT_GE(fixtures.size(), 13u);
  for (const auto& fixture : fixtures) {
    // The network may cut a body anywhere, so the events must depend on the bytes alone and not on
    // where one chunk ends and the next begins.
    for (const auto& split : testing::fixture_splits(fixture.body)) {
      SCOPED_TRACE(fixture.name + ", " + split.name);
      // A new parser for each split, so no state left by one replay can reach the next.
      auto parser = new_chat_parser(kimi());
      EXPECT_EQ(testing::replay_through_parser(split.chunks, *parser), fixture.events);
    }
  }
}

TEST(ChatStream, EveryRecordedStreamGivesItsEventsThroughTheFakeServer) {
  for (const auto& fixture : testing::load_sse_fixtures("chat_completions")) {
    SCOPED_TRACE(fixture.name);
    testing::FakeProviderServer server({testing::FakeReply::event_stream(testing::pieces_of(fixture.body, 50))});
    // The provider and model ids are those kimi() looks up, so the cost in the Done line matches
    // the one the fixtures expect of the bare parser.
    auto provider = new_openai_compat_provider("opencode", server.url(), "key", "kimi-k3");
    provider.set_http_client(testing::real_time_http_client());
    testing::TestLoop loop;
    const auto events = loop.run(testing::collect_events(provider, testing::user_request("hi")));
    // The expected list is the one used for the bare parser: the provider may neither add events
    // of its own nor lose some on the way.
    EXPECT_EQ(testing::event_texts(events), fixture.events);
  }
}

// Runs JSON chunks through one shared state and returns the events as text. It calls the chunk
// functions without the parser object around them, which is why the lists expected from it have no
// Start line.
std::vector<std::string> run_chunks(const std::vector<std::string>& chunks) {
  ChatStreamState state;
  std::vector<AssistantEvent> out;
  for (const auto& chunk : chunks) {
    const ParseStep step = parse_chat_chunk(state, testing::json_value(chunk), out);
    // A failed step ends the reply: its error becomes the last event, after whatever earlier
    // chunks gave, and the early return skips finish_chat_stream so that no Done follows an Error.
    if (step.kind == ParseStep::Kind::fail) {
      out.push_back(assistant_event::Error{StreamErrorReason::Error, SharedText(step.error)});
      return testing::event_texts(out);
    }
  }
  // No model is passed, so nothing is priced and the Done lines end in cost=0.0.
  finish_chat_stream(state, nullptr, out);
  return testing::event_texts(out);
}

// Each case pins one reading of finish_reason, choices, error or delta. A stream that gives no
// finish reason ends as Stop, which the content-only cases rely on.
TEST(ChatStream, FinishReasonsAndChunkShapes) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> expected;
  };
  // The tail of a Done line when no chunk has reported usage; every Done in the table ends with
  // it.
  const std::string zero = " input=0 output=0 total=0 cost=0.0";
  // Block numbers count all kinds together, in the order the blocks open. In the last case the
  // tool call is 0, the thinking 1 and the text 2. The text closes the thinking block, but the
  // call stays open for further fragments until the stream finishes, so ToolCallEnd 0 comes after
  // TextEnd 2.
  const Case cases[] = {
      {"stop", {R"({"choices":[{"finish_reason":"stop"}]})"}, {"Done Stop" + zero}},
      {"length", {R"({"choices":[{"finish_reason":"length"}]})"}, {"Done Length" + zero}},
      {"tool_calls", {R"({"choices":[{"finish_reason":"tool_calls"}]})"}, {"Done ToolUse" + zero}},
      {"function_call", {R"({"choices":[{"finish_reason":"function_call"}]})"}, {"Done ToolUse" + zero}},
      {"any other text", {R"({"choices":[{"finish_reason":"content_filter"}]})"}, {"Done Stop" + zero}},
      {"a later finish reason replaces an earlier one",
       {R"({"choices":[{"finish_reason":"length"}]})", R"({"choices":[{"finish_reason":"stop"}]})"},
       {"Done Stop" + zero}},
      {"a finish reason that is not text keeps the last", {R"({"choices":[{"finish_reason":"length"}]})",
                                                           R"({"choices":[{"finish_reason":7}]})"},
       {"Done Length" + zero}},
      {"only the first choice is read",
       {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})"},
       {"TextStart 0", "TextDelta 0 \"a\"", "TextEnd 0", "Done Stop" + zero}},
      {"a null error member still ends the reply", {R"({"error":null,"choices":[{"delta":{"content":"a"}}]})"},
       {"Error \"Provider error\""}},
      {"an error whose message is not text", {R"({"error":{"message":5}})"}, {"Error \"Provider error\""}},
      {"an empty tool-call list still closes the text",
       {R"({"choices":[{"delta":{"content":"a"}}]})", R"({"choices":[{"delta":{"tool_calls":[]}}]})",
        R"({"choices":[{"delta":{"content":"b"}}]})"},
       {"TextStart 0", "TextDelta 0 \"a\"", "TextEnd 0", "TextStart 1", "TextDelta 1 \"b\"", "TextEnd 1",
        "Done Stop" + zero}},
      {"id and name come only from a call's first fragment; an empty id is kept",
       {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"","function":{"name":"a"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"late","function":{"name":"b","arguments":"{}"}}]}}]})"},
       {"ToolCallStart 0 \"\" \"a\"", "ToolCallDelta 0 \"{}\"", "ToolCallEnd 0", "Done Stop" + zero}},
      {"a fragment index that is not a count is 0",
       {R"({"choices":[{"delta":{"tool_calls":[{"index":-1,"function":{"name":"a"}},{"index":0,"function":{"arguments":"x"}}]}}]})"},
       {"ToolCallStart 0 \"call_0\" \"a\"", "ToolCallDelta 0 \"x\"", "ToolCallEnd 0", "Done Stop" + zero}},
      {"thinking after a tool call opens a new block and text closes it",
       {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"a"}}]}}]})",
        R"({"choices":[{"delta":{"reasoning":"r","content":"t"}}]})"},
       {"ToolCallStart 0 \"c\" \"a\"", "ThinkingStart 1", "ThinkingDelta 1 \"r\"", "ThinkingEnd 1", "TextStart 2",
        "TextDelta 2 \"t\"", "TextEnd 2", "ToolCallEnd 0", "Done Stop" + zero}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_chunks(c.chunks), c.expected);
  }
}

// The API counts cached tokens inside the prompt, while Usage keeps them apart. A prompt of 100
// with 30 cached is therefore input 70 and cache read 30.
TEST(ChatStream, UsageReports) {
  struct Case {
    const char* name;
    std::string usage;
    // Filled by position: input, output, cache read, a count that stays 0 here, total, the
    // optional reasoning tokens, and the cost.
    Usage expected;
  };
  // A missing or unusable total is summed after the cached tokens have left the input, so they
  // count once: 70 + 20 + 30 = 120. A usable total is kept as reported even if it disagrees with
  // the parts, as with total 9 beside 30 cached tokens.
  const Case cases[] = {
      {"cached tokens leave the input", R"({"prompt_tokens":100,"completion_tokens":5,"total_tokens":105,"prompt_tokens_details":{"cached_tokens":30}})",
       {70, 5, 30, 0, 105, std::nullopt, {}}},
      {"the cache-hit count wins over cached tokens",
       R"({"prompt_tokens":100,"prompt_cache_hit_tokens":40,"prompt_tokens_details":{"cached_tokens":30},"total_tokens":100})",
       {60, 0, 40, 0, 100, std::nullopt, {}}},
      {"cached above the prompt floors the input at 0", R"({"prompt_tokens":10,"prompt_tokens_details":{"cached_tokens":30},"total_tokens":9})",
       {0, 0, 30, 0, 9, std::nullopt, {}}},
      {"reasoning tokens only when reported", R"({"completion_tokens":9,"completion_tokens_details":{"reasoning_tokens":4},"total_tokens":9})",
       {0, 9, 0, 0, 9, 4, {}}},
      {"a missing total is the sum of the counts", R"({"prompt_tokens":100,"completion_tokens":20,"prompt_tokens_details":{"cached_tokens":30}})",
       {70, 20, 30, 0, 120, std::nullopt, {}}},
      {"a total that is not a count is the sum too", R"({"prompt_tokens":3,"completion_tokens":2,"total_tokens":-1})",
       {3, 2, 0, 0, 5, std::nullopt, {}}},
      {"counts that are not non-negative integers read as 0",
       R"({"prompt_tokens":2.5,"completion_tokens":"7","prompt_cache_hit_tokens":-3,"prompt_tokens_details":{"cached_tokens":1}})",
       {0, 0, 1, 0, 1, std::nullopt, {}}},
      {"a hit count that is not a count falls back to cached tokens",
       R"({"prompt_tokens":5,"prompt_cache_hit_tokens":null,"prompt_tokens_details":{"cached_tokens":2},"total_tokens":5})",
       {3, 0, 2, 0, 5, std::nullopt, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_chat_usage(testing::json_value(c.usage)), c.expected);
  }
}

// Follows one state through three usage reports: one with reasoning tokens, a null, and a final
// one without them.
TEST(ChatStream, ALaterUsageReplacesTheWholeUsageAndTheCostIsPricedAtTheEnd) {
  ChatStreamState state;
  std::vector<AssistantEvent> out;
  parse_chat_chunk(state, testing::json_value(R"({"usage":{"prompt_tokens":1000,"completion_tokens":10,"completion_tokens_details":{"reasoning_tokens":3}}})"), out);
  // A null usage means no report, not a reset, so the 1000 input tokens must still be there
  // afterwards.
  parse_chat_chunk(state, testing::json_value(R"({"usage":null})"), out);
  EXPECT_EQ(state.usage.input, 1000u);
  parse_chat_chunk(state, testing::json_value(R"({"usage":{"prompt_tokens":100,"completion_tokens":20,"total_tokens":120}})"), out);
  // The reasoning count of 3 from the first report is gone, which shows replacement rather than a
  // field-by-field merge. The cost is still empty because pricing waits for the finish.
  EXPECT_EQ(state.usage, (Usage{100, 20, 0, 0, 120, std::nullopt, {}}));
  const auto model = kimi();
  finish_chat_stream(state, model.get(), out);
  // The usage chunks give no events and no block was opened, so Done stands alone.
  ASSERT_EQ(out.size(), 1u);
  const auto& done = std::get<assistant_event::Done>(out[0]);
  EXPECT_EQ(done.usage.cost, models::compute_cost(*model, Usage{100, 20, 0, 0, 120, std::nullopt, {}}));
  // Guards the comparison above: with an unpriced model both sides would be zero and it would
  // prove nothing.
  EXPECT_GT(done.usage.cost.total, 0.0);
}

TEST(ChatStream, DataThatDoesNotParseIsLoggedWithItsTextAndSkipped) {
  // Installed before the parser runs, and limited to one log target at debug level, so the count
  // of one line below is exact.
  testing::LogCapture logs("zelto_agent::providers::openai_compat=debug");
  auto parser = new_chat_parser(nullptr);
  // A blank line ends each event, so the broken JSON is one complete event and [DONE] is the next.
  // The stream must go on past the first and still finish normally.
  const auto events = testing::replay_through_parser({"data: {not json\n\ndata: [DONE]\n\n"}, *parser);
  EXPECT_EQ(events, (std::vector<std::string>{"Start", "Done Stop input=0 output=0 total=0 cost=0.0"}));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].find("DEBUG unparsed sse chunk data={not json"), std::string::npos) << logs.lines()[0];
}

}  // namespace
}  // namespace zelto::agent
