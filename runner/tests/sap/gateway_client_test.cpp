// The gateway client against the fake SAP service: the request form, the
// answer table, the session's refreshes, and the error texts.
#include "runner/src/sap/gateway_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <map>

#include "base/src/base/base64.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "runner/src/sap/gateway_error.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/src/sap/jwt_claims.hpp"
#include "runner/tests/support/fake_sap_service.hpp"
#include "base/tests/support/json_text.hpp"

namespace zelto::sap {
namespace {

namespace fn = gateway_function;
using testing::FakeSapService;

// Tests the gateway client over a local fake service, from the bytes of one request up to a whole
// session. The fixture joins the fake, a manual clock and an in-memory secret store to one client;
// tests script the fake's answers, run the client's tasks to their end, and then count the
// requests the fake has seen. Token lifetimes are measured against the manual clock, which the
// fixture sets to this second, while the network runs in real time. The last tests need no
// service: they check claim decoding and the sign-in error texts directly.
constexpr std::int64_t now_s = 1'000'000'000;

// Runs every task on one loop in real time (the fake answers on its own
// clock) and gives their results in order.
template <class T>
std::vector<T> run_all(std::vector<Task<T>> tasks) {
  boost::asio::io_context io;
  // One slot per task, sized before the start, so the coroutines can write by index and the order
  // in which they finish does not matter.
  std::vector<std::optional<T>> out(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    // The index is captured by value because the loop variable changes, and the task is moved into
    // the lambda, which co_spawn keeps until the coroutine has ended.
    boost::asio::co_spawn(
        io, [&, i, task = std::move(tasks[i])]() mutable -> Task<void> { out[i].emplace(co_await std::move(task)); },
        boost::asio::detached);
  }
  // Returns once no work is left on the loop. The slots are read after that, and reading one
  // relies on its task having stored a result.
  io.run();
  std::vector<T> results;
  for (auto& r : out) results.push_back(std::move(*r));
  return results;
}
template <class T>
T run_one(Task<T> task) {
  std::vector<Task<T>> tasks;
  // push_back can move the task in, where an initializer list would have to copy it.
  tasks.push_back(std::move(task));
  return std::move(run_all(std::move(tasks)).front());
}

// A secret store held in a map. Tests seed and inspect items directly, and setting failing makes
// get, set and remove all return an error without touching the map.
class MemorySecrets final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view name) override {
    if (failing) return fail("store broken");
    auto found = items.find(std::string(name));
    // Both branches name the same optional type, since the conditional operator needs one common
    // type before the result is wrapped. A missing item is a success without a value, not an
    // error.
    return found == items.end() ? std::optional<std::string>() : std::optional<std::string>(found->second);
  }
  Status set(std::string_view name, std::string_view value) override {
    if (failing) return fail("store broken");
    items[std::string(name)] = std::string(value);
    return {};
  }
  Status remove(std::string_view name) override {
    if (failing) return fail("store broken");
    items.erase(std::string(name));
    return {};
  }
  std::map<std::string, std::string> items;
  bool failing = false;
};

// Builds a client with everything it talks to. The client is declared last, so it is destroyed
// first, while the service, clock and secrets still exist.
struct GatewayFixture {
  FakeSapService service;
  testing::ManualClock clock;
  // Shared with the client, so a test sees what the client stores and can change items or failing
  // behind its back.
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::unique_ptr<GatewayClient> client;
  explicit GatewayFixture(std::string url_suffix = "", GatewayClientOptions options = {}) {
    clock.set_since_epoch(std::chrono::seconds(now_s));
    client = std::make_unique<GatewayClient>(service.url() + url_suffix, secrets, clock, options);
  }
  // Signs in with a token of these claims and a refresh token the fake accepts.
  void hold_token(json::Value claims) {
    // Writing the minted token as a JSON value adds the quotes it needs inside the text. If
    // storing fails, ASSERT_TRUE leaves only this helper, not the calling test.
    ASSERT_TRUE(client->store_gateway_tokens(testing::json_value(R"({"token":)" + json::write_compact(json::Value(service.mint(claims))) +
                                                   R"(,"refreshToken":"r0"})"))
                    .ok());
    service.accept_refresh_token("r0");
  }
  // The expiry is counted from the fixture's clock: 120 gives an exp of 1000000120, and a negative
  // number gives a token that has already expired.
  json::Value claims_expiring_in(std::int64_t seconds) {
    return testing::json_value(R"({"sub":"u1","exp":)" + std::to_string(now_s + seconds) + "}");
  }
  // Sends one request with just the token given here, so the answer is seen without the session's
  // refresh and retry.
  Result<json::Value> post(std::optional<std::string> token = std::nullopt) {
    return run_one(client->post_backend_request(fn::query, fn::viewer, json::Object{}, std::move(token)));
  }
  // Goes through the session: the held token is used, and a refresh may come before the call or
  // after a refusal.
  Result<json::Value> call(std::string_view function = fn::viewer) {
    return run_one(client->call_backend_function(fn::query, function, json::Object{}));
  }
};

