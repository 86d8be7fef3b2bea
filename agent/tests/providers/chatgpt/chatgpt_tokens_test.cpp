/*
 * Tests when ChatGPT tokens count as due and what one refresh exchange sends and returns. The
 * helper posts the same loaded tokens to a fake server that gives one chosen reply, then hands
 * back both the outcome and the recorded requests. The table of replies covers where the account
 * id is looked for, which fields have fallbacks, and how failures are worded.
 */
#include "agent/src/providers/chatgpt/chatgpt_tokens.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/fake_token_source.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;

// Expected expiry times are this start time plus the lifetime in seconds.
constexpr std::uint64_t kNow = testing::ManualClock::kWallStart.count();
// The claim name under which an id token may nest its account id; the tokens built below use the
// same string as their key.
constexpr std::string_view kNamespace = "https://auth.example.test/auth";

// These values differ from those in the replies, so an expected r0 can only be the kept refresh
// token, and a leftover old-id or e0 would show up as a mismatch.
ChatGptTokens loaded_tokens() { return ChatGptTokens{"a0", "r0", std::string("old-id"), "acc0", std::string("e0"), kNow}; }

// The requests are held here by value because the server that recorded them is gone once the
// helper returns.
struct Refreshed {
  Result<ChatGptTokens> tokens;
  std::vector<testing::RecordedRequest> requests;
};

// The loop runs the refresh to its end before the requests are read, so the recording is complete.
// The server is given a single reply, enough for one attempt.
Refreshed refresh_against(FakeReply reply) {
  FakeProviderServer server({std::move(reply)});
  auto client = testing::real_time_http_client();
  testing::TestLoop loop;
  ChatGptRefresh refresh{server.url() + "/auth", "chatgpt-client", std::string(kNamespace), std::chrono::seconds(10)};
  const ChatGptTokens loaded = loaded_tokens();
  auto tokens = loop.run(refresh_chatgpt_tokens(*client, refresh, loaded, CancellationToken()));
  return Refreshed{std::move(tokens), server.requests()};
}

// Due means that expiry is at most 60 seconds away: now plus 60 is due, now plus 61 is not.
TEST(ChatGptTokens, DueFromSixtySecondsAhead) {
  testing::ManualClock clock;
  ChatGptTokens tokens;
  tokens.expires_at = kNow + 60;
  EXPECT_TRUE(chatgpt_tokens_due(tokens, clock));
  tokens.expires_at = kNow + 61;
  EXPECT_FALSE(chatgpt_tokens_due(tokens, clock));
  // The same boundary with the clock at zero, where the expiry times are 61 and 60 themselves.
  clock.set_since_epoch(std::chrono::nanoseconds(0));
  tokens.expires_at = 61;
  EXPECT_FALSE(chatgpt_tokens_due(tokens, clock));
  tokens.expires_at = 60;
  EXPECT_TRUE(chatgpt_tokens_due(tokens, clock));
}

// The refresh is a form post, not JSON, with its fields in this order. The caller adds no header
// beyond the content type, and the old access token is not sent.
TEST(ChatGptTokens, TheRefreshRequestOnTheWire) {
  const std::string id = testing::unsigned_jwt(R"({"chatgpt_account_id":"acc1"})");
  const auto refreshed =
      refresh_against(FakeReply::with_body(200, R"({"access_token":"a1","refresh_token":"r1","id_token":")" + id + "\"}"));
  ASSERT_TRUE(refreshed.tokens.ok()) << refreshed.tokens.error().message();
  ASSERT_EQ(refreshed.requests.size(), 1u);
  const auto& seen = refreshed.requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/auth/oauth/token");
  EXPECT_EQ(testing::caller_header_lines(seen),
            (std::vector<http::HeaderLine>{{"Content-Type", "application/x-www-form-urlencoded"}}));
  EXPECT_EQ(seen.body, "grant_type=refresh_token&refresh_token=r0&client_id=chatgpt-client");
}

