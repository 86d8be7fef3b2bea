/*
 * Checks how a Responses event stream becomes assistant events, from whole recorded bodies down to
 * single events and the usage and summary helpers. At the event level a ResponsesStreamState
 * carries what is open and what the terminal event reported from one call to the next, while
 * events are appended to a shared vector. finish_responses_stream must come last, because it turns
 * that state into the closing Done. A failed step ends the run with an Error instead and never
 * reaches the finish. Two more tests cover what the parser logs when a body does or does not
 * complete.
 */
#include "agent/src/providers/responses/responses_stream.hpp"

#include <gtest/gtest.h>

#include "agent/src/providers/responses/responses_provider.hpp"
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
std::shared_ptr<const models::RawModel> sol() { return models::find_catalog_model("opencode", "gpt-6.1-sol"); }

TEST(ResponsesStream, EveryRecordedStreamGivesItsEventsHoweverItIsCut) {
  const auto fixtures = testing::load_sse_fixtures("responses");
  // Without a lower bound, a loader that found no fixtures would let the loops below pass without
  // checking anything.
  ASSERT_GE(fixtures.size(), 15u);
  for (const auto& fixture : fixtures) {
    for (const auto& split : testing::fixture_splits(fixture.body)) {
      SCOPED_TRACE(fixture.name + ", " + split.name);
      // A parser keeps state between chunks, so each split gets a new one. The expected events are
      // the same for every split, which shows that chunk borders inside a line or an event do not
      // matter.
      auto parser = new_responses_parser("opencode", sol());
      EXPECT_EQ(testing::replay_through_parser(split.chunks, *parser), fixture.events);
    }
  }
}

TEST(ResponsesStream, EveryRecordedStreamGivesItsEventsThroughTheFakeServer) {
  for (const auto& fixture : testing::load_sse_fixtures("responses")) {
    SCOPED_TRACE(fixture.name);
    testing::FakeProviderServer server({testing::FakeReply::event_stream(testing::pieces_of(fixture.body, 50))});
    // Provider and model must be the pair that sol() looks up, because the fixtures' expected
    // events include the cost at that model's prices.
    auto provider = new_responses_provider("opencode", server.url(), "key", "gpt-6.1-sol");
    provider.set_http_client(testing::real_time_http_client());
    testing::TestLoop loop;
    const auto events = loop.run(testing::collect_events(provider, testing::user_request("hi")));
    EXPECT_EQ(testing::event_texts(events), fixture.events);
  }
}

// Each event as (type, data); the parser's answers as the request loop
// would act on them.
std::vector<std::string> run_responses_events(const std::vector<std::pair<std::string, std::string>>& events) {
  ResponsesStreamState state;
  std::vector<AssistantEvent> out;
  for (const auto& [type, data] : events) {
    // The state must be the same object for all events: a later delta or done is matched against
    // items that earlier events opened.
    const ParseStep step = parse_responses_event(state, type, testing::json_value(data), out);
    if (step.kind == ParseStep::Kind::fail) {
      // The error is added after the events already produced, so partial output is kept. Returning
      // here skips the finish, which would otherwise add a Done after the Error.
      out.push_back(assistant_event::Error{StreamErrorReason::Error, SharedText(step.error)});
      return testing::event_texts(out);
    }
    // Events after a terminal one are not parsed at all, which is why the table's response.done
    // case shows no TextStart for the item that follows it.
    if (step.kind == ParseStep::Kind::stop) break;
  }
  // Also reached when the events run out without a terminal one; the result is then Done Stop with
  // zero usage. With no model there are no prices, so the cost stays 0.0.
  finish_responses_stream(state, "custom", nullptr, out);
  return testing::event_texts(out);
}

