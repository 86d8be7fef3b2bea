// The streamable-HTTP transport against a scripted server on 127.0.0.1:
// the headers of every request, JSON and event-stream answers, the
// server's own stream, the session's end, and the errors its answers
// become.
#include "runner/src/plugins/mcp/http_transport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/json/parse.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/plugins/mcp/connection_judgement.hpp"
#include "runner/src/plugins/mcp/mcp_client.hpp"
#include "runner/tests/support/eventually.hpp"
#include "runner/tests/support/local_server_process.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"

namespace zelto::mcp {
namespace {

using testing::shared_runtime;

using testing::eventually;

// Reads the JSON-RPC method out of a logged request, whose body is kept as text. Gives "" when the
// body does not parse or has no string method, so callers can compare without further checks.
std::string method_of(const json::Value& request) {
  auto parsed = json::parse(request.find("body")->as_string());
  if (!parsed) return {};
  const json::Value* method = parsed->find("method");
  return method && method->is_string() ? method->as_string() : std::string();
}

// Opens a transport and runs the MCP handshake over it. The parameters are taken by value because
// a coroutine keeps its own copies of those; a reference to a caller's temporary could dangle once
// the coroutine is suspended.
Task<McpResult<std::shared_ptr<McpClient>>> connect(std::string url, std::shared_ptr<AccessTokens> tokens = nullptr,
                                                    std::vector<http::HeaderLine> headers = {},
                                                    NotificationHandler handler = {},
                                                    std::optional<std::chrono::milliseconds> post_limit = {}) {
  HttpTransportSettings settings{std::move(url), std::move(headers), std::move(tokens), post_limit,
                                 std::chrono::seconds(1)};
  auto client = http::HttpClient::create();
  auto transport = co_await http_transport(std::move(client), std::move(settings));
  ClientInfo info{"Zelto", "0.1.9"};
  co_return co_await McpClient::connect(std::move(transport), std::move(info), std::move(handler));
}

TEST(HttpTransport, SendsTheProtocolHeadersTheCredentialAndTheConfiguredHeadersLast) {
  testing::TempFolder folder;
  testing::ScriptedHttpServer server(folder.path(), json::Value(json::Object{{"get", json::Value("stream")}}));
  ASSERT_NE(server.port(), 0);
  {
    // The client lives only inside this block. Its destruction at the closing brace ends the
    // session, and that is what sends the DELETE awaited below.
    auto client = shared_runtime().block_on(connect(server.url("/mcp"), fixed_access_token("tok"), {{"X-Extra", "1"}}));
    ASSERT_TRUE(client.ok()) << client.error().text();
    auto echoed = shared_runtime().block_on((*client)->call_tool("echo", json::Value(json::Object{{"m", json::Value("hi")}})));
    ASSERT_TRUE(echoed.ok()) << echoed.error().text();
    EXPECT_EQ(testing::first_text(*echoed), R"(echo:{"m": "hi"})");
    // The server's stream is opened in the background, so the test waits for its GET before it
    // lets the client go; otherwise the session could end first.
    ASSERT_TRUE(eventually([&] { return !server.requests("GET", "/mcp").empty(); }));
  }
  ASSERT_TRUE(eventually([&] { return !server.requests("DELETE", "/mcp").empty(); }));

  const std::vector<json::Value> posts = server.requests("POST", "/mcp");
  // At least three are expected: initialize, the initialized notification and the tool call.
  ASSERT_GE(posts.size(), 3u);
  for (const json::Value& post : posts) {
    const std::string method = method_of(post);
    EXPECT_EQ(testing::logged_header(post, "accept"), "application/json, text/event-stream") << method;
    EXPECT_EQ(testing::logged_header(post, "content-type"), "application/json") << method;
    EXPECT_EQ(testing::logged_header(post, "authorization"), "Bearer tok") << method;
    // The session id and the agreed protocol version come from the answer to initialize, so that
    // one request cannot carry them yet and every later one must.
    const bool first = method == "initialize";
    EXPECT_EQ(testing::logged_header(post, "mcp-session-id"), first ? "" : "session-1") << method;
    EXPECT_EQ(testing::logged_header(post, "mcp-protocol-version"), first ? "" : "2025-06-18") << method;
    // Collects the header names in the order they were sent. content-length is left out so that
    // its place does not affect which header counts as last.
    std::vector<std::string> order;
    for (const json::Value& name : post.find("order")->as_array())
      if (name.as_string() != "content-length") order.push_back(name.as_string());
    EXPECT_EQ(order.back(), "x-extra") << method << ": the configured headers go last";
  }
  // The stream's GET and the closing DELETE are not built from a JSON-RPC message, so the
  // credential, session id and configured header are checked on them separately.
  for (const char* method : {"GET", "DELETE"}) {
    const json::Value request = server.requests(method, "/mcp").front();
    EXPECT_EQ(testing::logged_header(request, "authorization"), "Bearer tok") << method;
    EXPECT_EQ(testing::logged_header(request, "mcp-session-id"), "session-1") << method;
    EXPECT_EQ(testing::logged_header(request, "x-extra"), "1") << method;
  }
  // A POST may be answered with JSON or with an event stream, but this GET can only be answered
  // with a stream, so it accepts nothing else.
  EXPECT_EQ(testing::logged_header(server.requests("GET", "/mcp").front(), "accept"), "text/event-stream");
}

TEST(HttpTransport, EventStreamAnswersAndManyRequestsInFlight) {
  testing::TempFolder folder;
  // Each call takes 0.3 s at the server. One after another, 100 calls would need 30 s, the whole
  // of the wait below, so they have to be in flight together.
  testing::ScriptedHttpServer server(folder.path(),
                                     json::Value(json::Object{{"sse", json::Value(true)}, {"tool_delay", json::Value(0.3)}}));
  // Shared with the handler: the client's reader may still be handing a
  // message over while the test returns.
  auto notes = std::make_shared<std::atomic<int>>(0);
  NotificationHandler handler = [notes](const std::string& method, const json::Value&) {
    if (method == "notifications/message") ++*notes;
  };
  auto client = shared_runtime().block_on(connect(server.url("/mcp"), nullptr, {}, handler));
  ASSERT_TRUE(client.ok()) << client.error().text();
  std::shared_ptr<McpClient> shared = *client;
  constexpr int kCalls = 100;
  // Sized in advance and never grown, so the address of each element stays valid and every task
  // writes to a slot of its own.
  std::vector<std::string> answers(kCalls);
  std::atomic<int> done{0};
  for (int i = 0; i < kCalls; ++i) {
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine's frame, whereas captures would live in the lambda object, which is gone once
    // this statement ends.
    spawn_detached(shared_runtime().executor(), [](std::shared_ptr<McpClient> c, int n, std::string* out,
                                            std::atomic<int>* finished) -> Task<void> {
      std::string name = "slow";
      json::Value arguments(json::Object{{"n", json::Value(n)}});
      auto answer = co_await c->call_tool(std::move(name), std::move(arguments));
      *out = answer ? testing::first_text(*answer) : answer.error().text();
      // Raised after the answer is written. When the test reads the full count from this atomic,
      // all the answers are visible to it as well.
      ++*finished;
    }(shared, i, &answers[i], &done));
  }
  ASSERT_TRUE(eventually([&] { return done.load() == kCalls; }, std::chrono::seconds(30)));
  // Each answer must match its own call: call 7 expects slow:{"n": 7}, so answers handed to the
  // wrong caller would show up here.
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i], R"(slow:{"n": )" + std::to_string(i) + "}") << i;
  // The server sends a message ahead of each answer in the same stream, so 100 calls bring at
  // least 100 notifications.
  EXPECT_GE(notes->load(), kCalls) << "the messages before each answer reach the handler";
}