// Success needs an access token, a refresh token member and an account id from some claim. A
// missing refresh token fails, whereas an empty one keeps r0. With expires_in 120 the expiry is
// now plus 120; without it, now plus 3600.
TEST(ChatGptTokens, AnswersGiveTokensOrFailures) {
  // Carries two different account ids, so the expected acc-n proves that the nested one wins over
  // the top-level one.
  const std::string nested =
      testing::unsigned_jwt(R"({"https://auth.example.test/auth":{"chatgpt_account_id":"acc-n"},"email":"n@example.test",)"
                            R"("chatgpt_account_id":"acc-top"})");
  const std::string top = testing::unsigned_jwt(R"({"chatgpt_account_id":"acc-top"})");
  // The namespace is present but empty, and the sub claim must not be taken as the account id.
  const std::string nowhere = testing::unsigned_jwt(R"({"sub":"u","https://auth.example.test/auth":{}})");
  // Takes the reason from the parser itself, so a reworded parse error does not break these cases.
  // The body passed in must be invalid JSON, since the error is read without a check.
  const auto unreadable = [](std::string_view body) {
    return "Token response unreadable: " + json::parse(body).error().message();
  };
  const auto answer = [](std::string members) { return FakeReply::with_body(200, "{" + members + "}"); };
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<ChatGptTokens> tokens;
    std::string failure;
  };
  // An unreadable body is reported as such whatever the status, so the 502 and the 200 with HTML
  // read alike. With readable JSON, the failure text starts with the status line, followed by the
  // description, the error code or a general phrase.
  const std::vector<Case> cases = {
      {"the account id inside the namespace",
       answer(R"("access_token":"a1","refresh_token":"r1","expires_in":120,"id_token":")" + nested + "\""),
       ChatGptTokens{"a1", "r1", nested, "acc-n", "n@example.test", kNow + 120}, ""},
      {"the account id only at the top, no email: none",
       answer(R"("access_token":"a1","refresh_token":"r1","id_token":")" + top + "\""),
       ChatGptTokens{"a1", "r1", top, "acc-top", std::nullopt, kNow + 3600}, ""},
      {"claims of the access token", answer(R"("access_token":")" + top + R"(","refresh_token":"r1")"),
       ChatGptTokens{top, "r1", std::nullopt, "acc-top", std::nullopt, kNow + 3600}, ""},
      {"an empty refresh token keeps the one sent", answer(R"("access_token":")" + top + R"(","refresh_token":"")"),
       ChatGptTokens{top, "r0", std::nullopt, "acc-top", std::nullopt, kNow + 3600}, ""},
      {"no account id anywhere",
       answer(R"("access_token":"a1","refresh_token":"r1","id_token":")" + nowhere + "\""), std::nullopt,
       "Sign-in token carries no ChatGPT account id"},
      {"no claims at all", answer(R"("access_token":"a1","refresh_token":"r1")"), std::nullopt,
       "Sign-in token carries no ChatGPT account id"},
      {"no refresh token", answer(R"("access_token":")" + top + "\""), std::nullopt,
       "Token response has no refresh_token"},
      {"no access token", answer(R"("refresh_token":"r1")"), std::nullopt, "Token response has no access_token"},
      {"502 with an HTML body", FakeReply::with_body(502, "<html>bad gateway</html>"), std::nullopt,
       unreadable("<html>bad gateway</html>")},
      {"200 with an HTML body", FakeReply::with_body(200, "<html>ok</html>"), std::nullopt, unreadable("<html>ok</html>")},
      {"the description", FakeReply::with_body(400, R"({"error":"invalid_grant","error_description":"expired"})"),
       std::nullopt, "400 Bad Request: expired"},
      {"nothing said", FakeReply::with_body(400, "{}"), std::nullopt, "400 Bad Request: Token request rejected"},
      {"403 gets no subscription note", FakeReply::with_body(403, R"({"error":"not eligible"})"), std::nullopt,
       "403 Forbidden: not eligible"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh server and its own copy of the reply, so no state passes from one
    // case to the next.
    const auto refreshed = refresh_against(c.reply);
    testing::expect_outcome(refreshed.tokens, c.tokens, c.failure);
  }
}

}  // namespace
}  // namespace zelto::agent
