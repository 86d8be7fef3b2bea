/*
 * Checks how a machine signs in to the relay, how its token is cached and renewed, how a joining
 * machine is attested, and how the shared HTTP client is replaced. A sign-in is two posts, a
 * challenge that returns a nonce and a verify that returns a token, and the tests count requests
 * to tell a cached token from a new one. Token times come from a manual clock that the tests move
 * by hand. The client tests at the end use plain scripted servers and look at which client and
 * connection a call uses before and after a rebuild.
 */
#include "runner/src/devices/relay/relay_sign_in.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/spawn.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/devices/relay/machine_attestation.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/tests/devices/relay/relay_test_support.hpp"
#include "runner/tests/support/fake_relay.hpp"

namespace zelto::relay {
namespace {

using namespace std::chrono_literals;
using testing::FakeRelay;
using testing::FakeReply;
using testing::header_value;

// `wall` is declared before `state` because the state is built with a reference to it, and members
// are initialized in order of declaration. The machine is registered in the constructor, so the
// fake relay knows its keys before the first sign-in.
struct SignInFixture : ::testing::Test {
  testing::TestLoop loop;
  testing::ManualClock wall;
  std::shared_ptr<RelayClientState> state = testing_support::relay_state(wall);
  FakeRelay relay;
  keys::MachineKeys machine = keys::generate_machine_keys();

  SignInFixture() { relay.register_machine(machine.signing_public_key_text(), machine.box_public_key_text()); }

  // Reads the time through the state, so expected expiries are computed on the same clock the
  // token checks use.
  std::int64_t now() const { return state->read_unix_time_secs(); }