TEST(HttpTransport, TheServersStreamDeliversAndReopensWhereItLeftOff) {
  testing::TempFolder folder;
  testing::ScriptedHttpServer server(folder.path(), json::Value(json::Object{{"get", json::Value("stream")}}));
  // Shared with the handler: the reopened stream may deliver again while
  // the test returns.
  auto changed = std::make_shared<std::atomic<int>>(0);
  NotificationHandler handler = [changed](const std::string& method, const json::Value&) {
    if (method == "notifications/tools/list_changed") ++*changed;
  };
  auto client = shared_runtime().block_on(connect(server.url("/mcp"), nullptr, {}, handler));
  ASSERT_TRUE(client.ok()) << client.error().text();
  // The first stream delivers one change notification and then ends.
  ASSERT_TRUE(eventually([&] { return changed->load() == 1; }));
  ASSERT_TRUE(eventually([&] { return server.requests("GET", "/mcp").size() >= 2; }));
  const std::vector<json::Value> gets = server.requests("GET", "/mcp");
  // A first GET has no event to continue from, so the header is missing. The second names e1, the
  // last event received, so that the server can go on from there.
  EXPECT_EQ(testing::logged_header(gets[0], "last-event-id"), "");
  EXPECT_EQ(testing::logged_header(gets[1], "last-event-id"), "e1");
}

