/*
 * Runs an Anthropic-compatible provider over real HTTP against a local fake server, then checks
 * the events a caller sees, the requests that arrived and the log lines written. A test scripts
 * the server's replies, which go out one per request in order, and reads the stream to its end as
 * short texts. The cases follow a request from sending and retrying, through acceptance, to the
 * event stream and the ways it can break off. Transport errors before acceptance read "Request
 * failed", and those in an accepted body "Stream failed".
 */
#include "agent/src/providers/provider_request.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/providers/anthropic/anthropic_provider.hpp"
#include "agent/tests/support/event_text.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/log_capture.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeProviderServer;
using testing::FakeReply;

// The word "busy" comes back in the final error and in the retry log lines, so both are matched
// against this one body.
const std::string kBusy = R"({"error":{"type":"overloaded_error","message":"busy"}})";

// The blank line at the end is what closes an event for the reader. The data must hold no line
// feed, since a second line would need its own data field.
std::string sse(std::string_view type, std::string data) { return "event: " + std::string(type) + "\ndata: " + data + "\n\n"; }

// The text goes into the JSON as it stands, so callers pass text without quotes, backslashes or
// control characters.
std::string text_delta(std::string_view text) {
  return sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
                                        std::string(text) + "\"}}");
}

// Gives the events Start and TextStart 0, and the input count of 3 that Done reports at the end.
const std::string kOpening = sse("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":3}}})") +
                             sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
// Gives TextEnd 0 and Done. Its output count of 2 and the 3 from the opening make the total=5 that
// tests expect.
const std::string kClosing = sse("content_block_stop", R"({"type":"content_block_stop","index":0})") +
                             sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})") +
                             sse("message_stop", R"({"type":"message_stop"})");

FakeReply text_reply(std::string text) { return FakeReply::event_stream({kOpening, text_delta(text), kClosing}); }

// The client's time limits have to run on real time: a test loop's clock jumps ahead while it
// waits for the server, which would end a request early.
AnthropicProvider provider_for(const FakeProviderServer& server, http::HttpClientOptions client = {}) {
  auto provider = new_anthropic_compatible_provider("anthropic", server.url(), "sk-test", "m");
  provider.set_http_client(testing::real_time_http_client(client));
  return provider;
}

class CountingHooks : public RequestHooks {
 public:
  void on_payload(json::Value& body) override {
    ++payloads;
    body["temperature"] = json::Value(0);
  }
  void on_response(std::uint16_t status, const http::ResponseHeaders& headers) override {
    // The server sends the header as X-Req and it is looked up in lower case. Without it the entry
    // is the status and a space, such as "200 ".
    responses.push_back(std::to_string(status) + " " + std::string(headers.count("x-req") ? headers.find("x-req")->second : ""));
  }
  int payloads = 0;
  std::vector<std::string> responses;
};

std::vector<std::string> texts_of(testing::TestLoop& loop, const AnthropicProvider& provider, StreamRequest request,
                                  CancellationToken token = {}) {
  return testing::event_texts(loop.run(testing::collect_events(provider, std::move(request), token)));
}

// Two 503 answers use up the two default retries and the third request is accepted. The events are
// those of a plain reply; the refusals show up in the log instead.
TEST(ProviderRequest, RetriesRejectedAnswersThenStreamsTheAcceptedOne) {
  testing::LogCapture logs("zelto_agent::retry=debug");
  FakeReply accepted = text_reply("ok");
  accepted.headers.push_back({"X-Req", "r-3"});
  FakeProviderServer server({FakeReply::with_body(503, kBusy, {{"X-Req", "r-1"}}), FakeReply::with_body(503, kBusy), accepted});
  const auto provider = provider_for(server);
  auto hooks = std::make_shared<CountingHooks>();
  StreamRequest request = testing::user_request("hi");
  request.options.hooks = hooks;
  testing::TestLoop loop;
  EXPECT_EQ(texts_of(loop, provider, std::move(request)),
            (std::vector<std::string>{"Start", "TextStart 0", "TextDelta 0 \"ok\"", "TextEnd 0",
                                      "Done Stop input=3 output=2 total=5 cost=0.0"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].body.find("\"temperature\":0"), std::string::npos);
  // Equal bytes, together with the payload count of 1, show that the body is built once and sent
  // again as it is.
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[2].body, requests[0].body);
  EXPECT_EQ(hooks->payloads, 1);
  // The first refusal carried X-Req too, so a hook called for rejected answers would add "503 r-1"
  // here.
  EXPECT_EQ(hooks->responses, std::vector<std::string>{"200 r-3"});
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(lines[i].starts_with("DEBUG retrying provider request delay="));
    // The count leaves out the retry about to be made: 1 before the second request, 0 before the
    // third.
    EXPECT_NE(lines[i].find(i == 0 ? " retries_left=1 " : " retries_left=0 "), std::string::npos);
    EXPECT_NE(lines[i].find(" error=503 Service Unavailable: busy"), std::string::npos);
  }
}

