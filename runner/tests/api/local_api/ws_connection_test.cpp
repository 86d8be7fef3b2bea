/*
 * Drives a real WebSocket server over loopback TCP with test clients and checks what goes over the
 * wire. Each test gets an app, a method registry and a server that share state: requests go from a
 * client through the registry and come back as replies, while events broadcast on the app reach
 * clients that are connected. The tests cover the form of replies and errors, requests that run
 * side by side, slow or vanished clients, who may connect, and the limits on time, size and number
 * of requests. Some of them build a second server from an api object whose hooks must be set
 * before the server starts.
 */
#include "runner/src/api/local_api/ws_connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>

#include "base/src/base/async/semaphore.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/api/local_api/bounded_ws_read.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/ws_test_peers.hpp"

namespace zelto::local_api {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;

using testing::TestClient;
using testing::TestWsServer;

struct WsFixture : ::testing::Test {
  testing::AppFixture fixture;
  // Shared with the server, so a test can still add a method after SetUp has started it.
  std::shared_ptr<MethodRegistry> methods = std::make_shared<MethodRegistry>(standard_methods());
  // Optional because it can start only once SetUp has filled the registry. Declared last, it is
  // destroyed first, while the app and the registry it uses still exist.
  std::optional<TestWsServer> server;

  void SetUp() override {
    fixture.unsubscribe();
    methods->add("test.slow", [](MethodCall) -> Task<MethodOutcome> {
      // Waits on a timer instead of blocking the thread, so other requests can be answered during
      // the 300 ms. Tests that outwait this method must wait longer than that.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(300));
      co_await timer.async_wait(boost::asio::use_awaitable);
      co_return json::Value("slow");
    });
    server.emplace(fixture.shared_app(), methods);
  }
};

// Replies are compared as whole strings, so key order counts: "error" comes before "id", and "id"
// before "result".
TEST_F(WsFixture, RequestsAreAnsweredWithTheirIdAndKeysInByteOrder) {
  TestClient client(server->port());
  ASSERT_FALSE(client.handshake_error()) << client.handshake_error().message();
  // Unknown methods keep the replies short: just the error and the id under test. The last row
  // sends a request as an array, id first and then the method, and gets the same kind of reply as
  // an object.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":"1","method":"nope"})", R"({"error":{"message":"unknown method nope"},"id":"1"})"},
      {R"({"id":1,"method":"no.such","params":{}})", R"({"error":{"message":"unknown method no.such"},"id":1})"},
      {R"({"id":null,"method":"x"})", R"({"error":{"message":"unknown method x"},"id":null})"},
      {R"({"id":{"a":[1]},"method":"x"})", R"({"error":{"message":"unknown method x"},"id":{"a":[1]}})"},
      {R"({"id":1.5,"method":"x"})", R"({"error":{"message":"unknown method x"},"id":1.5})"},
      // Ids go back byte for byte, beyond what any number type holds.
      {R"({"id":123456789012345678901234567890,"method":"x"})",
       R"({"error":{"message":"unknown method x"},"id":123456789012345678901234567890})"},
      {R"({"id":-0,"method":"x"})", R"({"error":{"message":"unknown method x"},"id":-0})"},
      {R"({"id":"\u0041","method":"x"})", R"({"error":{"message":"unknown method x"},"id":"\u0041"})"},
      {R"([7,"test.slow"])", R"({"id":7,"result":"slow"})"},
  };
  for (const auto& [request, reply] : cases) {
    client.send(request);
    EXPECT_EQ(client.receive_reply(), reply) << request;
  }
}

TEST_F(WsFixture, UnreadableFramesAreAnsweredAndTheConnectionStays) {
  TestClient client(server->port());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "bad request: missing field `id`"},
      {R"({"id":1,"id":2,"method":"hello"})", "bad request: duplicate field `id`"},
      {R"({"id":1,"method":"hello"} x)", "bad request: trailing characters"},
      {R"({"id":1,"method":5})", "bad request: "},
      {"[1,2,3,4]", "bad request: "},
      {"not json", "bad request: "},
  };
  // Only the start of each message is compared. Rows that end in "bad request: " leave the
  // parser's own wording open.
  for (const auto& [request, start] : cases) {
    client.send(request);
    const std::string reply = client.receive_reply();
    EXPECT_TRUE(reply.starts_with(R"({"error":{"message":")" + start)) << request << " -> " << reply;
    // The id is null even where the frame held a readable one, such as 1 in the row with the
    // trailing x.
    EXPECT_TRUE(reply.ends_with(R"("},"id":null})")) << reply;
  }
  // A binary message gets no reply: the next one to arrive carries id 2, from the request sent
  // after it. It doesn't end the connection either.
  client.send_binary("binary");
  client.send(R"({"id":2,"method":"hello"})");
  EXPECT_TRUE(client.receive_reply().starts_with(R"({"id":2,"result":{"device_id")"));
}

