/*
 * Runs the one-request client against a scripted FakeServe and compares each outcome as a line of
 * text. ask sends the same mcp.reload request every time, and describe turns whichever of the four
 * outcomes comes back into words. The tests cover how the reply is picked out of other frames,
 * what the upgrade request carries, when a listener counts as no serve, and that the listener's
 * owner decides whether the request is sent.
 */
#include "cli/src/request_client/request_running_serve.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/socket_owner.hpp"
#include "cli/tests/support/fake_serve.hpp"

namespace zelto::request_client {
namespace {

using testing::FakeServe;
using testing::ServeScript;
using testing::ServeStep;
using testing::text;
using Kind = ServeStep::Kind;

// A client that trusts every listener's owner, with a short upgrade limit.
ServeClientOptions test_options() {
  ServeClientOptions options;
  options.owner_of = testing::owned_by(::geteuid());
  options.upgrade_limit = std::chrono::milliseconds(300);
  return options;
}

// Blocks on a runtime of its own, so no state of one exchange is carried into the next.
ServeOutcome ask(std::uint16_t port, ServeClientOptions options = test_options()) {
  Runtime runtime;
  json::Object params;
  params.set("name", json::Value("fs"));
  return runtime.block_on(request_running_serve(port, "mcp.reload", json::Value(std::move(params)), options));
}

std::string describe(const ServeOutcome& outcome) {
  if (const auto* result = std::get_if<ServedResult>(&outcome)) return "result " + json::write_compact(result->value);
  if (const auto* reply = std::get_if<ServeErrorReply>(&outcome)) return "error reply " + reply->message;
  if (std::holds_alternative<NoServe>(outcome)) return "no serve";
  // FailedExchange is the one outcome left after the checks above; std::get would throw for
  // another.
  return "failed " + std::get<FailedExchange>(outcome).error.message();
}

struct ReplyCase {
  std::string name;
  std::vector<ServeStep> steps;
  std::string expected;
};

TEST(RequestRunningServe, SkipsWhatIsNotTheReplyAndReadsItByTheRules) {
  // None of these is the reply, which must be a text frame whose id is the integer 1: events have
  // no id, and 2, "1" and 1.0 do not match. Taking one of the wrong ids as the reply would show up
  // as "result 7".
  const std::vector<ServeStep> noise = {
      text(R"({"event":"snapshot","data":{}})"), text(R"({"event":"roster.changed"})"), text(R"({"id":2,"result":7})"),
      text(R"({"id":"1","result":7})"), text(R"({"id":1.0,"result":7})"), ServeStep{Kind::binary, R"({"id":1})"},
      ServeStep{Kind::ping, "p"}, ServeStep{Kind::pong, "q"}};
  auto after_noise = [&](std::vector<ServeStep> tail) {
    auto steps = noise;
    steps.insert(steps.end(), tail.begin(), tail.end());
    return steps;
  };
  // An error member decides the outcome even when it is null or stands beside a result; without
  // message text it reads "request failed". A reply with neither member is a null result. Text
  // that is not JSON ends the exchange, though a good reply follows it.
  const std::vector<ReplyCase> cases = {
      {"result after events", after_noise({text(R"({"id":1,"result":{"ok":true}})")}), R"(result {"ok":true})"},
      {"error with message", {text(R"({"id":1,"error":{"message":"unknown method mcp.reload"}})")},
       "error reply unknown method mcp.reload"},
      {"error null", {text(R"({"id":1,"error":null})")}, "error reply request failed"},
      {"error without message text", {text(R"({"id":1,"error":{"message":3}})")}, "error reply request failed"},
      {"error and result", {text(R"({"id":1,"error":{"message":"no"},"result":1})")}, "error reply no"},
      {"neither", {text(R"({"id":1})")}, "result null"},
      {"not JSON", {text("{oops"), text(R"({"id":1,"result":1})")}, "failed "},
      {"string id then end", {text(R"({"id":"1","result":1})")}, "failed zelto serve closed the connection"},
      {"close frame before reply", after_noise({ServeStep{Kind::close, ""}}),
       "failed zelto serve closed the connection"},
      {"end before reply", {}, "failed zelto serve closed the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServe serve(ServeScript{ServeScript::Mode::websocket, c.steps});
    const auto got = describe(ask(serve.port()));
    // The parser's wording is left open. The text must only go on after the seven characters of
    // "failed ", and must not hold "result", which would mean the later good reply was used.
    if (c.name == "not JSON") {
      EXPECT_TRUE(got.starts_with("failed ") && got.size() > 7) << got;
      EXPECT_EQ(got.find("result"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
    // Holds for every row, also those that end without a reply: the request went out once the
    // upgrade was done, with id 1.
    EXPECT_EQ(serve.received(), std::optional<std::string>(R"({"id":1,"method":"mcp.reload","params":{"name":"fs"}})"));
  }
}

TEST(RequestRunningServe, SendsNoOriginOrSubprotocol) {
  FakeServe serve(ServeScript{ServeScript::Mode::websocket, {text(R"({"id":1,"result":null})")}});
  // The outcome is of no interest here, only the headers that the fake recorded.
  ask(serve.port());
  for (const auto& header : serve.upgrade_headers()) {
    EXPECT_FALSE(header.starts_with("Origin:")) << header;
    EXPECT_FALSE(header.starts_with("Sec-WebSocket-Protocol:")) << header;
  }
  // Without this the loop would pass on an empty list of headers.
  EXPECT_FALSE(serve.upgrade_headers().empty());
}

// Three ways to find no serve: a closed port, a listener that answers in plain HTTP without
// upgrading, and one that says nothing until the 300 ms limit of test_options runs out.
TEST(RequestRunningServe, NoServeWhenNothingUpgrades) {
  EXPECT_EQ(describe(ask(testing::closed_port())), "no serve");
  FakeServe plain(ServeScript{ServeScript::Mode::http_ok, {}});
  EXPECT_EQ(describe(ask(plain.port())), "no serve");
  FakeServe silent(ServeScript{ServeScript::Mode::silent, {}});
  EXPECT_EQ(describe(ask(silent.port())), "no serve");
}

TEST(RequestRunningServe, AnotherUsersListenerIsSentNothing) {
  FakeServe serve(ServeScript{ServeScript::Mode::websocket, {text(R"({"id":1,"result":1})")}});
  auto options = test_options();
  // A user id that differs from ours by one, then nullopt for a lookup that finds no owner. An
  // unknown owner is treated like a foreign one.
  options.owner_of = testing::owned_by(::geteuid() + 1);
  EXPECT_EQ(describe(ask(serve.port(), options)), "no serve");
  options.owner_of = testing::owned_by(std::nullopt);
  EXPECT_EQ(describe(ask(serve.port(), options)), "no serve");
  // The fake was ready to upgrade and answer, so the missing request shows that the client held
  // back in both attempts.
  EXPECT_EQ(serve.received(), std::nullopt);
}

TEST(RequestRunningServe, TheKernelTableNamesOurOwnListener) {
  FakeServe serve(ServeScript{ServeScript::Mode::websocket, {text(R"({"id":1,"result":5})")}});
  auto options = test_options();
  // Puts the real lookup in place of the fixed answer. The fake listens as our own user, so the
  // request must get through and bring back 5.
  options.owner_of = net::find_tcp_socket_owner;
  EXPECT_EQ(describe(ask(serve.port(), options)), "result 5");
}

}  // namespace
}  // namespace zelto::request_client