TEST(ProviderRequest, FailuresBeforeAcceptanceGiveOneError) {
  struct Case {
    const char* name;
    std::vector<FakeReply> script;
    std::string error;
    std::size_t requests;
  };
  // The 503 case spends both retries, so three requests reach the server and the last answer
  // becomes the error. A 400, a 401 and a 302 end after one request, and the redirect is not
  // followed. With retry-after at 120 s against a cap of 60 s, waiting is given up at once and the
  // server's own message follows the reason.
  const Case cases[] = {
      {"503 three times", {FakeReply::with_body(503, kBusy), FakeReply::with_body(503, kBusy), FakeReply::with_body(503, kBusy)},
       "Error \"503 Service Unavailable: busy\"", 3},
      {"400 is not retried", {FakeReply::with_body(400, R"({"error":{"message":"bad"}})")}, "Error \"400 Bad Request: bad\"", 1},
      {"a plain body is its own message", {FakeReply::with_body(401, "  no key  \n")}, "Error \"401 Unauthorized: no key\"", 1},
      {"retry-after above the cap fails at once",
       {FakeReply::with_body(503, kBusy, {{"retry-after", "120"}})},
       "Error \"503 Service Unavailable: Server requested 120s retry delay (max: 60s). busy\"", 1},
      {"a redirect is a rejected answer", {FakeReply::with_body(302, "", {{"Location", "/x"}})}, "Error \"302 Found: \"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProviderServer server(c.script);
    testing::TestLoop loop;
    // One event is the whole reply: no Start goes out before an answer is accepted.
    EXPECT_EQ(texts_of(loop, provider_for(server), testing::user_request("hi")), std::vector<std::string>{c.error});
    EXPECT_EQ(server.request_count(), c.requests);
  }
}

// A server that echoes what it was sent must not make the key show in the
// error the user reads or in any log line, whatever the key looks like.
TEST(ProviderRequest, AnEchoedKeyShowsInNoErrorAndNoLogLine) {
  const std::string key = "zk-plain-provider-key-4242";  // a shape no pattern knows
  const std::string echo = R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})";
  // These values are not the provider's key, so matching the known key can't hide them; the name
  // in front of each gives them away. The name stays readable and the mark gives the length, 12
  // and 13 characters.
  const std::string named = R"({"error":{"message":"bad request {\"api_key\": \"abc123def456\"} DB_PASSWORD=hunter2secret"}})";
  const std::string stream_error =
      sse("error", R"({"type":"error","error":{"type":"authentication_error","message":"key )" + key + R"( revoked"}})");
  struct Case {
    const char* name;
    std::vector<FakeReply> script;
    std::string error;
  } const cases[] = {
      {"retried, then refused",
       {FakeReply::with_body(503, echo), FakeReply::with_body(401, echo)},
       "Error \"401 Unauthorized: Incorrect API key provided: «redacted 26 chars»\""},
      {"named values in the body",
       {FakeReply::with_body(400, named)},
       "Error \"400 Bad Request: bad request {\\\"api_key\\\": \\\"«redacted 12 chars»\\\"} DB_PASSWORD=«redacted 13 "
       "chars»\""},
      {"an error event in the stream", {FakeReply::event_stream({kOpening, stream_error})}, "key «redacted 26 chars» revoked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes in the lines of every target and level, so the 503 echo that the first case retries is
    // looked for in the log as well.
    testing::LogCapture logs("trace");
    FakeProviderServer server(c.script);
    auto provider = new_anthropic_compatible_provider("anthropic", server.url(), key, "m");
    provider.set_http_client(testing::real_time_http_client({}));
    testing::TestLoop loop;
    const auto texts = texts_of(loop, provider, testing::user_request("hi"));
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.back().find(c.error), std::string::npos) << texts.back();
    std::vector<std::string> seen = logs.lines();
    seen.insert(seen.end(), texts.begin(), texts.end());
    for (const std::string& line : seen) {
      for (const std::string_view secret : {std::string_view(key), std::string_view("abc123def456"), std::string_view("hunter2secret")})
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST(ProviderRequest, AClosedPortFailsAfterTheRetries) {
  testing::LogCapture logs("zelto_agent::retry=debug");
  // Filled from a server that is destroyed at the end of the next statement, which leaves a port
  // nobody listens on.
  std::string url;
  { url = FakeProviderServer().url(); }
  auto provider = new_anthropic_compatible_provider("anthropic", url, "k", "m");
  testing::TestLoop loop;
  const auto texts = texts_of(loop, provider, testing::user_request("hi"));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].starts_with("Error \"Request failed: Failed to connect to 127.0.0.1 port")) << texts[0];
  // Two log lines mean three attempts: a refused connection is retried like a 503.
  EXPECT_EQ(logs.lines().size(), 2u);
}