TEST_F(WsFixture, RequestsRunConcurrentlyAndEventsArriveAsTextMessages) {
  TestClient client(server->port());
  client.send(R"({"id":"slow","method":"test.slow"})");
  client.send(R"({"id":"fast","method":"hello"})");
  // The request sent second is answered first, because test.slow is still waiting out its 300 ms.
  // Clients must match replies by id, not by order.
  EXPECT_TRUE(client.receive_reply().starts_with(R"({"id":"fast","result")"));
  EXPECT_EQ(client.receive_reply(), R"({"id":"slow","result":"slow"})");

  // The subscription is taken on connect, so this event reaches the client.
  roster::broadcast_event(fixture.app(), roster::RelayStatusEvent{{.connected = true}});
  // The event sets only connected; the other members are still written, with their defaults, and
  // not left out.
  EXPECT_EQ(client.receive(),
            R"({"event":"relay.status","data":{"connected":true,"url":null,"update_required":false,"error":null}})");
}

TEST_F(WsFixture, AClientThatFellBehindGetsOneSnapshotAndTheStreamGoesOn) {
  TestClient client(server->port());
  client.send(R"({"id":1,"method":"hello"})");
  // Waiting for this reply makes sure the connection is up before the flood of events starts.
  client.receive_reply();
  // About 20 MB of events while the client reads nothing: far more than the
  // socket, the queue and the App's channel can hold.
  const std::string padding(2000, 'x');
  // Each event ends its url in its own number, 0 to 9999, so the last one can be told from the
  // rest.
  for (int i = 0; i < 10000; ++i) {
    roster::broadcast_event(fixture.app(),
                         roster::RelayStatusEvent{{.url = padding + std::to_string(i)}});
  }
  int snapshots = 0;
  for (;;) {
    const std::string text = client.receive();
    if (text.starts_with(R"({"event":"snapshot")")) ++snapshots;
    // The padding right before the number makes 9999 match the last event alone. The text is
    // looked for in any message, so a snapshot that holds the last url ends the loop too, after
    // the line above has counted it.
    if (text.find(padding + "9999") != std::string::npos) break;
  }
  // One per time it fell behind: the broadcast may overtake it again while
  // it catches up.
  EXPECT_GE(snapshots, 1);
  // After falling behind, the same connection must still take a request and answer it.
  client.send(R"({"id":2,"method":"hello"})");
  EXPECT_TRUE(client.receive_reply().starts_with(R"({"id":2,"result")"));
}

TEST_F(WsFixture, NothingIsSentOnConnectAndARequestOutlivingItsConnectionIsDropped) {
  {
    TestClient client(server->port());
    client.send(R"({"id":1,"method":"hello"})");
    // Uses receive, which takes the next message of any kind, so an event or snapshot sent on
    // connect would show up here in place of the reply.
    EXPECT_TRUE(client.receive().starts_with(R"({"id":1,"result")"));
    client.send(R"({"id":2,"method":"test.slow"})");
    // Closes while test.slow is still running. The 400 ms wait below outlasts its 300 ms, so the
    // method ends with no connection left to answer.
    client.socket().close(websocket::close_code::normal);
  }
  // The slow method ends after its connection; its reply goes nowhere and
  // the server still serves.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  TestClient next(server->port());
  next.send(R"({"id":3,"method":"hello"})");
  EXPECT_TRUE(next.receive().starts_with(R"({"id":3,"result")"));
}

