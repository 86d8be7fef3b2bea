/*
 * Tests when a Grok token set is due for renewal and what a refresh makes of the server's answers.
 * Most cases go through refresh_against, which gives a fake server one reply, runs the refresh on
 * a test loop and returns the outcome together with the requests that arrived. Expected tokens mix
 * members of the reply with members of loaded_tokens, so the values r0, acc0 and e0 in a result
 * mark what was carried over. Transport failures need a server that is gone or breaks off, so they
 * have a test of their own.
 */
#include "agent/src/providers/grok/grok_tokens.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/fake_token_source.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;

// Expected expiries are compared exactly with this value plus a lifetime in seconds, so a refresh
// that read the real time would fail the table.
constexpr std::uint64_t kTokenNow = testing::ManualClock::kWallStart.count();

// The set a refresh starts from. Its id token, old-id, turns up in no expected outcome: a reply
// without an id token leaves that member empty, while the refresh token, account and email are
// kept.
GrokTokens loaded_tokens() {
  return GrokTokens{"a0", "r0", std::string("old-id"), std::string("acc0"), std::string("e0"), kTokenNow};
}

// Holds the requests next to the outcome because the server that recorded them ends with
// refresh_against.
struct Refreshed {
  Result<GrokTokens> tokens;
  std::vector<testing::RecordedRequest> requests;
};

Refreshed refresh_against(FakeReply reply) {
  // One scripted reply is enough, since a refresh is expected to send a single request.
  FakeProviderServer server({std::move(reply)});
  auto client = testing::real_time_http_client();
  testing::TestLoop loop;
  // The issuer has a path of its own, so the wire test can see that the token path is appended to
  // it and does not replace it.
  GrokRefresh refresh{server.url() + "/issuer", "grok-client", std::chrono::seconds(10)};
  const GrokTokens loaded = loaded_tokens();
  auto tokens = loop.run(refresh_grok_tokens(*client, refresh, loaded, CancellationToken()));
  return Refreshed{std::move(tokens), server.requests()};
}

TEST(GrokTokens, DueFromThreeHundredSecondsAhead) {
  testing::ManualClock clock;
  struct Case {
    std::uint64_t expires_at;
    bool due;
  };
  // Due means that expires_at is at most 300 seconds after now: the first row sits on the limit,
  // the second one second past it. The rows 0 and UINT64_MAX guard the unsigned arithmetic: taking
  // now away from 0, or adding 300 to UINT64_MAX, would wrap and turn the answer round.
  const Case cases[] = {{kTokenNow + 300, true}, {kTokenNow + 301, false}, {kTokenNow, true}, {0, true}, {UINT64_MAX, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_at);
    GrokTokens tokens;
    tokens.expires_at = c.expires_at;
    EXPECT_EQ(grok_tokens_due(tokens, clock), c.due);
  }
  // A clock before 1970 counts as 0.
  clock.set_since_epoch(std::chrono::nanoseconds(0));
  GrokTokens tokens;
  // With now at 0 the limit is 300 itself, so 300 is due and 301 is not.
  tokens.expires_at = 300;
  EXPECT_TRUE(grok_tokens_due(tokens, clock));
  tokens.expires_at = 301;
  EXPECT_FALSE(grok_tokens_due(tokens, clock));
  EXPECT_EQ(grok_token_url("https://auth.example.test"), "https://auth.example.test/oauth2/token");
}

TEST(GrokTokens, TheRefreshRequestOnTheWire) {
  const auto refreshed = refresh_against(FakeReply::with_body(200, R"({"access_token":"a1"})"));
  ASSERT_TRUE(refreshed.tokens.ok()) << refreshed.tokens.error().message();
  // Stops the test before requests[0] is read from an empty list, and shows that a success takes
  // one request.
  ASSERT_EQ(refreshed.requests.size(), 1u);
  const auto& seen = refreshed.requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/issuer/oauth2/token");
  EXPECT_EQ(testing::caller_header_lines(seen),
            (std::vector<http::HeaderLine>{{"Accept", "application/json"},
                                           {"Content-Type", "application/x-www-form-urlencoded"}}));
  // The body is form encoded, not JSON, and sends the loaded refresh token r0; the access token a0
  // has no place in it.
  EXPECT_EQ(seen.body, "grant_type=refresh_token&refresh_token=r0&client_id=grok-client");
}