TEST(ProviderRequest, AnAbortBeforeTheStreamSendsNothing) {
  FakeProviderServer server({text_reply("never")});
  CancellationToken token;
  token.cancel();
  testing::TestLoop loop;
  EXPECT_EQ(texts_of(loop, provider_for(server), testing::user_request("hi"), token),
            std::vector<std::string>{"Error \"Request aborted\" aborted"});
  EXPECT_EQ(server.request_count(), 0u);
}

// Reads the reply and cancels `token` once `after` events came.
Task<std::vector<std::string>> read_then_abort(const AnthropicProvider& provider, CancellationToken token, std::size_t after) {
  // The stream gets a copy of the token, and cancelling this function's own copy reaches it
  // because copies share their state.
  auto stream = co_await provider.stream(testing::user_request("hi"), token);
  std::vector<AssistantEvent> events;
  while (auto event = co_await stream.next()) {
    events.push_back(std::move(*event));
    // Reading goes on after the cancel, so the closing error event is collected too. A reply with
    // fewer events than this is never cancelled.
    if (events.size() == after) token.cancel();
  }
  co_return testing::event_texts(events);
}

// Waits on the system's steady clock, not on the loop's test clock, so the server gets real time
// to act.
Task<void> real_sleep(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST(ProviderRequest, AnAbortWhileTheServerStallsClosesTheConnection) {
  FakeReply stalls = FakeReply::event_stream({kOpening, text_delta("Hel")});
  stalls.ending = FakeReply::Ending::stall;
  FakeProviderServer server({stalls});
  testing::TestLoop loop;
  // Three events bring the reader to "Hel", and the abort has to end the wait for a fourth. The
  // provider is a temporary that lives until loop.run returns, which the coroutine needs because
  // it holds just a reference.
  EXPECT_EQ(loop.run(read_then_abort(provider_for(server), CancellationToken(), 3)),
            (std::vector<std::string>{"Start", "TextStart 0", "TextDelta 0 \"Hel\"", "Error \"Request aborted\" aborted"}));
  EXPECT_TRUE(server.wait_for_closed_by_client(1));
}

TEST(ProviderRequest, BodyFailuresAfterAcceptance) {
  FakeReply closes = FakeReply::event_stream({kOpening, text_delta("Hel")});
  closes.ending = FakeReply::Ending::close;
  FakeReply stalls = FakeReply::event_stream({kOpening, text_delta("Hel")});
  stalls.ending = FakeReply::Ending::stall;
  FakeProviderServer server({closes, stalls});
  auto provider = provider_for(server);
  testing::TestLoop loop;
  const auto closed = texts_of(loop, provider, testing::user_request("hi"));
  ASSERT_EQ(closed.size(), 4u);
  // The events before the cut are still delivered. The error after them is matched by its start,
  // as the rest of its text comes from the transport.
  EXPECT_EQ(std::vector<std::string>(closed.begin(), closed.begin() + 3),
            (std::vector<std::string>{"Start", "TextStart 0", "TextDelta 0 \"Hel\""}));
  EXPECT_TRUE(closed[3].starts_with("Error \"Stream failed: ")) << closed[3];

  // Long enough for the head and the first pieces on a busy machine.
  StreamRequest timed = testing::user_request("hi");
  timed.options.timeout = 300ms;
  EXPECT_EQ(texts_of(loop, provider, std::move(timed)),
            (std::vector<std::string>{"Start", "TextStart 0", "TextDelta 0 \"Hel\"",
                                      "Error \"Stream failed: Operation timed out after 300 milliseconds\""}));
}

TEST(ProviderRequest, AnEventPastSixteenMebibytesEndsTheReply) {
  // The data by itself is as long as the limit, and the event line and field name come on top, so
  // the event is past it.
  const std::string huge = "event: content_block_delta\ndata: " + std::string(sse::SseReader::kMaxEventBytes, 'x');
  // The blank line and the closing events follow the huge event. Were the reader to go on past it,
  // TextEnd and Done would show up in the result.
  FakeReply reply = FakeReply::event_stream({kOpening, text_delta("Hel"), huge, "\n\n", kClosing});
  FakeProviderServer server({reply});
  auto provider = provider_for(server);
  testing::TestLoop loop;
  EXPECT_EQ(texts_of(loop, provider, testing::user_request("hi")),
            (std::vector<std::string>{"Start", "TextStart 0", "TextDelta 0 \"Hel\"",
                                      "Error \"" + std::string(kEventTooLargeText) + "\""}));
}

TEST(ProviderRequest, TheTimeOutBeforeAcceptanceIsATransportFailure) {
  FakeReply silent;
  // No status line is sent, so the answer can't be accepted and the time-out reads "Request
  // failed" where a stalled body reads "Stream failed".
  silent.stall_before_head = true;
  FakeProviderServer server({silent});
  auto provider = provider_for(server);
  provider.set_retry({0, 60000});
  StreamRequest request = testing::user_request("hi");
  request.options.timeout = 100ms;
  testing::TestLoop loop;
  EXPECT_EQ(texts_of(loop, provider, std::move(request)),
            std::vector<std::string>{"Error \"Request failed: Operation timed out after 100 milliseconds\""});
}

TEST(ProviderRequest, AnErrorBodyThatStallsEndsAtItsLimit) {
  FakeReply stalls = FakeReply::with_body(400, R"({"error":{"message":"never seen"})");
  // A chunked body announces no length; it ends with a last chunk, which a stalled server doesn't
  // send. The client has to stop by its own limit.
  stalls.chunked = true;
  // Cut-off JSON holds no message, so the error is left with the status and an empty text.
  stalls.body[0].bytes = R"({"error":)";
  stalls.ending = FakeReply::Ending::stall;
  FakeProviderServer server({stalls, stalls});
  testing::TestLoop loop;
  EXPECT_EQ(texts_of(loop, provider_for(server, {.rejected_body_limit = 50ms}), testing::user_request("hi")),
            std::vector<std::string>{"Error \"400 Bad Request: \""});
  EXPECT_TRUE(server.wait_for_closed_by_client(1));

  // With the usual limit, the user's abort ends the wait.
  CancellationToken token;
  auto abort_soon = [&]() -> Task<std::vector<std::string>> {
    auto stream = co_await provider_for(server).stream(testing::user_request("hi"), token);
    while (server.request_count() < 2) co_await real_sleep(5ms);
    // The request has been counted by now; the extra pause lets the client get the 400 and start
    // waiting for the rest of its body.
    co_await real_sleep(20ms);
    token.cancel();
    std::vector<AssistantEvent> events;
    while (auto event = co_await stream.next()) events.push_back(std::move(*event));
    co_return testing::event_texts(events);
  };
  EXPECT_EQ(loop.run(abort_soon()), std::vector<std::string>{"Error \"Request aborted\" aborted"});
  EXPECT_TRUE(server.wait_for_closed_by_client(2));
}

TEST(ProviderRequest, AConsumerThatDropsTheStreamBreaksNothing) {
  std::vector<FakeReply::Piece> pieces = {{kOpening}};
  // Five pieces 10 ms apart keep about 50 ms of the body still to come when the reader drops the
  // stream.
  for (int i = 0; i < 5; ++i) pieces.push_back({text_delta("piece"), 10ms});
  pieces.push_back({kClosing});
  FakeReply slow = FakeReply::event_stream({});
  slow.body = pieces;
  FakeProviderServer server({slow, text_reply("again")});
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.bytes.size();
  // The provider outlives the checks: its client would otherwise close the
  // idle connection once the body is drained, which the server cannot tell
  // from a cut.
  const auto provider = provider_for(server);
  // Real time: the rest of a dropped body is read under a time limit, which a
  // test loop's clock would pass at once whenever it waits for the server.
  Runtime runtime({.worker_threads = 1});
  // One event is read and the stream is destroyed as the coroutine ends, well before the body
  // does.
  runtime.block_on([&]() -> Task<void> {
    auto stream = co_await provider.stream(testing::user_request("hi"), CancellationToken());
    (void)co_await stream.next();
  }());
  // A cut would fail the server's next write, and the reply never complete.
  ASSERT_TRUE(server.wait_for_replies_completed(1));
  // A cut after the body's end would reach the server before it answers the
  // next request.
  const auto again = runtime.block_on(testing::collect_events(provider, testing::user_request("again"), CancellationToken()));
  EXPECT_EQ(testing::event_texts(again), (std::vector<std::string>{"Start", "TextStart 0", "TextDelta 0 \"again\"",
                                                                   "TextEnd 0", "Done Stop input=3 output=2 total=5 cost=0.0"}));
  // The server counts its last write once that write has returned, which can
  // be after the client has read it.
  ASSERT_TRUE(server.wait_for_replies_completed(2));
  // The sum covers both replies in full. Cutting the first one short would leave it smaller.
  EXPECT_EQ(server.body_bytes_written(), total + text_delta("again").size() + kOpening.size() + kClosing.size());
  // The body was read to its end: the connection was never cut.
  EXPECT_EQ(server.closed_by_client(), 0u);
}

TEST(ProviderRequest, AReaderThatWaitsHoldsTheServerBackAndLosesNothing) {
  // Ten thousand deltas with 2000 bytes of padding come to over 20 MB, far more than the client
  // may hold, so the server's writes must come to a stop.
  constexpr int kEvents = 10000;
  std::vector<std::string> pieces = {kOpening};
  const std::string padding(2000, 'p');
  // The number in front makes each text different, so a lost, doubled or swapped event shows.
  for (int i = 0; i < kEvents; ++i) pieces.push_back(text_delta(std::to_string(i) + padding));
  pieces.push_back(kClosing);
  FakeProviderServer server({FakeReply::event_stream(pieces)});
  auto provider = provider_for(server);
  testing::TestLoop loop;
  std::size_t written_while_waiting = 0;
  auto wait_then_read = [&]() -> Task<std::vector<std::string>> {
    auto stream = co_await provider.stream(testing::user_request("hi"), CancellationToken());
    // Take nothing until the server can write no more (or wrote it all).
    std::size_t written = 0;
    // Counts the reads in a row that found no progress. Five of them, 20 ms apart, mean about 100
    // ms without a new byte. With byte counts 10, 40, 40 the value goes 0, 0, 1, and a further
    // write sets it back to 0.
    for (int quiet = 0; quiet < 5;) {
      co_await real_sleep(20ms);
      const std::size_t now = server.body_bytes_written();
      quiet = now == written ? quiet + 1 : 0;
      written = now;
    }
    written_while_waiting = written;
    std::vector<std::string> deltas;
    while (auto event = co_await stream.next())
      if (const auto* delta = std::get_if<assistant_event::TextDelta>(&*event)) deltas.push_back(delta->delta.str());
    co_return deltas;
  };
  const auto deltas = loop.run(wait_then_read());
  ASSERT_EQ(deltas.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(deltas[i], std::to_string(i) + padding) << i;
  // The client may hold 1 MiB at its peak, even though the reader took nothing while over 20 MB
  // was on offer.
  EXPECT_LE(provider.http_client()->peak_held_bytes(), 1024u * 1024);
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  // The server was held back, not read out into memory.
  EXPECT_LT(written_while_waiting, total);
}

}  // namespace
}  // namespace zelto::agent