// The watched chat is one value for the whole app, so a connection that ends may clear it only if
// it was the one that set it.
TEST_F(WsFixture, TheWatchedChatEndsWithTheConnectionThatSetIt) {
  TestClient watching(server->port());
  watching.send(R"({"id":1,"method":"ui.watching","params":{"chat_id":"c1"}})");
  EXPECT_EQ(watching.receive_reply(), R"({"id":1,"result":null})");
  {
    // A one-shot command's connection comes and goes.
    TestClient passing(server->port());
    passing.send(R"({"id":1,"method":"hello"})");
    passing.receive_reply();
    // Returns once the server has answered the close frame.
    passing.socket().close(websocket::close_code::normal);
  }
  watching.send(R"({"id":2,"method":"hello"})");
  watching.receive_reply();
  // The passing connection is gone by now, and c1 must have outlived it.
  EXPECT_EQ(fixture.app().roster.watched_chat.copy(), "c1");
  watching.socket().close(websocket::close_code::normal);
  // The server may clear the value a little after the close is answered, so this polls for up to
  // 200 times 10 ms, two seconds, and stops as soon as the value is empty.
  for (int i = 0; i < 200 && fixture.app().roster.watched_chat.copy(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fixture.app().roster.watched_chat.copy(), std::nullopt);
}

TEST_F(WsFixture, AForeignOriginOrHostIsRefusedBeforeTheUpgrade) {
  // The last two begin with a loopback address but are names in another domain, so a check of the
  // prefix alone would let them in.
  for (const char* origin : {"https://example.com", "http://127.0.0.1.evil.example", "http://[::1].evil.example"}) {
    TestClient refused(server->port(), origin);
    EXPECT_TRUE(refused.handshake_error()) << origin;
    EXPECT_EQ(refused.status(), 403u) << origin;
  }
  // Sends no Origin at all, so the Host header alone has to get this one refused.
  TestClient rebound(server->port(), std::nullopt, "evil.example:4862");
  EXPECT_EQ(rebound.status(), 403u);
  TestClient accepted(server->port(), "http://localhost:5173", "localhost:4862");
  EXPECT_FALSE(accepted.handshake_error());
}

// The owner of the client's socket decides: another user's program, or one
// whose owner is not found, never gets the upgrade, so no method can run.
TEST_F(WsFixture, AnotherUsersClientIsRefusedBeforeTheUpgrade) {
  // The first owner is a uid other than the one the test runs under; the second stands for a
  // lookup that found nobody.
  const std::vector<std::optional<uid_t>> owners = {::geteuid() + 1, std::nullopt};
  for (const std::optional<uid_t>& owner : owners) {
    SCOPED_TRACE(owner ? std::to_string(*owner) : "no owner");
    // Shared because the hook keeps its own copy of the pointer and the test reads the list after
    // the server has filled it.
    auto asked = std::make_shared<std::vector<std::pair<net::TcpEndpoint, net::TcpEndpoint>>>();
    auto api = TestWsServer::own_users_api(fixture.shared_app(), methods);
    // Takes the place of the real lookup: it notes which two endpoints it was asked about and
    // answers with the owner of this round.
    api->client_owner = [owner, asked](const net::TcpEndpoint& local, const net::TcpEndpoint& remote) {
      asked->emplace_back(local, remote);
      return owner;
    };
    TestWsServer guarded(api);
    // Must stand before the client connects, or the warning about the refusal would be missed.
    testing::LogCapture log("warn");
    TestClient client(guarded.port());
    EXPECT_TRUE(client.handshake_error());
    EXPECT_EQ(client.status(), 403u);
    // Asked about the client's end, whose peer is the server.
    ASSERT_EQ(asked->size(), 1u);
    EXPECT_EQ(asked->front().first, beast::get_lowest_layer(client.socket()).local_endpoint());
    EXPECT_EQ(asked->front().second.port(), guarded.port());
    // The log line names the uid that was refused: for a test run as uid 1000 it ends the text
    // with uid=1001, and in the second round with uid=unknown.
    const std::string expected = std::string(foreign_client_text) + " uid=" +
                                 (owner ? std::to_string(*owner) : std::string("unknown"));
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(expected) != std::string::npos; }))
        << expected;
  }
  // The kernel's tables name this test's own user as the client's owner.
  auto api = TestWsServer::own_users_api(fixture.shared_app(), methods);
  // The real lookup this time, so the accepted handshake shows that it finds the owner of a live
  // loopback connection.
  api->client_owner = net::find_tcp_socket_owner;
  TestWsServer real(api);
  TestClient own(real.port());
  ASSERT_FALSE(own.handshake_error()) << own.handshake_error().message();
  own.send(R"({"id":1,"method":"hello"})");
  EXPECT_TRUE(own.receive_reply().starts_with(R"({"id":1,"result")"));
}

