// The MCP client's time limits and stops in virtual time: each request ends
// at its own deadline or at its caller's stop, the server hears of it first,
// and a late answer reaches no one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/plugins/mcp/mcp_client.hpp"

namespace zelto::mcp::client_limit_tests {
namespace {

using std::chrono::seconds;
using testing::TestLoop;

// A server the test plays: it answers `initialize` itself, keeps every
// message of the client, and sends what the test pushes.
struct HeldServer {
  // Holds just the messages that carry a `method`, without the two of the handshake, because
  // send() below filters them. The other helpers lean on that.
  std::vector<json::Value> received;
  // Has to be set before the client connects, since the reply to `initialize` goes out through it.
  UnboundedSender<std::string> to_client;

  // Does not check that the id is still waiting, so tests also use it to send late answers.
  void answer(std::int64_t id, std::string text) {
    json::Object reply{{"jsonrpc", json::Value("2.0")}, {"id", json::Value(id)}};
    reply.set("result", json::Value(json::Object{{"text", json::Value(std::move(text))}}));
    to_client.push(json::write_compact(json::Value(std::move(reply))));
  }

  // The cancellations the client sent, as "id:reason".
  std::vector<std::string> cancellations() const {
    std::vector<std::string> found;
    for (const json::Value& message : received) {
      const json::Value* method = message.find("method");
      if (method == nullptr || method->as_string() != "notifications/cancelled") continue;
      const json::Value& params = *message.find("params");
      // A timeout of request 3 with the reason "quick" becomes "3:quick", so one comparison checks
      // both the id and the reason.
      found.push_back(std::to_string(*params.find("requestId")->as_i64()) + ":" +
                      params.find("reason")->as_string());
    }
    return found;
  }

  // The methods of the client's messages, in order.
  std::vector<std::string> methods() const {
    std::vector<std::string> found;
    // The unchecked find() is sound because send() stores no message that lacks a method.
    for (const json::Value& message : received) found.push_back(message.find("method")->as_string());
    return found;
  }
};

// Connects the client to a HeldServer in memory: send() plays the server's reading side, receive()
// hands over what was pushed to `to_client`, and close() ends both.
class HeldServerTransport final : public McpTransport {
 public:
  HeldServerTransport(HeldServer& server, Receiver<std::string> from_server)
      : server_(server), from_server_(std::move(from_server)) {}

  Task<std::optional<McpError>> send(std::string message) override {
    // After close() a message is refused before it is parsed, so `received` cannot grow any more.
    if (closing_.is_cancelled()) co_return closed_error("closed");
    json::Value parsed = *json::parse(message);
    const json::Value* method = parsed.find("method");
    if (method != nullptr && method->as_string() == "initialize") {
      // The id is copied from the request, so the reply matches whatever number the client chose.
      json::Object reply{{"jsonrpc", json::Value("2.0")}, {"id", *parsed.find("id")}};
      reply.set("result", *json::parse(R"({"protocolVersion":"2025-06-18","capabilities":{}})"));
      server_.to_client.push(json::write_compact(json::Value(std::move(reply))));
    } else if (method != nullptr && method->as_string() != "notifications/initialized") {
      // Nothing is answered here, so a request stays open until the test calls answer().
      server_.received.push_back(std::move(parsed));
    }
    co_return std::nullopt;
  }

  Task<McpResult<std::string>> receive() override {
    if (!closing_.is_cancelled()) {
      // Index 0 is the channel's result, which is empty when the channel has ended. That case and
      // a close during the wait both fall through to the closed error.
      auto next = co_await race(from_server_.receive(), closing_.cancelled());
      if (next.index() == 0 && std::get<0>(next)) co_return std::move(*std::get<0>(next));
    }
    co_return closed_error("closed");
  }

  // Wakes a receive() that is waiting in its race and makes later calls of send() and receive()
  // fail.
  void close() override { closing_.cancel(); }

 private:
  // Not owned: the server must outlive the client that holds this transport.
  HeldServer& server_;
  Receiver<std::string> from_server_;
  CancellationToken closing_;
};

// A connected client with its server and loop. Members are destroyed in reverse order, so the
// client's pointer goes before the server its transport refers to.
struct HeldConversation {
  TestLoop loop;
  HeldServer server;
  std::shared_ptr<McpClient> client;