TEST(GrokTokens, AnswersGiveTokensOrFailures) {
  // The two tokens carry different sub values, so the account in a result tells its source: acc-id
  // comes from the id token, acc-access from the access token and acc0 from the loaded set. The id
  // token is asked first.
  const std::string id_token = testing::unsigned_jwt(R"({"sub":"acc-id","email":"id@example.test"})");
  const std::string access_jwt = testing::unsigned_jwt(R"({"sub":"acc-access"})");
  // Follows the failure text for the 403 reply and for messages that contain "not eligible" or
  // "subscription". The match is case-sensitive: the row with "Not Eligible" expects no such
  // ending.
  const std::string subscription = ". Grok sign-in needs a SuperGrok or X Premium+ subscription.";
  struct Case {
    const char* name;
    FakeReply reply;
    // Without a value here the refresh must fail with the text in failure.
    std::optional<GrokTokens> tokens;
    // The text is built from the status code, its phrase and a reason. The reason is
    // error_description if there is one, else error, else "Token request rejected".
    std::string failure;
  };
  // A lifetime that is missing, negative or fractional falls back to 21600 seconds, six hours,
  // while 0 is taken as given and expires at once. An empty refresh_token counts as absent and
  // keeps r0. An id token that cannot be read is still stored, but the account then comes from the
  // access token, and the email stays e0. A 200 reply without a string access_token is a failure,
  // even if it brings a new refresh token.
  const std::vector<Case> cases = {
      {"only an access token", FakeReply::with_body(200, R"({"access_token":"a1"})"),
       GrokTokens{"a1", "r0", std::nullopt, "acc0", "e0", kTokenNow + 21600}, ""},
      {"an empty refresh token and a short lifetime",
       FakeReply::with_body(200, R"({"access_token":"a1","refresh_token":"","expires_in":60})"),
       GrokTokens{"a1", "r0", std::nullopt, "acc0", "e0", kTokenNow + 60}, ""},
      {"a new refresh token", FakeReply::with_body(200, R"({"access_token":"a1","refresh_token":"r1","expires_in":0})"),
       GrokTokens{"a1", "r1", std::nullopt, "acc0", "e0", kTokenNow}, ""},
      {"a fractional lifetime", FakeReply::with_body(200, R"({"access_token":"a1","expires_in":3600.5})"),
       GrokTokens{"a1", "r0", std::nullopt, "acc0", "e0", kTokenNow + 21600}, ""},
      {"a negative lifetime", FakeReply::with_body(200, R"({"access_token":"a1","expires_in":-5})"),
       GrokTokens{"a1", "r0", std::nullopt, "acc0", "e0", kTokenNow + 21600}, ""},
      {"an id token with sub and email",
       FakeReply::with_body(200, R"({"access_token":")" + access_jwt + R"(","id_token":")" + id_token + R"("})"),
       GrokTokens{access_jwt, "r0", id_token, "acc-id", "id@example.test", kTokenNow + 21600}, ""},
      {"a JWT access token without id token", FakeReply::with_body(200, R"({"access_token":")" + access_jwt + R"("})"),
       GrokTokens{access_jwt, "r0", std::nullopt, "acc-access", "e0", kTokenNow + 21600}, ""},
      {"an unreadable id token falls back to the access token",
       FakeReply::with_body(200, R"({"access_token":")" + access_jwt + R"(","id_token":"junk"})"),
       GrokTokens{access_jwt, "r0", "junk", "acc-access", "e0", kTokenNow + 21600}, ""},
      {"no access token", FakeReply::with_body(200, R"({"refresh_token":"r1"})"), std::nullopt,
       "Token response has no access_token"},
      {"an access token that is no string", FakeReply::with_body(200, R"({"access_token":5})"), std::nullopt,
       "Token response has no access_token"},
      {"a body that is not JSON", FakeReply::with_body(200, "<html>ok</html>"), std::nullopt,
       "Token response has no access_token"},
      {"invalid UTF-8 is replaced before parsing", FakeReply::with_body(200, "{\"access_token\":\"a\xFF\"}"),
       GrokTokens{"a\xEF\xBF\xBD", "r0", std::nullopt, "acc0", "e0", kTokenNow + 21600}, ""},
      {"invalid grant", FakeReply::with_body(401, R"({"error":"invalid_grant"})"), std::nullopt,
       "401 Unauthorized: invalid_grant"},
      {"the description wins", FakeReply::with_body(400, R"({"error":"invalid_grant","error_description":"expired"})"),
       std::nullopt, "400 Bad Request: expired"},
      {"403 with an HTML body", FakeReply::with_body(403, "<html>no</html>"), std::nullopt,
       "403 Forbidden: Token request rejected" + subscription},
      {"not eligible", FakeReply::with_body(400, R"({"error_description":"account not eligible"})"), std::nullopt,
       "400 Bad Request: account not eligible" + subscription},
      {"a subscription message", FakeReply::with_body(400, R"({"error":"subscription required"})"), std::nullopt,
       "400 Bad Request: subscription required" + subscription},
      {"Not Eligible with capitals", FakeReply::with_body(400, R"({"error_description":"Not Eligible"})"), std::nullopt,
       "400 Bad Request: Not Eligible"},
      {"a code without a phrase", FakeReply::with_body(599, "{}"), std::nullopt,
       "599 <unknown status code>: Token request rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refreshed = refresh_against(c.reply);
    testing::expect_outcome(refreshed.tokens, c.tokens, c.failure);
  }
}

TEST(GrokTokens, TransportAndBodyFailures) {
  testing::TestLoop loop;
  auto client = testing::real_time_http_client();
  const GrokTokens loaded = loaded_tokens();
  std::string closed_url;
  {
    // The server lives just long enough to give an address. After the block nothing listens there,
    // so the connection fails; the address is copied out first because it is needed after the
    // server is gone.
    FakeProviderServer gone;
    closed_url = gone.url();
  }
  GrokRefresh to_closed{closed_url, "c", std::chrono::seconds(10)};
  auto closed = loop.run(refresh_grok_tokens(*client, to_closed, loaded, CancellationToken()));
  ASSERT_FALSE(closed.ok());
  // The rest of the message depends on the transport, so just the prefix is fixed.
  EXPECT_TRUE(closed.error().message().starts_with("Token refresh failed: ")) << closed.error().message();

  FakeReply cut;
  // The body stops inside a member name and the connection closes. This must be told apart from a
  // complete body that is not JSON, which gives "Token response has no access_token".
  cut.body = {{R"({"access_to)"}};
  cut.ending = FakeReply::Ending::close;
  FakeProviderServer server({cut});
  GrokRefresh to_server{server.url(), "c", std::chrono::seconds(10)};
  auto unreadable = loop.run(refresh_grok_tokens(*client, to_server, loaded, CancellationToken()));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().message().starts_with("Token response unreadable: ")) << unreadable.error().message();
  // No text names the tokens.
  EXPECT_EQ(unreadable.error().message().find("r0"), std::string::npos);
}

}  // namespace
}  // namespace zelto::agent
