/*
 * Talks to a real WebSocket server through a test client and checks what goes over the wire:
 * replies, error frames, events, and what happens when a connection closes or falls behind. Each
 * test gets a new server around the app fixture and the standard methods plus one slow method. The
 * server works while the test thread sends and reads, so tests wait for effects by reading the
 * next message, by polling or by sleeping past a known delay.
 */
#include "runner/src/local_api/ws_connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "runner/src/app/roster_changes.hpp"
#include "runner/src/local_api/method_registry.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/ws_test_peers.hpp"

namespace zelto::local_api {
namespace {

namespace websocket = boost::beast::websocket;

using testing::TestClient;
using testing::TestWsServer;

// The server is declared last and so destroyed first, while the methods and the app it uses still
// exist.
struct WsFixture : ::testing::Test {
  testing::AppFixture fixture;
  std::shared_ptr<MethodRegistry> methods = std::make_shared<MethodRegistry>(standard_methods());
  std::optional<TestWsServer> server;

  void SetUp() override {
    fixture.unsubscribe();
    // Waits on an asynchronous timer, so other requests can be served during its 300 ms. It is
    // added before the server is created, so the first client can already call it.
    methods->add("test.slow", [](MethodCall) -> Task<MethodOutcome> {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(300));
      co_await timer.async_wait(boost::asio::use_awaitable);
      co_return json::Value("slow");
    });
    server.emplace(fixture.shared_app(), methods);
  }
};

TEST_F(WsFixture, RequestsAreAnsweredWithTheirIdAndKeysInByteOrder) {
  TestClient client(server->port());
  ASSERT_FALSE(client.handshake_error()) << client.handshake_error().message();
  // The id comes back unchanged whatever its JSON type, including null and objects. A request may
  // leave out params, and it may also be an array of id and method. In the replies error sorts
  // before id, and id before result.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":"1","method":"nope"})", R"({"error":{"message":"unknown method nope"},"id":"1"})"},
      {R"({"id":1,"method":"pair.start","params":{}})", R"({"error":{"message":"unknown method pair.start"},"id":1})"},
      {R"({"id":null,"method":"x"})", R"({"error":{"message":"unknown method x"},"id":null})"},
      {R"({"id":{"a":[1]},"method":"x"})", R"({"error":{"message":"unknown method x"},"id":{"a":[1]}})"},
      {R"({"id":1.5,"method":"x"})", R"({"error":{"message":"unknown method x"},"id":1.5})"},
      {R"([7,"test.slow"])", R"({"id":7,"result":"slow"})"},
  };
  for (const auto& [request, reply] : cases) {
    client.send(request);
    EXPECT_EQ(client.receive_reply(), reply) << request;
  }
}

TEST_F(WsFixture, UnreadableFramesAreAnsweredAndTheConnectionStays) {
  TestClient client(server->port());
  // Entries ending right after "bad request: " leave the detail open; the others also fix how it
  // begins.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "bad request: missing field `id`"},
      {R"({"id":1,"id":2,"method":"hello"})", "bad request: duplicate field `id`"},
      {R"({"id":1,"method":"hello"} x)", "bad request: trailing characters"},
      {R"({"id":1,"method":5})", "bad request: "},
      {"[1,2,3,4]", "bad request: "},
      {"not json", "bad request: "},
  };
  for (const auto& [request, start] : cases) {
    client.send(request);
    const std::string reply = client.receive_reply();
    EXPECT_TRUE(reply.starts_with(R"({"error":{"message":")" + start)) << request << " -> " << reply;
    // The id is null even where the frame contained one, as in the row with id 1 and a number for
    // the method.
    EXPECT_TRUE(reply.ends_with(R"("},"id":null})")) << reply;
  }
  // A binary frame gets no answer: the next message read is already the reply to the request with
  // id 2.
  client.send_binary("binary");
  client.send(R"({"id":2,"method":"hello"})");
  EXPECT_TRUE(client.receive_reply().starts_with(R"({"id":2,"result":{"device_id")"));
}

