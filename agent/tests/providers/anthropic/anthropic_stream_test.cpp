/*
 * Checks how Anthropic's server-sent events become assistant events. Recorded streams are replayed
 * twice, once straight through the parser with different cuts and once over HTTP from a fake
 * server, against the same expected texts. Hand-written events go through parse_anthropic_events,
 * which keeps open blocks and counts in an AnthropicStreamState, and then through
 * finish_anthropic_stream, which closes what is open and adds the final Done or Error. The other
 * tests cover token counts, cost, server tool texts, deltas read without a value tree, and data
 * that does not parse.
 */
#include "agent/src/providers/anthropic/anthropic_stream.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "agent/src/model_json/json_repair.hpp"
#include "agent/src/providers/anthropic/anthropic_provider.hpp"
#include "agent/tests/support/event_text.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/log_capture.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "agent/tests/support/sse_fixtures.hpp"
#include "base/tests/support/test_loop.hpp"
#include "models/src/active_catalog.hpp"

namespace zelto::agent {
namespace {

std::shared_ptr<const models::RawModel> opus() { return models::find_catalog_model("anthropic", "claude-opus-5"); }

TEST(AnthropicStream, EveryRecordedStreamGivesItsEventsHoweverItIsCut) {
  const auto fixtures = testing::load_sse_fixtures("anthropic");
  // Without this lower bound, a failed or empty load would let the loop pass without testing
  // anything.
  ASSERT_GE(fixtures.size(), 16u);
  for (const auto& fixture : fixtures) {
    for (const auto& split : testing::fixture_splits(fixture.body)) {
      SCOPED_TRACE(fixture.name + ", " + split.name);
      // The parser carries the state of one stream, so each split needs its own. The expected
      // events stay the same, because where the bytes are cut must not matter.
      auto parser = new_anthropic_parser(opus());
      EXPECT_EQ(testing::replay_through_parser(split.chunks, *parser), fixture.events);
    }
  }
}

TEST(AnthropicStream, EveryRecordedStreamGivesItsEventsThroughTheFakeServer) {
  for (const auto& fixture : testing::load_sse_fixtures("anthropic")) {
    SCOPED_TRACE(fixture.name);
    testing::FakeProviderServer server({testing::FakeReply::event_stream(testing::pieces_of(fixture.body, 50))});
    // Uses the same provider id and model as opus(), so the costs in the Done texts agree with
    // those of the direct replay.
    auto provider = new_anthropic_compatible_provider("anthropic", server.url(), "key", "claude-opus-5");
    provider.set_http_client(testing::real_time_http_client());
    testing::TestLoop loop;
    const auto events = loop.run(testing::collect_events(provider, testing::user_request("hi")));
    EXPECT_EQ(testing::event_texts(events), fixture.events);
  }
}

// Meant for literals known to be valid JSON, since the result is dereferenced without a check.
json::Value parsed(std::string_view text) { return *json::parse(text); }

// Plays the part of the stream reader for hand-written events given as type and data. One state
// runs through the whole list, because later events refer to blocks opened earlier. A list that
// runs out without a message_stop is finished as well, which is how the rows for a stream that
// ended too early get their error. Without a model the cost is 0.0.
std::vector<std::string> run_events(const std::vector<std::pair<std::string, std::string>>& events,
                                    const models::RawModel* model = nullptr) {
  AnthropicStreamState state = new_anthropic_stream_state();
  std::vector<AssistantEvent> out;
  for (const auto& [type, data] : events) {
    const ParseStep step = parse_anthropic_events(state, type, parsed(data), out);
    // A failing step becomes the last event and skips the finish, so open blocks get no end and no
    // second closing event follows.
    if (step.kind == ParseStep::Kind::fail) {
      out.push_back(assistant_event::Error{StreamErrorReason::Error, SharedText(step.error)});
      return testing::event_texts(out);
    }
    // Events after the stop are not read, but the stream is still finished below.
    if (step.kind == ParseStep::Kind::stop) break;
  }
  // Closes the open blocks first and then adds Done or Error, so it has to run after the last
  // event.
  finish_anthropic_stream(state, model, out);
  return testing::event_texts(out);
}

TEST(AnthropicStream, StopReasonsAndBlocks) {
  const std::string stop = "{}";
  // The index in the data and the one in the expected texts are different things. Output indexes
  // are given out in the order blocks open: data indexes 5, 2 and 1 become 0, 1 and 2. At the end
  // the blocks close by data index, so the thinking block (1, shown as 2) ends before the tool
  // call (5, shown as 0).
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> expected;
  };
  // A delta's own type picks the event, so a text_delta sent to a thinking block still gives
  // TextDelta. A block started again under the same data index gets a new output index, and the
  // old one never gets an end. A server tool block is given twice: at its start with empty input,
  // and at its stop with the input gathered from the deltas, followed by ServerToolStart. The
  // first result ends the tool; a second one gives only its block.
  const Case cases[] = {
      {"pause_turn and stop_sequence are Stop",
       {{"message_delta", R"({"delta":{"stop_reason":"pause_turn"}})"}, {"message_stop", stop}},
       {"Done Stop input=0 output=0 total=0 cost=0.0"}},
      {"a refusal explains itself",
       {{"message_delta", R"({"delta":{"stop_reason":"refusal","stop_details":{"explanation":"Not this."}}})"},
        {"message_stop", stop}},
       {"Error \"Not this.\""}},
      {"an empty explanation gives the fixed text",
       {{"message_delta", R"({"delta":{"stop_reason":"refusal","stop_details":{"explanation":""}}})"},
        {"message_stop", stop}},
       {"Error \"The model refused to complete the request\""}},
      {"sensitive", {{"message_delta", R"({"delta":{"stop_reason":"sensitive"}})"}, {"message_stop", stop}},
       {"Error \"Provider stopped with: sensitive\""}},
      {"an unknown stop reason", {{"message_delta", R"({"delta":{"stop_reason":"odd"}})"}, {"message_stop", stop}},
       {"Error \"Unhandled stop reason: odd\""}},
      {"an error event without a message", {{"error", R"({"error":"x"})"}}, {"Error \"Provider error\""}},
      {"a text block that starts with text",
       {{"content_block_start", R"({"index":0,"content_block":{"type":"text","text":"Hi"}})"}},
       {"TextStart 0", "TextDelta 0 \"Hi\"", "TextEnd 0", "Error \"Anthropic stream ended before message_stop\""}},
      {"empty text and thinking pieces are forwarded, an empty signature is not",
       {{"content_block_start", R"({"index":0,"content_block":{"type":"thinking","thinking":"t","signature":"s"}})"},
        {"content_block_delta", R"({"index":0,"delta":{"type":"thinking_delta","thinking":""}})"},
        {"content_block_delta", R"({"index":0,"delta":{"type":"signature_delta","signature":""}})"},
        {"content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":""}})"},
        {"content_block_delta", R"({"index":0,"delta":{"type":"unknown_delta"}})"}},
       {"ThinkingStart 0", "ThinkingDelta 0 \"t\"", "ThinkingSignature 0 \"s\"", "ThinkingDelta 0 \"\"",
        "TextDelta 0 \"\"", "ThinkingEnd 0", "Error \"Anthropic stream ended before message_stop\""}},
      {"a block restarted under its key is replaced without an end",
       {{"content_block_start", R"({"index":0,"content_block":{"type":"text"}})"},
        {"content_block_start", R"({"index":0,"content_block":{"type":"tool_use","id":"t1","name":"n"}})"},
        {"content_block_stop", R"({"index":0})"}},
       {"TextStart 0", "ToolCallStart 1 \"t1\" \"n\"", "ToolCallEnd 1",
        "Error \"Anthropic stream ended before message_stop\""}},
      {"a block index that is not an unsigned integer counts as 0",
       {{"content_block_start", R"({"index":-3,"content_block":{"type":"text"}})"},
        {"content_block_stop", R"({"index":0})"}},
       {"TextStart 0", "TextEnd 0", "Error \"Anthropic stream ended before message_stop\""}},
      {"open blocks close in index order at the end, raw and server blocks silently",
       {{"content_block_start", R"({"index":5,"content_block":{"type":"tool_use","id":"a","name":"b"}})"},
        {"content_block_start", R"({"index":2,"content_block":{"type":"redacted_thinking","data":"x"}})"},
        {"content_block_start", R"({"index":1,"content_block":{"type":"thinking"}})"},
        {"message_delta", R"({"delta":{"stop_reason":"end_turn"}})"},
        {"message_stop", stop}},
       {"ToolCallStart 0 \"a\" \"b\"", "ServerBlock 1 {\"data\":\"x\",\"type\":\"redacted_thinking\"}", "ThinkingStart 2",
        "ThinkingEnd 2", "ToolCallEnd 0", "Done Stop input=0 output=0 total=0 cost=0.0"}},
      {"a second result for a handled server tool gives no end",
       {{"content_block_start", R"({"index":0,"content_block":{"type":"server_tool_use","id":"s","name":"code_run"}})"},
        {"content_block_delta", R"({"index":0,"delta":{"type":"input_json_delta","partial_json":"{\"code\":1}"}})"},
        {"content_block_stop", R"({"index":0})"},
        {"content_block_start", R"({"index":1,"content_block":{"type":"code_tool_result","tool_use_id":"s"}})"},
        {"content_block_stop", R"({"index":1})"},
        {"content_block_start", R"({"index":2,"content_block":{"type":"code_tool_result","tool_use_id":"s"}})"},
        {"content_block_stop", R"({"index":2})"}},
       {"ServerBlock 0 {\"id\":\"s\",\"input\":{},\"name\":\"code_run\",\"type\":\"server_tool_use\"}",
        "ServerBlock 0 {\"id\":\"s\",\"input\":{\"code\":1},\"name\":\"code_run\",\"type\":\"server_tool_use\"}",
        "ServerToolStart \"s\" \"code_run\" \"{\\\"code\\\":1}\"",
        "ServerBlock 1 {\"tool_use_id\":\"s\",\"type\":\"code_tool_result\"}",
        "ServerToolEnd \"s\" \"code_run\" \"{\\\"code\\\":1}\" \"Ran code_run\"",
        "ServerBlock 2 {\"tool_use_id\":\"s\",\"type\":\"code_tool_result\"}",
        "Error \"Anthropic stream ended before message_stop\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_events(c.events), c.expected);
  }
}

