/*
 * Sends real HTTP calls to a local scripted server and checks what each reply turns into: a JSON
 * value, or an error with a message and an optional status. A table holds one scripted reply per
 * row, and a helper runs each call to its end on a loop of its own, so the rows share only the
 * client state and its clock. Two further tests cover calls that get no reply, one to a closed
 * port and one to a URL that is not HTTP.
 */
#include "runner/src/devices/relay/relay_reply.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/fake_provider_server.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/tests/devices/relay/relay_test_support.hpp"

namespace zelto::relay {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;

struct Outcome {
  bool ok = false;
  json::Value value;
  RelayCallError error;
};

// The loop lives for this one call and runs it to its end before returning, so the references the
// coroutine holds to `state` and `url` stay valid throughout.
Outcome call(const RelayClientState& state, std::string url) {
  testing::TestLoop loop;
  // The lambda is kept in a named variable because a coroutine reaches its captures through the
  // closure object, which has to outlive it.
  auto run = [&]() -> Task<Outcome> {
    RelayCall c;
    c.url = std::move(url);
    auto reply = co_await send_relay_call(state, std::move(c));
    if (reply.ok()) co_return Outcome{true, *reply, {}};
    co_return Outcome{false, {}, reply.error()};
  };
  return loop.run(run());
}

TEST(RelayReply, Table) {
  // One chunk goes out and then the connection closes. With status 500 the error shows the status
  // line and an empty body: the text "partial" does not appear in it.
  FakeReply cut = FakeReply::with_body(500, "");
  cut.body = {{"partial"}};
  cut.chunked = true;
  cut.ending = FakeReply::Ending::close;
  FakeReply cut_ok = cut;
  cut_ok.status = 200;
  // The body is whole JSON of 20 bytes, but 400 are declared. Only the declared length tells that
  // something is missing, so a parse that succeeds is not enough to accept the reply.
  FakeReply short_ok = FakeReply::with_body(200, R"({"blobs":[],"seq":4})");
  short_ok.chunked = false;
  short_ok.declared_length = 400;
  short_ok.ending = FakeReply::Ending::close;
  // 300 KiB is 307,200 bytes, past the quarter MiB (262,144) at which parsing moves to the
  // blocking pool.
  constexpr std::size_t large = 300 * 1024;
  struct Case {
    const char* name;
    FakeReply reply;
    bool ok;
    std::string value;  // compact JSON of the value, when ok
    std::string message;
    std::optional<std::uint16_t> status;
  };
  // Values are compared in compact form with their keys in order, so {"b":1,"a":[true]} is
  // expected as {"a":[true],"b":1}. A refusal shows the text under "error" only when it is a
  // string; a number or an object there gives the status line and the raw body. At the size limit,
  // two quotes around limit - 2 characters make exactly the limit and pass, while one byte more
  // fails whatever the status is.
  const Case cases[] = {
      {"204", FakeReply::with_body(204, ""), true, "null", "", std::nullopt},
      {"200 empty", FakeReply::with_body(200, ""), true, "null", "", std::nullopt},
      {"200 not JSON", FakeReply::with_body(200, "hello"), false, "", std::string(relay_reply_not_json_text), 200},
      {"200 JSON", FakeReply::with_body(200, R"({"b":1,"a":[true]})"), true, R"({"a":[true],"b":1})", "",
       std::nullopt},
      {"401 with error", FakeReply::with_body(401, R"({"error":"token expired"})"), false, "", "token expired", 401},
      {"500 text", FakeReply::with_body(500, "oops"), false, "", "500 Internal Server Error: oops", 500},
      {"418 empty", FakeReply::with_body(418, ""), false, "", "418 <unknown status code>: ", 418},
      {"404 empty", FakeReply::with_body(404, ""), false, "", "404 Not Found: ", 404},
      {"error a number", FakeReply::with_body(502, R"({"error":5})"), false, "", R"(502 Bad Gateway: {"error":5})",
       502},
      {"error an object", FakeReply::with_body(400, R"({"error":{"m":1}})"), false, "",
       R"(400 Bad Request: {"error":{"m":1}})", 400},
      {"a 3xx is a refusal", FakeReply::with_body(302, "", {{"location", "http://127.0.0.1:1/"}}), false, "",
       "302 Found: ", 302},
      {"cut mid-body", cut, false, "", "500 Internal Server Error: ", 500},
      {"cut mid-body, 2xx", cut_ok, false, "", std::string(relay_reply_cut_off_text), 200},
      {"shorter than its length, 2xx", short_ok, false, "", std::string(relay_reply_cut_off_text), 200},
      {"invalid UTF-8", FakeReply::with_body(500, "a\xff" "b"), false, "", "500 Internal Server Error: a\xEF\xBF\xBD" "b",
       500},
      // Past a quarter MiB a reply is parsed on the blocking pool, to the same ends.
      {"large not JSON", FakeReply::with_body(200, std::string(large, 'x')), false, "",
       std::string(relay_reply_not_json_text), 200},
      {"large invalid UTF-8", FakeReply::with_body(200, "\"" + std::string(large, 'x') + "\xff\""), true,
       "\"" + std::string(large, 'x') + "\xEF\xBF\xBD\"", "", std::nullopt},
      {"4 MiB", FakeReply::with_body(200, "\"" + std::string(relay_reply_limit - 2, 'x') + "\""), true,
       "\"" + std::string(relay_reply_limit - 2, 'x') + "\"", "", std::nullopt},
      {"past 4 MiB", FakeReply::with_body(200, std::string(relay_reply_limit + 1, 'x')), false, "",
       std::string(relay_reply_too_large_text), 200},
      {"a refusal past 4 MiB", FakeReply::with_body(500, std::string(relay_reply_limit + 1, 'x')), false, "",
       std::string(relay_reply_too_large_text), 500},
  };
  testing::ManualClock wall;
  const auto state = testing_support::relay_state(wall);
  for (const Case& c : cases) {
    // Each row gets a server of its own with a single reply, so no row can receive the reply of
    // another.
    FakeProviderServer server({c.reply});
    const Outcome outcome = call(*state, server.url() + "/v1/x");
    // Stops at the first row of the wrong kind, since the checks below read either the value or
    // the error depending on `c.ok`.
    ASSERT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.error.message;
    if (c.ok) {
      EXPECT_EQ(json::write_compact(outcome.value), c.value) << c.name;
    } else if (c.message == relay_reply_cut_off_text) {
      // Followed by the reader's own words.
      EXPECT_TRUE(outcome.error.message.starts_with(c.message)) << c.name << ": " << outcome.error.message;
      EXPECT_GT(outcome.error.message.size(), c.message.size()) << c.name;
    } else {
      EXPECT_EQ(outcome.error.message, c.message) << c.name;
      EXPECT_EQ(outcome.error.status, c.status) << c.name;
    }
  }
}

TEST(RelayReply, AClosedPortIsUnreachableWithoutStatus) {
  testing::ManualClock wall;
  const auto state = testing_support::relay_state(wall);
  std::string url;
  {
    // The server is destroyed at the end of this scope, while `url` keeps its address: the call
    // then goes to a port nobody listens on.
    FakeProviderServer server;
    url = server.url();
  }
  const Outcome outcome = call(*state, url + "/v1/health");
  ASSERT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.error.message.starts_with("relay unreachable: ")) << outcome.error.message;
  // The prefix alone is not enough; a reason has to follow it.
  EXPECT_GT(outcome.error.message.size(), std::string_view("relay unreachable: ").size());
  EXPECT_FALSE(outcome.error.status.has_value());
}

// No server is needed: the scheme alone leads to the error, which has the same prefix as a failed
// connection.
TEST(RelayReply, RefusesOtherSchemesWithoutSendingAnything) {
  testing::ManualClock wall;
  const auto state = testing_support::relay_state(wall);
  const Outcome outcome = call(*state, "file:///etc/passwd");
  ASSERT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.error.message.starts_with("relay unreachable: ")) << outcome.error.message;
}

}  // namespace
}  // namespace zelto::relay