TEST(GatewayRequest, ExactFormWithAndWithoutToken) {
  // The slashes added to the URL must vanish: the targets below begin with a single slash, and
  // url() equals the service's own URL.
  GatewayFixture f("//");
  (void)f.post();
  (void)run_one(f.client->post_backend_request(fn::mutation, fn::confirm_systems,
                                               testing::json_value(R"({"organizationId":"o1","systemIds":[]})"), "tok"));
  const auto requests = f.service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/query");
  // Keys are written in byte order, args before format before path. The text is 59 bytes long,
  // which is the Content-Length checked below.
  EXPECT_EQ(requests[0].body, R"({"args":{},"format":"json","path":"protected/users:viewer"})");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(f.service.port());
  // The whole list is compared, so an extra header or another order fails too. Without a token
  // there must be no Authorization header.
  EXPECT_EQ(requests[0].headers, (std::vector<std::string>{host, "Content-Type: application/json", "Content-Length: 59"}));
  EXPECT_EQ(requests[1].target, "/api/mutation");
  EXPECT_EQ(requests[1].body,
            R"({"args":{"organizationId":"o1","systemIds":[]},"format":"json","path":"protected/sap_devices:confirmSystems"})");
  EXPECT_EQ(requests[1].headers,
            (std::vector<std::string>{host, "Content-Type: application/json", "Authorization: Bearer tok",
                                      "Content-Length: 109"}));
  EXPECT_EQ(f.client->url(), f.service.url());
}

TEST(GatewayRequest, UrlRulesBeforeAnyByte) {
  // No fake service is started here, so both messages have to come from the check of the URL
  // itself.
  testing::ManualClock clock;
  auto secrets = std::make_shared<MemorySecrets>();
  GatewayClient none("", secrets, clock);
  GatewayClient plain("http://gateway.example:80", secrets, clock);
  EXPECT_EQ(run_one(none.post_backend_request(fn::query, fn::viewer, json::Object{}, std::nullopt)).error().message(),
            "the gateway could not be reached: no gateway URL is set (SAP_GATEWAY_URL)");
  EXPECT_EQ(run_one(plain.post_backend_request(fn::query, fn::viewer, json::Object{}, "t")).error().message(),
            "the gateway could not be reached: the gateway URL must use https");
}

TEST(GatewayRequest, AnswerTable) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;  // compact value, or the error message after "!"
  };
  // The JSON body outranks the HTTP status, so a success body under status 500 still gives its
  // value. For an error, errorData wins if it is a string, then errorMessage; with neither, the
  // whole body becomes the message in compact form. Status 401 means not signed in even if the
  // body is no JSON.
  const Case cases[] = {
      {"500 success", 500, R"({"status":"success","value":{"b":1,"a":2}})", R"({"a":2,"b":1})"},
      {"no value", 200, R"({"status":"success"})", "null"},
      {"errorData wins", 200, R"({"status":"error","errorData":"data","errorMessage":"msg"})",
       "!the gateway answered: data"},
      {"errorData object", 200, R"({"status":"error","errorData":{"x":1},"errorMessage":"msg"})",
       "!the gateway answered: msg"},
      {"neither a string", 200, R"({"z":1,"status":"fail","a":[true]})",
       R"(!the gateway answered: {"a":[true],"status":"fail","z":1})"},
      {"not authenticated inside", 200, R"({"status":"error","errorMessage":"Sorry: Not authenticated here"})",
       "!not signed in"},
      {"401 unread", 401, "<html>", "!not signed in"},
  };
  GatewayFixture f;
  for (const Case& c : cases) {
    f.service.script(fn::viewer, c.status, c.body);
    const Result<json::Value> got = f.post();
    const std::string text = got.ok() ? json::write_compact(*got) : "!" + got.error().message();
    EXPECT_EQ(text, c.expected) << c.name;
  }
  // A 502 page that is no JSON did not come from the gateway's functions, so it counts as
  // unreachable, like the dropped connection below.
  f.service.script(fn::viewer, 502, "<html>bad gateway</html>");
  const auto html = f.post();
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(gateway_error_of(html.error())->kind, GatewayErrorKind::unreachable) << html.error().message();
  f.service.script_drop(fn::viewer);
  const auto dropped = f.post();
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(gateway_error_of(dropped.error())->kind, GatewayErrorKind::unreachable) << dropped.error().message();
}