TEST(AnthropicStream, UsageTakesOnlyPresentUnsignedCounts) {
  Usage usage;
  // 10 + 1 + 100 + 7 = 118: the total includes both cache counts.
  update_usage(usage, parsed(R"({"input_tokens":10,"output_tokens":1,"cache_read_input_tokens":100,"cache_creation_input_tokens":7})"));
  EXPECT_EQ(usage.total_tokens, 118u);
  // A new count replaces the old one and is not added to it, so output goes from 1 to 20. The
  // values -1 and 2.5 are not unsigned integers and leave their fields alone, which gives 10 + 20
  // + 100 + 7 = 137.
  update_usage(usage, parsed(R"({"output_tokens":20,"input_tokens":-1,"cache_read_input_tokens":2.5})"));
  EXPECT_EQ(usage.input, 10u);
  EXPECT_EQ(usage.output, 20u);
  EXPECT_EQ(usage.cache_read, 100u);
  EXPECT_EQ(usage.cache_write, 7u);
  EXPECT_EQ(usage.total_tokens, 137u);
  // Stays empty until a count is reported, so not reported can be told apart from zero.
  EXPECT_FALSE(usage.reasoning_tokens);
  // The thinking tokens are kept separately and do not raise the total, which is still 137 below.
  update_usage(usage, parsed(R"({"output_tokens_details":{"thinking_tokens":5}})"));
  EXPECT_EQ(usage.reasoning_tokens, 5u);
  // A null value has no counts to take, so it changes nothing.
  update_usage(usage, json::Value());
  EXPECT_EQ(usage.total_tokens, 137u);
}