  HeldConversation() {
    auto [sender, receiver] = unbounded_channel<std::string>();
    server.to_client = std::move(sender);
    auto transport = std::make_unique<HeldServerTransport>(server, std::move(receiver));
    auto connected = loop.run(McpClient::connect(std::move(transport), ClientInfo{"Zelto", "0.1.9"}, {}));
    EXPECT_TRUE(connected.ok());
    // A constructor cannot use the fatal ASSERT macros, so a failed connect is reported above and
    // leaves `client` null.
    if (connected) client = *connected;
  }

  // Sends a request and lets it reach the server; the handle gives its end.
  std::pair<std::int64_t, JoinHandle<McpResult<json::Value>>> start(RequestLimit limit) {
    McpClient::Request request = client->begin_request("tools/call", json::Value(json::Object{}));
    // Read before the request is moved into the coroutine; tests need the id to answer it or to
    // find its cancellation.
    const std::int64_t id = request.id();
    // The request and the limit are parameters, not captures: parameters live in the coroutine's
    // frame, while captures would die with this lambda when start() returns.
    auto sending = [](McpClient::Request request, RequestLimit limit) -> Task<McpResult<json::Value>> {
      co_return co_await request.send(std::move(limit));
    };
    auto handle = loop.start(sending(std::move(request), std::move(limit)));
    loop.run_until_idle();
    return {id, std::move(handle)};
  }