TEST(GatewayRequest, WholeRequestLimit) {
  // The 200 ms limit runs out before the delayed answer arrives, and that is reported as
  // unreachable, not as a kind of its own.
  GatewayFixture f("", GatewayClientOptions{std::chrono::milliseconds(200), false});
  f.service.script_delay(fn::viewer, 2.0);
  const auto late = f.post();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(gateway_error_of(late.error())->kind, GatewayErrorKind::unreachable) << late.error().message();
}

TEST(GatewaySession, FreshTokenBoundary) {
  // A token is fresh only with more than 120 seconds left: at 120 the client signs in again first,
  // at 121 it uses the token as it is.
  for (const auto& [left, refreshes] : std::vector<std::pair<int, std::size_t>>{{120, 1}, {121, 0}}) {
    GatewayFixture f;
    f.hold_token(f.claims_expiring_in(left));
    EXPECT_TRUE(f.call().ok()) << left;
    EXPECT_EQ(f.service.requests_for(fn::sign_in).size(), refreshes) << left;
    // One call in both cases shows that the refresh came before the request and not after a
    // refusal.
    EXPECT_EQ(f.service.requests_for(fn::viewer).size(), 1u) << left;
  }
}

TEST(GatewaySession, UnusableExpRefreshesBeforeTheCall) {
  const std::string padded_claims = encode_base64(std::string_view(R"({"exp":99999999999})"));  // ends in "="
  // No exp, a fraction, a string, and 2^63, which is one more than a signed 64-bit integer can
  // hold. All four are treated as expired.
  const std::vector<std::string> claims = {R"({"sub":"u1"})", R"({"exp":1.5})", R"({"exp":"x"})",
                                           R"({"exp":9223372036854775808})"};
  for (const std::string& c : claims) {
    GatewayFixture f;
    f.hold_token(testing::json_value(c));
    EXPECT_TRUE(f.call().ok()) << c;
    EXPECT_EQ(f.service.requests_for(fn::sign_in).size(), 1u) << c;
  }
  ASSERT_TRUE(padded_claims.ends_with("="));
  EXPECT_EQ(decode_jwt_claims("h." + padded_claims + ".s"), std::nullopt);
  // Claims that cannot be decoded count as an exp of 0, so at time 5 the result is 0 - 5 = -5.
  EXPECT_EQ(compute_jwt_seconds_left("h." + padded_claims + ".s", 5), -5);
}

TEST(GatewaySession, RefusedTokenGivesOneRefreshAndOneMoreCall) {
  GatewayFixture f;
  f.hold_token(f.claims_expiring_in(3600));
  // Three refusals are prepared, one more than the client may use up. Exactly two calls below show
  // that it stops after a single retry and does not loop.
  f.service.script(fn::viewer, 200, R"({"status":"error","errorMessage":"Not authenticated"})", 3);
  EXPECT_EQ(f.call().error().message(), "not signed in");
  EXPECT_EQ(f.service.requests_for(fn::viewer).size(), 2u);
  EXPECT_EQ(f.service.requests_for(fn::sign_in).size(), 1u);
}

TEST(GatewaySession, ConcurrentCallsShareOneRefresh) {
  GatewayFixture f;
  // The token ran out ten seconds ago, so all ten calls find that they need a refresh. They run on
  // one loop and must wait for the same sign-in request instead of sending ten.
  f.hold_token(f.claims_expiring_in(-10));
  std::vector<Task<Result<json::Value>>> calls;
  for (int i = 0; i < 10; ++i) calls.push_back(f.client->call_backend_function(fn::query, fn::viewer, json::Object{}));
  // The text after << is evaluated only if the check fails, so error() is not called on a success.
  for (const auto& result : run_all(std::move(calls))) EXPECT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(f.service.requests_for(fn::sign_in).size(), 1u);
  EXPECT_EQ(f.service.requests_for(fn::viewer).size(), 10u);
}

TEST(GatewaySession, RefusedRefreshSignsOut) {
  GatewayFixture f;
  // Placed straight into the store, so the client holds no access token, and the fake was never
  // told to accept this refresh token.
  f.secrets->items[std::string(fn::refresh_token_item)] = "unknown";
  // A refusal by the gateway is a normal answer, false, and it clears the stored token. An error
  // is kept for cases such as a store that cannot be read.
  EXPECT_EQ(run_one(f.client->refresh_gateway_session(std::nullopt)).value(), false);
  EXPECT_TRUE(f.secrets->items.empty());
  EXPECT_FALSE(f.client->has_gateway_refresh_token());
  EXPECT_EQ(f.call().error().message(), "not signed in");
  // Nothing stored: no request at all.
  const std::size_t before = f.service.requests().size();
  // With no refresh token left the result is again false, and the unchanged request count shows
  // that the gateway was not asked.
  EXPECT_EQ(run_one(f.client->refresh_gateway_session(std::nullopt)).value(), false);
  EXPECT_EQ(f.service.requests().size(), before);
}