  // Asks the relay each time, even with a fresh token in the cache, and replaces the cached token
  // on success.
  RelayResult<std::string> sign_in() { return loop.run(sign_in_to_relay(*state, relay.url(), machine)); }
  // Goes through the cache: it signs in only when no token is cached or the cached one is too
  // close to its expiry.
  RelayResult<std::string> access_token() { return loop.run(relay_access_token(*state, relay.url(), machine)); }
};

TEST_F(SignInFixture, SignsTheNonceAsTextAndCachesTheToken) {
  // A nonce that is valid base64url is still signed as its characters; the
  // fake relay checks the signature over exactly those bytes.
  relay.set_next_nonce("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  auto token = sign_in();
  ASSERT_TRUE(token.ok()) << token.error().message;
  EXPECT_EQ(*token, relay.tokens().at(0));
  EXPECT_EQ(state->cached_token()->token, *token);

  const auto requests = relay.requests();
  // One challenge and one verify, in that order. Other tests rely on this cost of two requests for
  // each full sign-in.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/auth/challenge");
  EXPECT_EQ(requests[0].body, R"({"machine_pubkey":")" + machine.signing_public_key_text() + R"("})");
  EXPECT_EQ(requests[1].target, "/v1/auth/verify");
  EXPECT_TRUE(requests[1].body.starts_with(R"({"machine_pubkey":")" + machine.signing_public_key_text() +
                                           R"(","nonce":"AAAA)"));
  for (const auto& request : requests) {
    EXPECT_EQ(header_value(request, "zelto-protocol"), "2");
    EXPECT_EQ(header_value(request, "user-agent"), "zelto/0.1.9 (linux)");
    EXPECT_EQ(header_value(request, "content-type"), "application/json");
    // These two calls are what obtains the token, so neither can carry one.
    EXPECT_FALSE(header_value(request, "authorization").has_value());
  }
}

TEST_F(SignInFixture, MissingNonceOrTokenHasNoStatus) {
  // The reply is good JSON with status 200, but the nonce is not a string. The error has no status
  // because the relay did not refuse the call.
  relay.script("POST /v1/auth/challenge", FakeReply::with_body(200, R"({"nonce":5})"));
  auto no_nonce = sign_in();
  ASSERT_FALSE(no_nonce.ok());
  EXPECT_EQ(no_nonce.error(), (RelayCallError{"no nonce", std::nullopt}));
  // A 204 reads as JSON null, which has no nonce either, so the outcome is the same.
  relay.script("POST /v1/auth/challenge", FakeReply::with_body(204, ""));
  EXPECT_EQ(sign_in().error(), (RelayCallError{"no nonce", std::nullopt}));
  // A scripted reply serves one request, so the challenge is answered by the fake relay itself
  // again and the sign-in gets as far as verify.
  relay.script("POST /v1/auth/verify", FakeReply::with_body(200, R"({"token":null})"));
  EXPECT_EQ(sign_in().error(), (RelayCallError{"no token", std::nullopt}));
  // A refusal by the relay is passed on with its own text and its status, unlike the malformed
  // replies above.
  relay.script("POST /v1/auth/challenge", FakeReply::with_body(404, R"({"error":"unknown machine"})"));
  EXPECT_EQ(sign_in().error(), (RelayCallError{"unknown machine", 404}));
  // None of the four failed attempts may leave anything in the cache.
  EXPECT_FALSE(state->cached_token().has_value());
}

// The nonce is signed as text, so the relay chooses what the machine key signs. Only 16 to 128
// characters of the base64url alphabet are accepted: 16 and 64 + 64 = 128 pass, 15 and 129 do not.
// JSON, padding, dots and spaces are refused whatever their length.
TEST_F(SignInFixture, SignsOnlyShortBase64UrlNonces) {
  struct Case {
    std::string nonce;
    bool signed_in;
  };
  const Case cases[] = {
      {std::string(16, 'a'), true},
      {std::string(64, '0') + std::string(64, 'Z'), true},
      {"0123456789abcdef-_AZ", true},
      {std::string(15, 'a'), false},
      {std::string(129, 'a'), false},
      {R"({"job":"x","id":"1234567890"})", false},
      {std::string(20, 'a') + "=", false},
      {std::string(20, 'a') + ".b", false},
      {std::string(20, 'a') + " b", false},
  };
  for (const Case& c : cases) {
    relay.set_next_nonce(c.nonce);
    const std::size_t before = relay.request_count();
    const auto token = sign_in();
    EXPECT_EQ(token.ok(), c.signed_in) << c.nonce;
    if (c.signed_in) continue;
    EXPECT_EQ(token.error(), (RelayCallError{"bad nonce", std::nullopt})) << c.nonce;
    // A refused nonce costs the challenge alone; a full sign-in would have added two requests.
    EXPECT_EQ(relay.request_count(), before + 1) << c.nonce << ": no /v1/auth/verify";
    EXPECT_EQ(relay.requests().back().target, "/v1/auth/challenge");
  }
}

TEST_F(SignInFixture, UnusableExpiryMeansTenMinutes) {
  // An absent expiry, a text, a fraction, and 2^63, which is one more than an int64_t holds. The
  // last is parsed from text because it does not fit in a signed literal.
  const std::optional<json::Value> expiries[] = {std::nullopt, json::Value("x"), json::Value(1.5),
                                                 *json::parse("9223372036854775808")};
  for (const auto& expiry : expiries) {
    relay.set_token_expiry(expiry);
    ASSERT_TRUE(sign_in().ok());
    EXPECT_EQ(state->cached_token()->expires_at, now() + 600) << (expiry ? json::write_compact(*expiry) : "absent");
  }
  // Reused for 540 seconds, renewed at the 540th.
  const std::string first = state->cached_token()->token;
  const std::size_t before = relay.request_count();
  wall.advance(539s);
  EXPECT_EQ(*access_token(), first);
  EXPECT_EQ(relay.request_count(), before);
  // Of the 600 seconds, 61 were left at the previous check and 60 are left now, which is where the
  // token stops being used. The renewal shows as two more requests.
  wall.advance(1s);
  const auto renewed = access_token();
  ASSERT_TRUE(renewed.ok());
  EXPECT_NE(*renewed, first);
  EXPECT_EQ(relay.request_count(), before + 2);
}

TEST_F(SignInFixture, TokenIsUsedUntilSixtySecondsBeforeItsExpiry) {
  // The clock stands still in this test; the margin is probed through the expiry instead. With 61
  // seconds left the token is kept, with 60 it counts as stale.
  relay.set_token_expiry(json::Value(static_cast<long long>(now() + 61)));
  const std::string kept = *sign_in();
  EXPECT_EQ(*access_token(), kept);
  relay.set_token_expiry(json::Value(static_cast<long long>(now() + 60)));
  // Signing in directly replaces the kept token, although that one was still usable, with one that
  // is stale from the start.
  const std::string stale = *sign_in();
  const std::size_t before = relay.request_count();
  const std::string fresh = *access_token();
  EXPECT_NE(fresh, stale);
  EXPECT_EQ(relay.request_count(), before + 2);
  // A negative expiry is an integer too: long stale.
  state->store_token(RelayToken{"old", INT64_MIN});
  EXPECT_NE(*access_token(), "old");
}

TEST_F(SignInFixture, AFailedSignInLeavesTheCache) {
  const std::string kept = *sign_in();
  // The challenge still succeeds, so the failure comes at the last step, just before a token would
  // be stored.
  relay.script("POST /v1/auth/verify", FakeReply::with_body(500, "down"));
  const auto failed = sign_in();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (RelayCallError{"500 Internal Server Error: down", 500}));
  EXPECT_EQ(state->cached_token()->token, kept);
  // Forgetting is explicit: a failed sign-in keeps the old token, and this call is what empties
  // the cache.
  state->forget_relay_token();
  EXPECT_FALSE(state->cached_token().has_value());
}

// Sign-ins under way are not shared. Both callers find the cache empty, each gets a token of its
// own, and the cache ends up with one of the two; the test does not fix which.
TEST_F(SignInFixture, TwoCallersWithAnEmptyCacheBothSignIn) {
  auto one = [&]() -> Task<std::string> {
    auto token = co_await relay_access_token(*state, relay.url(), machine);
    co_return token.ok() ? *token : token.error().message;
  };
  auto both = [&]() -> Task<std::pair<std::string, std::string>> {
    // Both are spawned before either is joined, so the second does not wait for the first to fill
    // the cache.
    auto a = spawn(loop.executor(), one());
    auto b = spawn(loop.executor(), one());
    std::string first = co_await a.join();
    std::string second = co_await b.join();
    co_return std::pair{first, second};
  };
  const auto [first, second] = loop.run(both());
  EXPECT_NE(first, second);
  EXPECT_EQ(relay.tokens().size(), 2u);
  const std::string cached = state->cached_token()->token;
  EXPECT_TRUE(cached == first || cached == second);
}

TEST_F(SignInFixture, AttestationIsSignedOverThePayloadItCarries) {
  const keys::IdentityKeys identity = keys::generate_identity_keys();
  const keys::MachineKeys joining = keys::generate_machine_keys();
  auto posted = loop.run(post_machine_attestation(*state, relay.url(), identity, joining.signing_public_key_text(),
                                                  joining.box_public_key_text()));
  ASSERT_TRUE(posted.ok()) << posted.error().message;
  ASSERT_EQ(relay.attestations().size(), 1u);
  const std::string text = relay.attestations()[0];
  // The signed text is compared byte for byte: keys in alphabetical order, no spaces, and `ts`
  // from the manual clock. A change of order or spacing would change what the signature covers.
  EXPECT_EQ(text, R"({"content_pubkey":")" + identity.box_public_key_text() + R"(","identity_pubkey":")" +
                      identity.signing_public_key_text() + R"(","machine":{"box_pubkey":")" +
                      joining.box_public_key_text() + R"(","machine_pubkey":")" + joining.signing_public_key_text() +
                      R"("},"ts":)" + std::to_string(now()) + "}");
  EXPECT_TRUE(relay.knows_machine(joining.signing_public_key_text()));
  const auto request = relay.requests().back();
  EXPECT_EQ(request.target, "/v1/identities");
  // The payload travels as a JSON string, not as a nested object, so the receiver can check the
  // signature over the exact text.
  EXPECT_TRUE(request.body.starts_with(R"({"payload":")"));
  EXPECT_FALSE(header_value(request, "authorization").has_value());

  relay.script("POST /v1/identities", FakeReply::with_body(403, R"({"error":"bad attestation"})"));
  // The keys "m" and "b" are mere fillers: the scripted 403 decides the outcome.
  auto refused = loop.run(post_machine_attestation(*state, relay.url(), identity, "m", "b"));
  EXPECT_EQ(refused.error(), (RelayCallError{"bad attestation", 403}));
}