// A server or proxy that ends idle streams: the stream is reopened each
// time, so a notification after ten idle ends still arrives, with the last
// event id the stream had.
TEST(HttpTransport, TheServersStreamOutlivesManyIdleEnds) {
  testing::TempFolder folder;
  // The late notification comes with the twelfth GET. The first GET delivers one, the next ten end
  // idle, and the twelfth brings the second.
  testing::ScriptedHttpServer server(folder.path(), json::Value(json::Object{{"get", json::Value("stream")},
                                                                             {"late_notice", json::Value(12)}}));
  auto changed = std::make_shared<std::atomic<int>>(0);
  NotificationHandler handler = [changed](const std::string& method, const json::Value&) {
    if (method == "notifications/tools/list_changed") ++*changed;
  };
  auto client = shared_runtime().block_on(connect(server.url("/mcp"), nullptr, {}, handler));
  ASSERT_TRUE(client.ok()) << client.error().text();
  // Two in total: the one from the first stream and the late one. The longer limit leaves room for
  // the reopens in between.
  ASSERT_TRUE(eventually([&] { return changed->load() == 2; }, std::chrono::seconds(30)))
      << "GETs: " << server.requests("GET", "/mcp").size();
  const std::vector<json::Value> gets = server.requests("GET", "/mcp");
  ASSERT_GE(gets.size(), 12u);
  // Index 11 is the twelfth GET. It still names e1, so the ten streams that ended without an event
  // did not erase the id.
  EXPECT_EQ(testing::logged_header(gets[11], "last-event-id"), "e1");
}

// A server that offers no stream is asked once and then left alone, and ordinary requests go on
// working without it.
TEST(HttpTransport, AServerWithoutAStreamGetsOneGet) {
  testing::TempFolder folder;
  testing::ScriptedHttpServer server(folder.path(), json::Value(json::Object{}));
  auto client = shared_runtime().block_on(connect(server.url("/mcp")));
  ASSERT_TRUE(client.ok()) << client.error().text();
  ASSERT_TRUE(eventually([&] { return server.requests("GET", "/mcp").size() == 1; }));
  // A full round trip after the first GET gives a mistaken second one time to appear before the
  // count is checked again.
  auto listed = shared_runtime().block_on((*client)->list_tools());
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  EXPECT_EQ(server.requests("GET", "/mcp").size(), 1u);
  for (const json::Value& post : server.requests("POST", "/mcp")) {
    if (method_of(post) == "notifications/initialized") continue;
    // A method can be read only if the body parsed and has a string method, which a batch of
    // messages in an array would not have.
    EXPECT_NE(method_of(post), "") << "every message is one POST of one JSON object";
  }
}

TEST(HttpTransport, AnEndedSessionClosesTheConnection) {
  testing::TempFolder folder;
  // The scripted server ends the session soon after the handshake, so the tool listing below meets
  // a session that no longer exists.
  testing::ScriptedHttpServer server(folder.path(), json::Value(json::Object{{"expire_session", json::Value(2)}}));
  auto client = shared_runtime().block_on(connect(server.url("/mcp")));
  ASSERT_TRUE(client.ok()) << client.error().text();
  auto listed = shared_runtime().block_on((*client)->list_tools());
  ASSERT_FALSE(listed.ok());
  // An ended session is reported as closed and not as a transport error, so a caller can tell that
  // this client is finished and a new connection is needed.
  EXPECT_EQ(listed.error().kind, McpErrorKind::closed) << listed.error().text();
  // The client stops in the background, possibly a little after the failed call returns, so its
  // state is waited for.
  EXPECT_TRUE(eventually([&] { return !(*client)->is_running(); }));
}