TEST(GatewaySession, StoreFailuresAndBadTokens) {
  GatewayFixture f;
  f.secrets->failing = true;
  EXPECT_EQ(f.client->store_gateway_tokens(testing::json_value(R"({"token":"t","refreshToken":"r"})")).error().message(),
            "the keychain: store broken");
  // This returns a plain bool, so a store that cannot be read looks like one without a token as
  // long as no access token is held.
  EXPECT_FALSE(f.client->has_gateway_refresh_token());
  EXPECT_EQ(run_one(f.client->refresh_gateway_session(std::nullopt)).error().message(), "the keychain: store broken");
  f.secrets->failing = false;
  EXPECT_EQ(f.client->store_gateway_tokens(testing::json_value(R"({"token":1,"refreshToken":"r"})")).error().message(),
            "the gateway answered: the gateway gave no tokens");
  // The refresh token in that answer was a valid string, yet it must not be stored alone when the
  // access token is unusable.
  EXPECT_TRUE(f.secrets->items.empty());
  // A held token counts as signed in even when the store cannot be read.
  ASSERT_TRUE(f.client->store_gateway_tokens(testing::json_value(R"({"token":"t","refreshToken":"r"})")).ok());
  f.secrets->failing = true;
  EXPECT_TRUE(f.client->has_gateway_refresh_token());
}

TEST(GatewaySession, Subject) {
  struct Case {
    const char* sub;
    std::optional<std::string> expected;
  };
  // The subject ends at the first "|": "u1|x" gives u1, while "|x" leaves nothing and so gives no
  // subject. The exp of 1 is long past, so reading the subject does not depend on a fresh token.
  for (const Case& c : {Case{"u1|x", "u1"}, Case{"|x", std::nullopt}, Case{"u1", "u1"}}) {
    GatewayFixture f;
    f.hold_token(testing::json_value(std::string(R"({"exp":1,"sub":")") + c.sub + "\"}"));
    EXPECT_EQ(f.client->read_jwt_subject(), c.expected) << c.sub;
  }
}

TEST(JwtClaims, OutsideVectors) {
  // The example token of RFC 7519 section 3.1.
  const std::string token =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
      "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const auto claims = decode_jwt_claims(token);
  ASSERT_TRUE(claims);
  EXPECT_EQ(json::write_compact(*claims), R"({"exp":1300819380,"http://example.com/is_root":true,"iss":"joe"})");
  // An expired token gives a negative number, here -399180620, and is not cut off at zero.
  EXPECT_EQ(compute_jwt_seconds_left(token, 1'700'000'000), 1300819380 - 1'700'000'000);
  // RFC 4648 vectors: "1" is MQ unpadded; its padded form, a lone symbol
  // and stray bits are refused.
  EXPECT_TRUE(decode_jwt_claims("h.MQ.s"));
  // The signature part may be missing: the claims end at the second dot or at the end of the text.
  // They need not be an object either, as "1" is a bare number.
  EXPECT_TRUE(decode_jwt_claims("h.MQ"));
  EXPECT_FALSE(decode_jwt_claims("h.MQ==.s"));
  EXPECT_FALSE(decode_jwt_claims("h.M.s"));
  // M and R stand for 001100 and 010001. The first eight bits are "1", but the four left over are
  // 0001 and not zero; with MQ they are 0000.
  EXPECT_FALSE(decode_jwt_claims("h.MR.s"));
  EXPECT_FALSE(decode_jwt_claims("no-dot"));
}

TEST(MapSignInError, Table) {
  struct Case {
    Error error;
    std::string expected;
  };
  // Gateway errors become "code: message", and the code comes from the error's kind and the
  // gateway's own text. That is why an answer that itself begins with "the gateway answered:"
  // keeps both prefixes. Errors from elsewhere get no code: just their outermost message is shown,
  // so the inner "bad_request: x" does not appear.
  const Case cases[] = {
      {not_signed_in_error(), "not_signed_in: not signed in"},
      {answered_error("Could not verify code"), "invalid_code: the gateway answered: Could not verify code"},
      {answered_error("This beta is invite-only"), "not_invited: the gateway answered: This beta is invite-only"},
      {answered_error("nope"), "gateway_refused: the gateway answered: nope"},
      {answered_error("the gateway answered: x"), "gateway_refused: the gateway answered: the gateway answered: x"},
      {unreachable_error("timeout"), "gateway_unreachable: the gateway could not be reached: timeout"},
      {describe_secret_store_error(Error("protected value does not open")),
       "the keychain: protected value does not open"},
      {Error("bad_request: x").context("outer"), "outer"},
  };
  for (const Case& c : cases) EXPECT_EQ(map_sign_in_error(c.error), c.expected);
}

}  // namespace
}  // namespace zelto::sap