TEST(RelayClientState, AFailedRebuildKeepsTheOldClient) {
  testing::ManualClock wall;
  int builds = 0;
  auto state = *RelayClientState::create(
      [&]() -> Result<RelayHttpClientHandle> {
        // The first build, made by create(), succeeds; each later one fails, so the rebuild below
        // has no new client to install.
        if (++builds > 1) return fail("no TLS today");
        return build_relay_http_client();
      },
      &wall);
  const RelayHttpClientHandle before = state->shared_relay_http_client();
  testing::LogCapture capture("zelto::relay=warn");
  state->rebuild_relay_http_client();
  // The same handle is still shared, so calls can go on, and the failure shows only as one warning
  // in the log.
  EXPECT_EQ(state->shared_relay_http_client(), before);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN building the relay client error=no TLS today"), std::string::npos) << lines[0];
}

TEST(RelayClientState, CallsUnderWayFinishOnTheOldClient) {
  testing::ManualClock wall;
  auto state = testing_support::relay_state(wall);
  testing::FakeReply slow = testing::FakeReply::with_body(200, "");
  // The second part comes 300 ms after the first, which leaves time to swap the client while the
  // reply is still arriving.
  slow.body = {{R"({"protocol":)", 0ms}, {"2}", 300ms}};
  slow.chunked = true;
  testing::FakeProviderServer server({slow});
  testing::TestLoop loop;
  const RelayHttpClientHandle before = state->shared_relay_http_client();
  auto fetch = [&]() -> Task<std::string> {
    RelayCall call;
    call.url = server.url() + "/v1/health";
    auto reply = co_await send_relay_call(*state, std::move(call));
    co_return reply.ok() ? json::write_compact(*reply) : reply.error().message;
  };
  // Started but not awaited. The loop is then turned until the server has seen the request, so the
  // rebuild falls in the middle of the call.
  auto running = loop.start(fetch());
  while (server.request_count() == 0) loop.run_until_idle();
  state->rebuild_relay_http_client();
  EXPECT_NE(state->shared_relay_http_client(), before);
  // The whole reply arrives although the state already shares another client.
  EXPECT_EQ(loop.run(running.join()), R"({"protocol":2})");
}

}  // namespace
}  // namespace zelto::relay

namespace zelto::relay {
namespace {

TEST(RelayClientState, ARebuildDropsTheOldConnections) {
  testing::ManualClock wall;
  auto state = testing_support::relay_state(wall);
  // Three replies for three calls: two before the rebuild, which reuse one connection, and one
  // after it.
  testing::FakeProviderServer server({testing::FakeReply::with_body(200, "{}"), testing::FakeReply::with_body(200, "{}"),
                                      testing::FakeReply::with_body(200, "{}")});
  testing::TestLoop loop;
  auto health = [&]() -> Task<bool> {
    RelayCall call;
    call.url = server.url() + "/v1/health";
    co_return (co_await send_relay_call(*state, std::move(call))).ok();
  };
  ASSERT_TRUE(loop.run(health()));
  ASSERT_TRUE(loop.run(health()));
  EXPECT_EQ(server.closed_by_client(), 0u);  // one connection, kept for reuse
  state->rebuild_relay_http_client();
  // The old pool went with the old client, closing its connection.
  EXPECT_TRUE(server.wait_for_closed_by_client(1));
  // The new client has to open a connection of its own, as the old one is closed.
  ASSERT_TRUE(loop.run(health()));
}

}  // namespace
}  // namespace zelto::relay