TEST(AnthropicStream, TheCostComesFromTheCatalogModelAtTheEnd) {
  // Held in a local variable because run_events takes a plain pointer, which must stay valid until
  // the stream is finished.
  const auto model = opus();
  ASSERT_TRUE(model);
  // The output count of 1 from the start is replaced by the later 1000000, so the total is 2000000
  // and not 2000001.
  const std::vector<std::pair<std::string, std::string>> events = {
      {"message_start", R"({"message":{"usage":{"input_tokens":1000000,"output_tokens":1}}})"},
      {"message_delta", R"({"delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":1000000}})"},
      {"message_stop", "{}"}};
  // With a million tokens each way, 30.0 is the sum of the model's input and output prices per
  // million.
  EXPECT_EQ(run_events(events, model.get()), std::vector<std::string>{"Done Stop input=1000000 output=1000000 total=2000000 cost=30.0"});
  // The same events without a model keep their counts but have no price.
  EXPECT_EQ(run_events(events), std::vector<std::string>{"Done Stop input=1000000 output=1000000 total=2000000 cost=0.0"});
}

TEST(AnthropicStream, ServerToolTexts) {
  // The detail is the short text for the tool's input: the trimmed query or URL for the web tools,
  // and the compact input for other tools, or nothing when that input is empty. An error code is
  // found both in a content object and in an element of a content array after others, and its
  // underscores become spaces in the summary.
  struct Case {
    std::string name, input, block, detail, summary;
  };
  const Case cases[] = {
      {"web_search", R"({"query":"  cats  "})", R"({"content":[]})", "cats", "Searched the web for \u201Ccats\u201D"},
      {"web_search", "{}", R"({"content":[{"type":"x"},{"error_code":"too_many_requests"}]})", "",
       "Web search failed: too many requests"},
      {"web_fetch", R"({"url":" https://a.b/c "})", R"({"content":{"error_code":"url_not_accessible"}})", "https://a.b/c",
       "Could not read https://a.b/c: url not accessible"},
      {"bash", "{}", "{}", "", "Ran bash"},
      {"bash", R"({"cmd":"ls"})", R"({"content":{"error_code":"exec_failed"}})", R"({"cmd":"ls"})", "bash failed: exec failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.input);
    const std::string detail = describe_server_tool_use(c.name, parsed(c.input));
    EXPECT_EQ(detail, c.detail);
    // The detail from the line above is passed on, because the summary quotes it: the searched
    // words, or the address that could not be read.
    EXPECT_EQ(describe_server_tool_result(c.name, detail, parsed(c.block)), c.summary);
  }
}

// What an event gives when read as a whole value tree: the parser reads
// text and thinking deltas without one and must give exactly this.
std::vector<std::string> read_as_value_tree(AnthropicStreamState& state, const sse::SseEvent& event) {
  std::vector<AssistantEvent> out;
  // Repairs the text before giving up, so a raw tab inside a string still yields its delta. Data
  // beyond repair gives no events.
  auto data = parse_json_repaired(event.data);
  if (!data.ok()) return {};
  std::string_view type;
  // A string type in the data wins over the event's name. A type of another kind, such as 7,
  // counts as missing and the name is used; with neither, the event gives nothing.
  if (const json::Value* own = data->find("type"); own && own->is_string()) {
    type = own->as_string();
  } else if (event.event) {
    type = *event.event;
  } else {
    return {};
  }
  (void)parse_anthropic_events(state, type, *data, out);
  return testing::event_texts(out);
}

TEST(AnthropicStream, DeltasReadWithoutAValueTreeGiveWhatTheTreeGives) {
  // Opened in the order 0, 1, 2, so here the output indexes equal the data indexes. Each case then
  // finds a text, a thinking and a tool block open.
  const char* opened[] = {
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})",
      R"({"type":"content_block_start","index":1,"content_block":{"type":"thinking"}})",
      R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t","name":"n"}})",
  };
  struct Case {
    const char* name;
    sse::SseEvent event;
    std::vector<std::string> expected;
  };
  // In the row with repeated keys, message_stop gives way to content_block_delta, index 2 to 0 and
  // text a to b, which leaves TextDelta 0 with b. A reader that stops at the first match would get
  // this wrong. A bad index falls back to 0, so the thinking delta with index -1 is reported for
  // block 0 although that is a text block. An index with no open block, such as 9, gives nothing.
  const Case cases[] = {
      {"a text delta", {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})", std::nullopt},
       {"TextDelta 0 \"Hi\""}},
      {"escapes are decoded",
       {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\n\u00e9\"b"}})", std::nullopt},
       {"TextDelta 0 \"a\\n\u00e9\\\"b\""}},
      {"a thinking delta",
       {R"({"index":1,"delta":{"text":"no","type":"thinking_delta","thinking":"hm"},"type":"content_block_delta"})",
        std::nullopt},
       {"ThinkingDelta 1 \"hm\""}},
      {"of repeated keys the last counts",
       {R"({"type":"message_stop","type":"content_block_delta","index":2,"index":0,)"
        R"("delta":{"type":"text_delta","text":"a","text":"b"}})", std::nullopt},
       {"TextDelta 0 \"b\""}},
      {"without a type the event's name counts",
       {R"({"index":0,"delta":{"type":"text_delta","text":"x"}})", "content_block_delta"}, {"TextDelta 0 \"x\""}},
      {"a type that is not a string leaves the event's name",
       {R"({"type":7,"index":0,"delta":{"type":"text_delta","text":"x"}})", "content_block_delta"},
       {"TextDelta 0 \"x\""}},
      {"the type over the event's name",
       {R"({"type":"content_block_stop","index":0,"delta":{"type":"text_delta","text":"x"}})", "content_block_delta"},
       {"TextEnd 0"}},
      {"no type and no name", {R"({"index":0,"delta":{"type":"text_delta","text":"x"}})", std::nullopt}, {}},
      {"an index that is not an unsigned integer counts as 0",
       {R"({"type":"content_block_delta","index":1.0,"delta":{"type":"text_delta","text":"x"}})", std::nullopt},
       {"TextDelta 0 \"x\""}},
      {"a negative index counts as 0",
       {R"({"type":"content_block_delta","index":-1,"delta":{"type":"thinking_delta","thinking":"x"}})", std::nullopt},
       {"ThinkingDelta 0 \"x\""}},
      {"a missing index counts as 0",
       {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})", std::nullopt},
       {"TextDelta 0 \"x\""}},
      {"a block not open", {R"({"type":"content_block_delta","index":9,"delta":{"type":"text_delta","text":"x"}})", std::nullopt},
       {}},
      {"a text that is not a string",
       {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":["x"]}})", std::nullopt}, {}},
      {"a text delta without its text",
       {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","thinking":"x"}})", std::nullopt}, {}},
      {"a delta that is not an object", {R"({"type":"content_block_delta","index":0,"delta":"text_delta"})", std::nullopt},
       {}},
      {"a tool's input", {R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{"}})",
                          std::nullopt},
       {"ToolCallDelta 2 \"{\""}},
      {"a text delta to a tool's block",
       {R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"x"}})", std::nullopt},
       {"TextDelta 2 \"x\""}},
      {"a raw control character is repaired",
       {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"a\tb\"}}",
        std::nullopt},
       {"TextDelta 0 \"a\\tb\""}},
      {"a root that is not an object", {R"(["content_block_delta"])", "content_block_delta"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser has its own state, and the one below belongs to the value tree reading. Both get
    // the same opening events, so neither reading can affect the other.
    auto parser = new_anthropic_parser(nullptr);
    AnthropicStreamState state = new_anthropic_stream_state();
    std::vector<AssistantEvent> out;
    for (const char* start : opened) {
      ASSERT_EQ(parser->on_event(sse::SseEvent{start, std::nullopt}, out).kind, ParseStep::Kind::proceed);
      (void)read_as_value_tree(state, sse::SseEvent{start, std::nullopt});
    }
    // Drops the start events, so that only what the case's own event gives is compared.
    out.clear();
    (void)parser->on_event(c.event, out);
    EXPECT_EQ(testing::event_texts(out), c.expected);
    // Both readings are checked against the written expectation and not just against each other,
    // so a mistake they share is still noticed.
    EXPECT_EQ(read_as_value_tree(state, c.event), c.expected);
  }
}

TEST(AnthropicStream, DataThatDoesNotParseIsLoggedAndSkipped) {
  // Created before the parser runs so that it catches the message; the filter lets debug lines of
  // this module through.
  testing::LogCapture logs("zelto_agent::providers::anthropic=debug");
  auto parser = new_anthropic_parser(nullptr);
  std::vector<AssistantEvent> out;
  const ParseStep step = parser->on_event(sse::SseEvent{"{oops", "content_block_delta"}, out);
  // A broken event does not end the stream: the parser asks for the next one and adds nothing to
  // the output.
  EXPECT_EQ(step.kind, ParseStep::Kind::proceed);
  EXPECT_TRUE(out.empty());
  // Exactly one line is expected, and the assertion protects the reads of the first line below.
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].find("unparsed sse chunk"), std::string::npos) << logs.lines()[0];
  // The log line carries the raw data, so the text that failed can be found there.
  EXPECT_NE(logs.lines()[0].find("data={oops"), std::string::npos) << logs.lines()[0];
}

}  // namespace
}  // namespace zelto::agent