// A client that sends requests and reads no replies: at most 256 of them
// run, its reader waits, and another connection is served meanwhile.
TEST_F(WsFixture, AConnectionRunsAtMostItsShareOfRequestsAtOnce) {
  auto running = std::make_shared<std::atomic<int>>(0);
  // Starts with no permits, so every test.hold call waits until the test adds some.
  const Semaphore release(0);
  // Added after the server started, which works because both hold the same registry; no client is
  // connected yet.
  methods->add("test.hold", [running, release](MethodCall) -> Task<MethodOutcome> {
    // Counts calls that have started and is not lowered when they end, so the value seen before
    // the release is the number let through so far.
    ++*running;
    SemaphorePermit permit = co_await release.acquire();
    co_return json::Value("held");
  });
  // 256 + 44 makes 300 requests, 44 more than one connection may run at once.
  constexpr int sent = static_cast<int>(max_requests_in_flight) + 44;
  TestClient flooding(server->port());
  for (int i = 0; i < sent; ++i) flooding.send(R"({"id":)" + std::to_string(i) + R"(,"method":"test.hold"})");
  // Waits up to 1000 times 5 ms for the 256th call to start.
  for (int i = 0; i < 1000 && *running < static_cast<int>(max_requests_in_flight); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  TestClient other(server->port());
  other.send(R"({"id":"other","method":"hello"})");
  EXPECT_TRUE(other.receive_reply().starts_with(R"({"id":"other","result")"));
  // Checked after the other client's round trip, which gave a 257th call time to start if the
  // limit let it.
  EXPECT_EQ(*running, static_cast<int>(max_requests_in_flight));
  // One permit for each request, so no call depends on another handing its permit back.
  release.add_permits(sent);
  // The loop stops at the first reply that is not a held result, so a shortfall shows how many
  // came through before it.
  int answered = 0;
  while (answered < sent && flooding.receive_reply().ends_with(R"("result":"held"})")) ++answered;
  EXPECT_EQ(answered, sent);
  // The 44 requests over the limit were held back, not dropped: all 300 ran in the end.
  EXPECT_EQ(*running, sent);
}

// A connection that does not finish its request head in time is closed.
TEST_F(WsFixture, ARequestHeadHasATimeLimit) {
  auto api = TestWsServer::own_users_api(fixture.shared_app(), methods);
  // Set before the server is built from this api, and short so that the test needn't wait long.
  api->head_limit = std::chrono::milliseconds(200);
  TestWsServer limited(api);
  boost::asio::io_context context;
  const tcp::endpoint address(boost::asio::ip::make_address("127.0.0.1"), limited.port());
  tcp::socket idle(context), partial(context);
  idle.connect(address);
  partial.connect(address);
  // The head lacks the empty line that ends it, so the server goes on waiting for more. The other
  // socket sends nothing at all.
  boost::asio::write(partial, boost::asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
  for (tcp::socket* socket : {&idle, &partial}) {
    char byte = 0;
    beast::error_code error;
    // Blocks until the server acts. Zero bytes and eof mean it closed the connection without
    // sending any answer.
    EXPECT_EQ(socket->read_some(boost::asio::buffer(&byte, 1), error), 0u);
    EXPECT_EQ(error, boost::asio::error::eof) << error.message();
  }
  tcp::socket probe(context);
  probe.connect(address);
  // The same head with its closing empty line is complete at once, so it is answered and the time
  // limit plays no part.
  boost::asio::write(probe, boost::asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> response;
  beast::http::read(probe, buffer, response);
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(response.body(), "zelto");
}

TEST_F(WsFixture, AMessageOverTheLimitEndsTheConnection) {
  TestClient client(server->port());
  // One byte over the limit is enough. Here only the end of the connection matters; the close code
  // and its text are checked in a later test.
  client.send(std::string(max_ws_message_bytes + 1, ' '));
  EXPECT_TRUE(client.read_until_end());
}

// The header of a masked client text frame (mask key 0, so the payload
// goes as it is) of `length` bytes, and `sent` bytes of its payload.
std::string client_frame_start(std::uint64_t length, std::size_t sent, bool first) {
  std::string bytes;
  // 0x81 is a final text frame, which starts a message and also ends it. 0x80 is a final
  // continuation frame, which ends a message that earlier frames began.
  bytes += static_cast<char>(first ? 0x81 : 0x80);
  // The high bit says the payload is masked, and 127 says the length follows in eight bytes.
  bytes += static_cast<char>(0x80 | 127);
  // Highest byte first, as the protocol wants: 16 MiB + 1 is 0x01000001 and goes out as 00 00 00
  // 00 01 00 00 01.
  for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((length >> shift) & 0xff);
  bytes += std::string(4, '\0');
  bytes += std::string(sent, ' ');
  return bytes;
}

TEST_F(WsFixture, AClientPastALimitIsClosedWithTheLimitNamed) {
  struct Case {
    const char* name;
    std::size_t whole_frames;  // 16 MiB frames sent before the last one
    std::uint64_t last_frame;  // declared; only its first bytes are sent
    std::string_view reason;
  };
  const std::uint64_t mib = 1u << 20;
  // The first row is one byte over the frame limit of 16,777,216. In the last, four frames of 16
  // MiB fill the 64 MiB of a message exactly, and the 1 MiB declared next takes it past, though
  // that frame is small enough by itself.
  const Case cases[] = {
      {"a frame one byte too large", 0, 16 * mib + 1, "Frames are limited to 16 MiB"},
      {"a frame of 120 MB", 0, 120'000'000, "Frames are limited to 16 MiB"},
      {"frames within their limit, a message past its own", 4, 1 * mib, "Messages are limited to 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(server->port());
    ASSERT_FALSE(client.handshake_error());
    auto& socket = client.socket();
    socket.text(true);
    const std::string whole(16 * mib, ' ');
    // The false keeps the message open, so these writes all count towards one message.
    for (std::size_t i = 0; i < c.whole_frames; ++i) socket.write_some(false, boost::asio::buffer(whole));
    // Written below the WebSocket layer, which would otherwise send a whole frame. With only 4096
    // bytes of payload sent, the server has to refuse on the declared length and not wait for the
    // rest.
    boost::asio::write(socket.next_layer(), boost::asio::buffer(client_frame_start(c.last_frame, 4096, c.whole_frames == 0)));
    // This error means a close frame arrived, so the client can read the code and reason; a
    // connection that just dropped would give another one.
    EXPECT_EQ(client.read_until_end(), websocket::error::closed);
    EXPECT_EQ(socket.reason().code, websocket::close_code::too_big);
    EXPECT_EQ(std::string_view(socket.reason().reason.data(), socket.reason().reason.size()), c.reason);
  }
}

TEST_F(WsFixture, ARequestWithinTheLimitsButTooLargeForItsMethodIsAnsweredWithAnError) {
  TestClient client(server->port());
  // One 16 MiB frame: the largest the connection takes.
  std::string request = R"({"id":9,"method":"chats.send","params":{"chat_id":"c1","text":")";
  const std::string end = R"("}})";
  // Fills the frame to the byte: the text before it takes 63 bytes and the end 3, which leaves
  // 16,777,150 for the message. That is the 16.0 MB the reply speaks of.
  request += std::string(max_ws_frame_bytes - request.size() - end.size(), 'x');
  request += end;
  // Exactly at the limit the frame is still accepted, so the refusal below comes from the method
  // and not from the connection.
  ASSERT_EQ(request.size(), max_ws_frame_bytes);
  client.send(request);
  const std::string reply = client.receive_reply();
  EXPECT_EQ(reply,
            R"({"error":{"message":"The message is too long (16.0 MB); a message holds at most 8.0 MB of text. )"
            R"(Attach a long text as a file instead."},"id":9})");
  // The connection goes on.
  client.send(R"({"id":10,"method":"nope"})");
  EXPECT_EQ(client.receive_reply(), R"({"error":{"message":"unknown method nope"},"id":10})");
}

}  // namespace
}  // namespace zelto::local_api