  // Expects the request to have ended already, so a missed deadline or stop shows up here as a
  // failure before the join.
  McpResult<json::Value> outcome(JoinHandle<McpResult<json::Value>>& handle) {
    EXPECT_TRUE(handle.is_finished());
    return loop.run(handle.join());
  }
};

RequestLimit within(seconds limit, std::string_view reason) {
  return RequestLimit{.limit = limit, .timed_out_reason = reason};
}

// Turns an error into text as well, so a failed comparison prints the error and no missing value
// is read.
std::string text_of(const McpResult<json::Value>& answer) {
  if (!answer) return "error: " + answer.error().text();
  return answer->find("text")->as_string();
}

// In virtual time the four requests start at 0 s with deadlines at 30, 20, 10 and none. The second
// is answered at 5 s, the third times out at 10 s and the first at 30 s.
TEST(McpClientLimits, EachRequestEndsAtItsOwnDeadlineAfterTellingTheServer) {
  HeldConversation talk;
  // Started in this order, the later ones with earlier deadlines.
  auto [slow_id, slow] = talk.start(within(seconds(30), "slow"));
  auto [answered_id, answered] = talk.start(within(seconds(20), "answered"));
  auto [quick_id, quick] = talk.start(within(seconds(10), "quick"));
  auto [open_id, open] = talk.start(RequestLimit{});

  talk.loop.advance(seconds(5));
  talk.server.answer(answered_id, "in time");
  talk.loop.run_until_idle();
  EXPECT_EQ(text_of(talk.outcome(answered)), "in time");

  // Moves the clock to 9.999 s, one millisecond short of the quick deadline; the next step lands
  // on 10 s exactly.
  talk.loop.advance(seconds(5) - std::chrono::milliseconds(1));
  EXPECT_FALSE(quick.is_finished()) << "ended before its deadline";
  talk.loop.advance(std::chrono::milliseconds(1));
  auto quick_end = talk.outcome(quick);
  ASSERT_FALSE(quick_end.ok());
  EXPECT_EQ(quick_end.error().kind, McpErrorKind::timed_out);
  EXPECT_EQ(talk.server.cancellations(), std::vector<std::string>{std::to_string(quick_id) + ":quick"});

  // The answered request's deadline passes without a word to the server.
  talk.loop.advance(seconds(10));
  // The clock is at 20 s, the deadline of the request answered at 5 s, so the count of
  // cancellations must stay at one.
  EXPECT_FALSE(slow.is_finished());
  EXPECT_EQ(talk.server.cancellations().size(), 1U);

  talk.loop.advance(seconds(10));
  EXPECT_EQ(talk.outcome(slow).error().kind, McpErrorKind::timed_out);
  EXPECT_EQ(talk.server.cancellations(),
            (std::vector<std::string>{std::to_string(quick_id) + ":quick", std::to_string(slow_id) + ":slow"}));

  // Late answers reach no one; the request without a limit still waits for
  // its own.
  talk.server.answer(quick_id, "late");
  talk.server.answer(slow_id, "late");
  // Far beyond every deadline used here, to show that a request without a limit gets no hidden
  // one.
  talk.loop.advance(seconds(600));
  EXPECT_FALSE(open.is_finished());
  talk.server.answer(open_id, "whenever");
  talk.loop.run_until_idle();
  EXPECT_EQ(text_of(talk.outcome(open)), "whenever");
  EXPECT_TRUE(talk.client->is_running());
}

// The requests start at 0, 1 and 2 s and are each answered a second later, so their deadlines
// would fall at 60, 61 and 62 s.
TEST(McpClientLimits, RequestsUnderOneLimitShareOneTimer) {
  HeldConversation talk;
  for (int i = 0; i < 3; ++i) {
    auto [id, request] = talk.start(within(seconds(60), "late"));
    talk.loop.advance(seconds(1));
    talk.server.answer(id, "ok");
    talk.loop.run_until_idle();
    EXPECT_EQ(text_of(talk.outcome(request)), "ok");
  }
  // An answer does not remove the timer: one sleeper is left after three answered requests, not
  // three and not none.
  EXPECT_EQ(talk.loop.clock().sleepers(), 1U);
  // Once every deadline has passed unused, the timer is gone.
  talk.loop.advance(seconds(120));
  // The clock is now at 123 s, past the last deadline at 62 s.
  EXPECT_EQ(talk.loop.clock().sleepers(), 0U);
  EXPECT_TRUE(talk.server.cancellations().empty());
}

// Each case fixes when the stop comes and lists every message the server should then have seen, in
// order. Even a request stopped beforehand is sent and then cancelled.
TEST(McpClientLimits, AStopEndsTheRequestAfterTellingTheServer) {
  struct Case {
    const char* name;
    bool stopped_before_sending;
    bool answered_before_stop;
    std::vector<std::string> methods;
    std::string outcome;
  };
  const Case cases[] = {
      {"stop while waiting", false, false, {"tools/call", "notifications/cancelled"}, "cancelled"},
      {"stopped before it was sent", true, false, {"tools/call", "notifications/cancelled"}, "cancelled"},
      {"stop after the answer", false, true, {"tools/call"}, "answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldConversation talk;
    CancellationToken stop;
    if (c.stopped_before_sending) stop.cancel();
    // The limit carries the token's address, so the token has to live as long as the request may
    // look at it.
    auto [id, request] = talk.start(RequestLimit{.limit = seconds(60), .stop = &stop, .stopped_reason = "halt"});
    if (c.answered_before_stop) {
      talk.server.answer(id, "answer");
      talk.loop.run_until_idle();
    }
    // In the second case the token is cancelled already, and this repeated cancel must not send a
    // second notification.
    stop.cancel();
    talk.loop.run_until_idle();
    auto end = talk.outcome(request);
    if (c.outcome == "cancelled") {
      ASSERT_FALSE(end.ok());
      EXPECT_EQ(end.error().kind, McpErrorKind::cancelled);
      EXPECT_EQ(talk.server.cancellations(), std::vector<std::string>{std::to_string(id) + ":halt"});
    } else {
      EXPECT_EQ(text_of(end), c.outcome);
    }
    EXPECT_EQ(talk.server.methods(), c.methods);
    // A late answer and the passing limit change nothing; the client serves
    // the next request.
    talk.server.answer(id, "late");
    // 120 s passes the 60 s limit, so a deadline left behind by the ended request would show up as
    // an extra message.
    talk.loop.advance(seconds(120));
    EXPECT_EQ(talk.server.methods(), c.methods);
    // Reuses the cancelled token without a time limit, so the stop alone must end this request.
    auto [next_id, next] = talk.start(RequestLimit{.stop = &stop, .stopped_reason = "halt"});
    EXPECT_TRUE(next.is_finished()) << "a stopped token stops the next request at once";
    talk.server.answer(next_id, "late");
    talk.loop.run_until_idle();
    EXPECT_EQ(talk.outcome(next).error().kind, McpErrorKind::cancelled);
    EXPECT_TRUE(talk.client->is_running());
  }
}

// After a close the 10 s deadline passes and the token is cancelled, and neither may produce a
// notification or change the `closed` outcome.
TEST(McpClientLimits, ClosingEndsLimitedRequestsWithoutCancellations) {
  HeldConversation talk;
  CancellationToken stop;
  auto [id, request] = talk.start(RequestLimit{.limit = seconds(10), .stop = &stop, .stopped_reason = "halt"});
  talk.client->close();
  talk.loop.run_until_idle();
  EXPECT_EQ(talk.outcome(request).error().kind, McpErrorKind::closed);
  talk.loop.advance(seconds(20));
  stop.cancel();
  talk.loop.run_until_idle();
  EXPECT_TRUE(talk.server.cancellations().empty());
}

}  // namespace
}  // namespace zelto::mcp::client_limit_tests