TEST_F(WsFixture, RequestsRunConcurrentlyAndEventsArriveAsTextMessages) {
  TestClient client(server->port());
  client.send(R"({"id":"slow","method":"test.slow"})");
  client.send(R"({"id":"fast","method":"hello"})");
  // The fast request was sent second but is answered first, which could not happen if requests
  // were handled one after another.
  EXPECT_TRUE(client.receive_reply().starts_with(R"({"id":"fast","result")"));
  EXPECT_EQ(client.receive_reply(), R"({"id":"slow","result":"slow"})");

  // The subscription is taken on connect, so this event reaches the client.
  app::broadcast_event(fixture.app(), roster::RelayStatusEvent{{.connected = true}});
  EXPECT_EQ(client.receive(),
            R"({"event":"relay.status","data":{"connected":true,"url":null,"update_required":false,"error":null}})");
}

TEST_F(WsFixture, AClientThatFellBehindGetsOneSnapshotAndTheStreamGoesOn) {
  TestClient client(server->port());
  // A finished exchange shows that the connection is being served before the flood starts.
  client.send(R"({"id":1,"method":"hello"})");
  client.receive_reply();
  // About 20 MB of events while the client reads nothing: far more than the
  // socket, the queue and the App's channel can hold.
  const std::string padding(2000, 'x');
  for (int i = 0; i < 10000; ++i) {
    app::broadcast_event(fixture.app(),
                         roster::RelayStatusEvent{{.url = padding + std::to_string(i)}});
  }
  int snapshots = 0;
  for (;;) {
    const std::string text = client.receive();
    if (text.starts_with(R"({"event":"snapshot")")) ++snapshots;
    // Only the last event has 9999 directly after the padding, so the loop ends when the stream
    // has carried on to its end.
    if (text.find(padding + "9999") != std::string::npos) break;
  }
  // One per time it fell behind: the broadcast may overtake it again while
  // it catches up.
  EXPECT_GE(snapshots, 1);
  client.send(R"({"id":2,"method":"hello"})");
  EXPECT_TRUE(client.receive_reply().starts_with(R"({"id":2,"result")"));
}

TEST_F(WsFixture, NothingIsSentOnConnectAndARequestOutlivingItsConnectionIsDropped) {
  {
    TestClient client(server->port());
    client.send(R"({"id":1,"method":"hello"})");
    // The first message to arrive is the reply to hello, so nothing was sent on connect.
    EXPECT_TRUE(client.receive().starts_with(R"({"id":1,"result")"));
    client.send(R"({"id":2,"method":"test.slow"})");
    client.socket().close(websocket::close_code::normal);
  }
  // The slow method ends after its connection; its reply goes nowhere and
  // the server still serves.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // By now more than the 300 ms of the slow method have passed, so its reply has already had to
  // cope with the closed connection.
  TestClient next(server->port());
  next.send(R"({"id":3,"method":"hello"})");
  EXPECT_TRUE(next.receive().starts_with(R"({"id":3,"result")"));
}

TEST_F(WsFixture, AClosedConnectionClearsTheWatchedChat) {
  fixture.app().watched_chat.with_lock([](std::optional<std::string>& watched) { watched = "c1"; });
  {
    TestClient client(server->port());
    client.send(R"({"id":1,"method":"hello"})");
    client.receive_reply();
    client.socket().close(websocket::close_code::normal);
  }
  // The server notices the close on its own time, so this polls for up to about 2 seconds (200
  // times 10 ms) instead of checking once.
  for (int i = 0; i < 200 && fixture.app().watched_chat.copy(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fixture.app().watched_chat.copy(), std::nullopt);
}

TEST_F(WsFixture, AForeignOriginIsRefusedBeforeTheUpgrade) {
  TestClient refused(server->port(), "https://example.com");
  EXPECT_TRUE(refused.handshake_error());
  // A plain HTTP 403 shows that the handshake was refused before a WebSocket existed.
  EXPECT_EQ(refused.status(), 403u);
  TestClient accepted(server->port(), "http://localhost:5173");
  EXPECT_FALSE(accepted.handshake_error());
}

TEST_F(WsFixture, AMessageOverTheLimitEndsTheConnection) {
  TestClient client(server->port());
  // One byte above the limit is enough to end the connection, whereas an unreadable frame of
  // normal size only gets an error reply.
  client.send(std::string(max_ws_message_bytes + 1, ' '));
  EXPECT_TRUE(client.read_until_end());
}

}  // namespace
}  // namespace zelto::local_api