// Rows that leave an item open show that finishing does not close it: no TextEnd comes before the
// Done. Block indexes count only items that open a block, so in the row with three added items the
// function call gets 0, the file search gets none and the message gets 1.
TEST(ResponsesStream, EventTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> expected;
  };
  // The tail of each Done whose events reported no usage.
  const std::string zero = " input=0 output=0 total=0 cost=0.0";
  // A delta without an item id goes to the open item, and one that matches nothing is dropped once
  // the message is done. Arguments on a finished call are not emitted again if they were streamed,
  // and are ignored if they are not text. Server tool events carry the item id instead of a block
  // index, and the end event is summarized from the done item's own action: the x search starts
  // with "q" but ends with an empty query. A failure message that is not text becomes "Response
  // failed".
  const Case cases[] = {
      {"a delta without an item id goes to the open message",
       {{"response.output_item.added", R"({"item":{"id":"m1","type":"message"}})"},
        {"response.output_text.delta", R"({"delta":"a"})"}},
       {"TextStart 0", "TextDelta 0 \"a\"", "Done Stop" + zero}},
      {"a delta that is not text is dropped",
       {{"response.output_item.added", R"({"item":{"id":"m1","type":"message"}})"},
        {"response.output_text.delta", R"({"item_id":"m1","delta":3})"}},
       {"TextStart 0", "Done Stop" + zero}},
      {"a message done clears the open text: a later stray delta is dropped",
       {{"response.output_item.added", R"({"item":{"id":"m1","type":"message"}})"},
        {"response.output_item.done", R"({"item":{"id":"m1","type":"message"}})"},
        {"response.output_text.delta", R"({"item_id":"zz","delta":"late"})"}},
       {"TextStart 0", "TextEnd 0", "Done Stop" + zero}},
      {"reasoning text deltas of both kinds",
       {{"response.output_item.added", R"({"item":{"id":"r1","type":"reasoning"}})"},
        {"response.reasoning_text.delta", R"({"item_id":"r1","delta":"a"})"},
        {"response.reasoning_summary_text.delta", R"({"delta":"b"})"},
        {"response.output_item.done", R"({"item":{"id":"r1","type":"reasoning"}})"}},
       {"ThinkingStart 0", "ThinkingDelta 0 \"a\"", "ThinkingDelta 0 \"b\"", "ThinkingEnd 0", "Done Stop" + zero}},
      {"an added item without an id or of another type",
       {{"response.output_item.added", R"({"item":{"type":"function_call"}})"},
        {"response.output_item.added", R"({"item":{"id":"x","type":"file_search_call"}})"},
        {"response.output_item.added", R"({"item":{"id":"m","type":"message"}})"}},
       {"ToolCallStart 0 \"\" \"\"", "TextStart 1", "Done Stop" + zero}},
      {"a call whose arguments were streamed gets no second copy",
       {{"response.output_item.added", R"({"item":{"id":"f","type":"function_call","call_id":"c","name":"n"}})"},
        {"response.function_call_arguments.delta", R"({"item_id":"f","delta":"{}"})"},
        {"response.output_item.done", R"({"item":{"id":"f","type":"function_call","arguments":"{}"}})"}},
       {"ToolCallStart 0 \"c\" \"n\"", "ToolCallDelta 0 \"{}\"", "ToolCallEnd 0", "Done Stop" + zero}},
      {"a call done without arguments text",
       {{"response.output_item.added", R"({"item":{"id":"f","type":"function_call","call_id":"c","name":"n"}})"},
        {"response.output_item.done", R"({"item":{"id":"f","type":"function_call","arguments":{}}})"}},
       {"ToolCallStart 0 \"c\" \"n\"", "ToolCallEnd 0", "Done Stop" + zero}},
      {"an x search", {{"response.output_item.added", R"({"item":{"id":"x1","type":"x_search_call","action":{"query":"q"}}})"},
                       {"response.output_item.done", R"({"item":{"id":"x1","type":"x_search_call","action":{}}})"}},
       {"ServerToolStart \"x1\" \"web_search\" \"q\"", "ServerToolEnd \"x1\" \"web_search\" \"\" \"Searched X\"",
        "Done Stop" + zero}},
      {"a search done twice ends once",
       {{"response.output_item.added", R"({"item":{"id":"w","type":"web_search_call"}})"},
        {"response.output_item.done", R"({"item":{"id":"w","type":"web_search_call"}})"},
        {"response.output_item.done", R"({"item":{"id":"w","type":"web_search_call"}})"}},
       {"ServerToolStart \"w\" \"web_search\" \"\"", "ServerToolEnd \"w\" \"web_search\" \"\" \"Searched the web\"",
        "Done Stop" + zero}},
      {"response.done is terminal", {{"response.done", R"({"response":{"usage":{"input_tokens":4,"output_tokens":1,"total_tokens":5}}})"},
                                     {"response.output_item.added", R"({"item":{"id":"m","type":"message"}})"}},
       {"Done Stop input=4 output=1 total=5 cost=0.0"}},
      {"a terminal event without a response", {{"response.completed", "{}"}}, {"Done Stop" + zero}},
      {"an incomplete response without usage", {{"response.incomplete", "{}"}}, {"Done Length" + zero}},
      {"a failure whose message is not text", {{"response.failed", R"({"response":{"error":{"message":1}}})"}},
       {"Error \"Response failed\""}},
      {"an error's own message wins over the nested one",
       {{"error", R"({"message":"outer","error":{"message":"inner"}})"}}, {"Error \"outer\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_responses_events(c.events), c.expected);
  }
}

TEST(ResponsesStream, UsageReports) {
  struct Case {
    const char* name;
    std::string response;
    Usage expected;
  };
  // Cached tokens are counted apart from the input: 100 reported with 30 cached gives 70 input and
  // 30 cached. When the total is missing, it is 70 + 20 + 30 = 120, the same as a reported one.
  // With 10 input and 30 cached the difference would be negative, so input is 0 and cached stays
  // 30. Reasoning tokens stay unset unless reported, and are not taken off the output: 9 remains 9
  // with 4 of them reasoning.
  const Case cases[] = {
      {"cached tokens leave the input",
       R"({"usage":{"input_tokens":100,"input_tokens_details":{"cached_tokens":30},"output_tokens":20,"total_tokens":120}})",
       {70, 20, 30, 0, 120, std::nullopt, {}}},
      {"cached above the input floors it at 0",
       R"({"usage":{"input_tokens":10,"input_tokens_details":{"cached_tokens":30},"total_tokens":30}})",
       {0, 0, 30, 0, 30, std::nullopt, {}}},
      {"reasoning tokens when reported",
       R"({"usage":{"output_tokens":9,"output_tokens_details":{"reasoning_tokens":4},"total_tokens":9}})",
       {0, 9, 0, 0, 9, 4, {}}},
      {"a missing total is the sum of the counts",
       R"({"usage":{"input_tokens":100,"input_tokens_details":{"cached_tokens":30},"output_tokens":20}})",
       {70, 20, 30, 0, 120, std::nullopt, {}}},
      {"counts that are not non-negative integers read as 0",
       R"({"usage":{"input_tokens":-4,"output_tokens":1.5,"total_tokens":"9"}})", {0, 0, 0, 0, 0, std::nullopt, {}}},
      {"no usage at all", R"({"status":"completed"})", {0, 0, 0, 0, 0, std::nullopt, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_responses_usage(testing::json_value(c.response)), c.expected);
  }
}

TEST(ResponsesStream, TheTerminalUsageIsPricedWithTheCatalogModel) {
  ResponsesStreamState state;
  std::vector<AssistantEvent> out;
  // The event is named response.completed but its status is "incomplete", and the status decides:
  // the stop reason below is Length.
  const auto step = parse_responses_event(
      state, "response.completed",
      testing::json_value(R"({"response":{"status":"incomplete","usage":{"input_tokens":100,"input_tokens_details":{"cached_tokens":30},"output_tokens":20,"total_tokens":120}}})"),
      out);
  EXPECT_EQ(step.kind, ParseStep::Kind::stop);
  // Held in a local because the finish gets only the raw pointer; the shared pointer keeps the
  // model alive for the cost computation below as well.
  const auto model = sol();
  finish_responses_stream(state, "opencode", model.get(), out);
  // Exactly one event shows that the parse step adds nothing itself; the terminal usage waits in
  // the state until the finish.
  ASSERT_EQ(out.size(), 1u);
  const auto& done = std::get<assistant_event::Done>(out[0]);
  EXPECT_EQ(done.reason, StopReason::Length);
  Usage expected{70, 20, 30, 0, 120, std::nullopt, {}};
  // Priced from the split counts, 70 input, 20 output and 30 cached, not from the 100 input tokens
  // that were reported.
  expected.cost = models::compute_cost(*model, expected);
  // Guards the comparison that follows: if the catalog had no prices, both costs would be zero and
  // would match even if the finish never priced anything.
  EXPECT_GT(expected.cost.total, 0.0);
  EXPECT_EQ(done.usage, expected);
}

TEST(ResponsesStream, ABodyWithoutATerminalEventIsLoggedWithTheProviderId) {
  testing::LogCapture logs("zelto_agent::providers::responses=debug");
  auto parser = new_responses_parser("my-proxy", nullptr);
  // Neither "[DONE]" nor "{oops" is JSON, so both are skipped and the body ends without a terminal
  // event. The caller still gets a normal Done Stop; only the log tells that the end was missing.
  const auto events = testing::replay_through_parser({"data: [DONE]\n\ndata: {oops\n\n"}, *parser);
  EXPECT_EQ(events, (std::vector<std::string>{"Start", "Done Stop input=0 output=0 total=0 cost=0.0"}));
  // Must be an ASSERT, since lines()[0] is read right after it.
  ASSERT_EQ(logs.lines().size(), 1u) << "data that is not JSON is skipped without a log";
  EXPECT_NE(logs.lines()[0].find("DEBUG my-proxy stream ended without response.completed"), std::string::npos)
      << logs.lines()[0];
}

TEST(ResponsesStream, ACompletedBodyLogsNothing) {
  testing::LogCapture logs("zelto_agent::providers::responses=debug");
  auto parser = new_responses_parser("custom", nullptr);
  // The terminal event has no "response" field, yet it still counts as completing the body.
  testing::replay_through_parser({"data: {\"type\":\"response.completed\"}\n\n"}, *parser);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(ResponsesStream, ServerToolSummaries) {
  struct Case {
    const char* name;
    std::string type;
    std::string action;
    ServerToolSummary expected;
  };
  // The expected values are the tool name, the query or target, and the text to show. open_page
  // and find count as web_fetch only when they have a url; otherwise they fall through to the
  // search form with whatever query there is. Text is trimmed before use: " p " with url "u" gives
  // "p in u", and " cats " gives "cats". A null action reads like one without fields.
  const Case cases[] = {
      {"x search without a query", "x_search_call", "{}", {"web_search", "", "Searched X"}},
      {"x search with a query", "x_search_call", R"({"query":"q"})", {"web_search", "q", "Searched X for \u201Cq\u201D"}},
      {"web search with a padded query", "web_search_call", R"({"type":"search","query":" cats "})",
       {"web_search", "cats", "Searched the web for \u201C" "cats\u201D"}},
      {"no query", "web_search_call", R"({"type":"search"})", {"web_search", "", "Searched the web"}},
      {"an action that is not an object", "web_search_call", "null", {"web_search", "", "Searched the web"}},
      {"open_page", "web_search_call", R"({"type":"open_page","url":" https://u.example/a "})",
       {"web_fetch", "https://u.example/a", "Read https://u.example/a"}},
      {"open_page without a url falls through", "web_search_call", R"({"type":"open_page","query":"q"})",
       {"web_search", "q", "Searched the web for \u201Cq\u201D"}},
      {"find with pattern and url", "web_search_call", R"({"type":"find","pattern":" p ","url":"u"})",
       {"web_fetch", "p in u", "Searched u"}},
      {"find without a pattern", "web_search_call", R"({"type":"find","url":"u"})", {"web_fetch", "u", "Searched u"}},
      {"find without a url falls through to the query", "web_search_call", R"({"type":"find","pattern":"p","query":"q"})",
       {"web_search", "q", "Searched the web for \u201Cq\u201D"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summarize_server_tool(c.type, testing::json_value(c.action)), c.expected);
  }
}

}  // namespace
}  // namespace zelto::agent