TEST(HttpTransport, ALongToolCallIsNotCutByTheTransport) {
  testing::TempFolder folder;
  // The tool takes 3 s, longer than the one-second setting that connect() passes to the transport,
  // which therefore must not limit a call. No post limit is set here either.
  testing::ScriptedHttpServer server(folder.path(), json::Value(json::Object{{"tool_delay", json::Value(3)}}));
  auto client = shared_runtime().block_on(connect(server.url("/mcp")));
  ASSERT_TRUE(client.ok()) << client.error().text();
  auto slow = shared_runtime().block_on((*client)->call_tool("slow", json::Value(json::Object{})));
  EXPECT_TRUE(slow.ok()) << slow.error().text();
}

TEST(HttpTransport, ATimedOutRequestIsCancelledAtTheServer) {
  testing::TempFolder folder;
  testing::ScriptedHttpServer server(folder.path(), json::Value(json::Object{{"tool_delay", json::Value(5)}}));
  auto client = shared_runtime().block_on(connect(server.url("/mcp")));
  ASSERT_TRUE(client.ok()) << client.error().text();
  // The limit of 200 ms runs out long before the server's 5 s delay, so the call ends by the limit
  // and not by an answer.
  RequestLimit limit{std::chrono::milliseconds(200)};
  auto slow = shared_runtime().block_on((*client)->call_tool("slow", json::Value(json::Object{}), limit));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind, McpErrorKind::timed_out);
  bool cancelled = false;
  // Looked up without waiting: the cancellation must already have reached the server by the time
  // the timed-out call returns.
  for (const json::Value& post : server.requests("POST", "/mcp")) cancelled |= method_of(post) == "notifications/cancelled";
  EXPECT_TRUE(cancelled);
  // Only the one request was given up; the same client and session must still serve the next.
  auto listed = shared_runtime().block_on((*client)->list_tools());
  EXPECT_TRUE(listed.ok()) << "the connection goes on";
}

// A call whose event stream ends after a priming event, without the
// answer: picked up with GET and Last-Event-ID after the server's retry,
// failed with a clear text when it cannot be, never left to its time limit.
TEST(HttpTransport, AStreamThatEndsBeforeItsAnswerIsPickedUpOrFails) {
  struct Case {
    std::string mode;
    std::string answer;  // the call's text, or the start of its error
    std::size_t resumes;  // GETs that carried Last-Event-ID
  };
  // "resumable" gets its answer with the first GET. "silent" never does, and the call gives up
  // after five. In "no_id" there is no event id to continue from, so no GET can pick the stream
  // up.
  const std::vector<Case> cases = {
      {"resumable", R"(echo:{"m": 1})", 1},
      {"silent", "the MCP server's event stream ended before its answer, and 5 tries", 5},
      {"no_id", "the MCP server's event stream ended before its answer", 0},
  };
  for (const Case& c : cases) {
    testing::TempFolder folder;
    testing::ScriptedHttpServer server(folder.path(), json::Value(json::Object{{"call_stream", json::Value(c.mode)}}));
    auto client = shared_runtime().block_on(connect(server.url("/mcp")));
    ASSERT_TRUE(client.ok()) << c.mode << ": " << client.error().text();
    // Far longer than the recovery should need. If the call ran into it, the error would be a
    // timeout and not the expected text.
    RequestLimit limit{std::chrono::seconds(20)};
    auto called = shared_runtime().block_on((*client)->call_tool("echo", json::Value(json::Object{{"m", json::Value(1)}}), limit));
    const std::string text = called ? testing::first_text(*called) : called.error().text();
    // The text for "no_id" is also the beginning of the one for "silent", so this comparison alone
    // cannot tell them apart; the count of resumes below does.
    EXPECT_TRUE(text.starts_with(c.answer)) << c.mode << ": " << text;
    std::size_t resumes = 0;
    for (const json::Value& get : server.requests("GET", "/mcp")) {
      const std::string last = testing::logged_header(get, "last-event-id");
      // The client also opens the server's general stream with a GET. That one has no event id
      // here and is not a resume.
      if (last.empty()) continue;
      EXPECT_EQ(last, "p1") << c.mode;
      EXPECT_EQ(testing::logged_header(get, "mcp-session-id"), "session-1") << c.mode;
      ++resumes;
    }
    EXPECT_EQ(resumes, c.resumes) << c.mode;
  }
}

// Finds a local port that refuses connections. Binding to port 0 lets the system choose a free
// one, the number is printed for the helper to read, and the socket is closed without ever
// listening.
std::uint16_t closed_port() {
  testing::LocalServerProcess probe(testing::python3_program(),
                                    {"-c", "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); "
                                           "print(s.getsockname()[1], flush=True); s.close()"});
  return probe.port();
}

TEST(HttpTransport, AnswersBecomeErrorsOfTheirKind) {
  struct Case {
    std::string name;
    json::Value config;
    bool refused_port = false;
    std::optional<std::chrono::milliseconds> post_limit;
    TransportCauseKind kind;
    std::string text;  // "" when it is the HTTP client's own
    // Three states: nullopt when the error is not about authorization, an empty string when the
    // server refused without a challenge, and otherwise the challenge itself.
    std::optional<std::string> challenge;
    // True for a refused port, a timeout and 503, which may pass with time; false for 401, 403 and
    // 404, where the same request would be refused again.
    bool retryable;
  };
  const std::string resource = R"(Bearer resource_metadata="http://127.0.0.1/.well-known/oauth-protected-resource")";
  const std::string scope = R"(Bearer error="insufficient_scope", scope="a b")";
  std::vector<Case> cases;
  cases.push_back({"refused port", json::Value(json::Object{}), true, {}, TransportCauseKind::connect_failure, "", {}, true});
  // The server holds its answer for 3 s while the POST may take 300 ms, so the transport's own
  // limit ends it.
  cases.push_back({"stall", json::Value(json::Object{{"stall_initialize", json::Value(3)}}), false,
                   std::chrono::milliseconds(300), TransportCauseKind::time_out, "", {}, true});
  cases.push_back({"503", json::Value(json::Object{{"initialize", json::Value(json::Array{json::Value(503)})}}), false, {},
                   TransportCauseKind::http_status, "503 Service Unavailable", {}, true});
  // Of the two challenges sent, the Bearer one is reported and "Basic x" is ignored. The text is
  // the status line, a colon and that challenge.
  cases.push_back({"401 with a challenge",
                   json::Value(json::Object{{"initialize", json::Value(json::Array{json::Value(401)})},
                                            {"www_authenticate", json::Value(json::Array{json::Value(resource),
                                                                                         json::Value("Basic x")})}}),
                   false, {}, TransportCauseKind::auth_required, "401 Unauthorized: " + resource, resource, false});
  // A 403 that names insufficient_scope gets a kind of its own, yet its challenge is passed on
  // just like that of a 401.
  cases.push_back({"403 insufficient scope",
                   json::Value(json::Object{{"initialize", json::Value(json::Array{json::Value(403)})},
                                            {"www_authenticate", json::Value(json::Array{json::Value(scope)})}}),
                   false, {}, TransportCauseKind::insufficient_scope, "403 Forbidden: " + scope, scope, false});
  // The explicit empty string matters: {} would mean nullopt, and so claim that the error is not
  // about authorization.
  cases.push_back({"401 without a challenge",
                   json::Value(json::Object{{"initialize", json::Value(json::Array{json::Value(401)})}}), false, {},
                   TransportCauseKind::auth_required, "401 Unauthorized", std::string(), false});
  cases.push_back({"404", json::Value(json::Object{{"initialize", json::Value(json::Array{json::Value(404)})}}), false, {},
                   TransportCauseKind::http_status, "404 Not Found", {}, false});
  for (const Case& c : cases) {
    testing::TempFolder folder;
    testing::ScriptedHttpServer server(folder.path(), c.config);
    const std::string url =
        c.refused_port ? "http://127.0.0.1:" + std::to_string(closed_port()) + "/mcp" : server.url("/mcp");
    auto client = shared_runtime().block_on(connect(url, nullptr, {}, {}, c.post_limit));
    ASSERT_FALSE(client.ok()) << c.name;
    const McpError& error = client.error();
    // ASSERT here and on the causes below, because front() on an empty list would be undefined
    // behaviour.
    ASSERT_EQ(error.kind, McpErrorKind::transport) << c.name << ": " << error.text();
    ASSERT_FALSE(error.causes.empty()) << c.name;
    EXPECT_EQ(error.causes.front().kind, c.kind) << c.name << ": " << error.text();
    // For a refused port and a timeout the wording comes from the HTTP client, so only the kind is
    // checked there.
    if (!c.text.empty()) {
      EXPECT_EQ(error.text(), c.text) << c.name;
    }
    EXPECT_EQ(is_auth_required_error(error), c.challenge) << c.name;
    EXPECT_EQ(is_retryable_connect_error(error), c.retryable) << c.name;
  }
}

}  // namespace
}  // namespace zelto::mcp
