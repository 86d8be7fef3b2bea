/*
 * Runs the ChatGPT provider against two local fake servers, one answering token refreshes and one
 * answering model requests. Each request loads tokens from a fake source, refreshes them if they
 * are close to expiry, and then sends the model call with the resulting access token and account
 * id. Request counts on both servers show how far a request got, and a sign-in failure must
 * surface as a single error event.
 */
#include "agent/src/providers/chatgpt/chatgpt_provider.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "agent/src/providers/chatgpt/chatgpt_request.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/fake_token_source.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "agent/tests/support/signin_fixture.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using models::ThinkingLevel;
using testing::FakeChatGptTokenSource;
using testing::FakeProviderServer;
using testing::FakeReply;

// The manual clock's starting time in seconds, so that expected expiry times can be written as
// exact sums.
constexpr std::uint64_t kNow = testing::ManualClock::kWallStart.count();

// The refresh token, account id and email are the same in each result, so two calls with the
// default access token differ in expiry alone.
ChatGptTokens tokens_expiring_in(std::uint64_t seconds, std::string access = "a0") {
  return ChatGptTokens{std::move(access), "r0", std::nullopt, "acc0", std::string("e0"), kNow + seconds};
}

// Each entry is the result of one load, in order; an empty entry stands for nobody being signed
// in, and the text is the error then reported.
std::shared_ptr<FakeChatGptTokenSource> source_of(std::vector<std::optional<ChatGptTokens>> loads) {
  return std::make_shared<FakeChatGptTokenSource>(std::move(loads), "ChatGPT is not connected");
}

// Plain http is accepted here because both fake servers run on this machine.
ChatGptProvider local_chatgpt(std::shared_ptr<ChatGptTokenSource> source, const FakeProviderServer& token_server,
                              const FakeProviderServer& model_server) {
  // The slash added to the model server's root must not show up doubled in the request target,
  // which the wire test compares exactly.
  ChatGptProvider provider = new_chatgpt_provider(
      std::nullopt, std::move(source), testing::local_signin_settings(token_server.url(), model_server.url() + "/"));
  provider.set_http_client(testing::real_time_http_client());
  return provider;
}

// An empty model id gives the default just as a missing one does. An unknown id is accepted, but
// has no model info.
TEST(ChatGptProvider, Constructor) {
  auto source = source_of({tokens_expiring_in(3600)});
  const ChatGptProvider provider = new_chatgpt_provider(std::nullopt, source, SignInSettings{});
  EXPECT_EQ(provider.provider_id(), "chatgpt");
  EXPECT_EQ(provider.model_id(), "gpt-6.1-sol");
  ASSERT_TRUE(provider.model_info());
  EXPECT_EQ(provider.model_info()->id, "gpt-6.1-sol");
  EXPECT_TRUE(provider.supports_images());
  EXPECT_FALSE(provider.images_in_separate_item());
  EXPECT_FALSE(provider.thinking_level());
  EXPECT_EQ(provider.token_source(), source);
  EXPECT_EQ(new_chatgpt_provider("", source, SignInSettings{}).model_id(), "gpt-6.1-sol");
  EXPECT_FALSE(new_chatgpt_provider("gpt-unknown", source, SignInSettings{}).model_info());
}

// Header lines are compared as an ordered list and the body as one exact string, so a change of
// order fails as well as a change of value.
TEST(ChatGptProvider, TheRequestOnTheWire) {
  struct Case {
    const char* name;
    std::optional<std::string> session;
    std::vector<http::HeaderLine> expected;
  };
  const std::vector<http::HeaderLine> fixed = {{"Authorization", "Bearer a0"},
                                               {"chatgpt-account-id", "acc0"},
                                               {"OpenAI-Beta", "responses=experimental"},
                                               {"originator", "zelto-test"},
                                               {"Accept", "text/event-stream"}};
  // Builds the expected order: the fixed lines, then the session lines, then the caller's own
  // header, and the content type last.
  auto with = [&](std::vector<http::HeaderLine> after) {
    std::vector<http::HeaderLine> lines = fixed;
    lines.insert(lines.end(), after.begin(), after.end());
    lines.push_back({"x-a", "1"});
    lines.push_back({"Content-Type", "application/json"});
    return lines;
  };
  const Case cases[] = {
      {"with a session", "s1", with({{"session-id", "s1"}, {"x-session-affinity", "s1"}})},
      {"without a session", std::nullopt, with({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProviderServer token_server;
    FakeProviderServer model_server({testing::completed_responses_reply()});
    // 61 seconds is the shortest lifetime that needs no refresh, as 60 already counts as due. The
    // token server therefore has no reply prepared and must see no request.
    ChatGptProvider provider = local_chatgpt(source_of({tokens_expiring_in(61)}), token_server, model_server);
    provider.set_thinking_level(ThinkingLevel::max);
    StreamRequest request = testing::system_and_hi();
    auto hooks = std::make_shared<testing::CountingHooks>();
    request.options.hooks = hooks;
    request.options.session_id = c.session;
    request.options.headers = {{"x-a", "1"}};
    const auto events = testing::run_signed_in_request(provider, request);
    EXPECT_EQ(events.front(), "Start");
    // The access token comes from the sign-in, so the key hook is not asked, while the payload
    // hook still runs once.
    EXPECT_EQ(hooks->key_calls, 0);
    EXPECT_EQ(hooks->payload_calls, 1);
    EXPECT_EQ(token_server.request_count(), 0u);
    ASSERT_EQ(model_server.request_count(), 1u);
    const auto seen = model_server.requests()[0];
    EXPECT_EQ(seen.target, "/backend-api/codex/responses");
    EXPECT_EQ(testing::caller_header_lines(seen), c.expected);
    // Body keys are sorted, which puts the cache key between parallel_tool_calls and reasoning.
    // Without a session the member is absent, not null.
    const std::string cache_key = c.session ? R"("prompt_cache_key":"s1",)" : "";
    EXPECT_EQ(seen.body,
              R"({"input":[{"content":[{"text":"hi","type":"input_text"}],"role":"user","type":"message"}],)"
              R"("instructions":"S","model":"gpt-6.1-sol","parallel_tool_calls":true,)" +
                  cache_key +
                  R"("reasoning":{"effort":"max","summary":"auto"},"store":false,"stream":true,"tool_choice":"auto",)"
                  R"("tools":[{"type":"web_search"}]})");
  }
}

// The refreshed account id must reach the headers too: the loaded tokens say acc0, the new id
// token says acc1, and the model call has to carry acc1.
TEST(ChatGptProvider, RefreshesDueTokensAndSendsTheNewAccount) {
  const std::string id_token = testing::unsigned_jwt(R"({"https://auth.example.test/auth":{"chatgpt_account_id":"acc1"}})");
  FakeProviderServer token_server(
      {FakeReply::with_body(200, R"({"access_token":"a1","refresh_token":"r1","id_token":")" + id_token + "\"}")});
  FakeProviderServer model_server({testing::completed_responses_reply()});
  // At exactly 60 seconds left the tokens are due, one second less than in the wire test.
  auto source = source_of({tokens_expiring_in(60)});
  const auto events = testing::run_signed_in_request(local_chatgpt(source, token_server, model_server), testing::system_and_hi());
  EXPECT_EQ(events.front(), "Start");
  ASSERT_EQ(token_server.request_count(), 1u);
  EXPECT_EQ(token_server.requests()[0].target, "/auth/oauth/token");
  // The reply gives no expires_in, so the expiry falls back to one hour from now. The id token has
  // no email claim, and the old e0 is not carried over.
  EXPECT_EQ(source->saved(), (std::vector<ChatGptTokens>{{"a1", "r1", id_token, "acc1", std::nullopt, kNow + 3600}}));
  ASSERT_EQ(model_server.request_count(), 1u);
  const auto lines = testing::caller_header_lines(model_server.requests()[0]);
  EXPECT_EQ(lines.at(0), (http::HeaderLine{"Authorization", "Bearer a1"}));
  EXPECT_EQ(lines.at(1), (http::HeaderLine{"chatgpt-account-id", "acc1"}));
}

// In the last case the second load has a later expiry but the same a0 and r0, so it does not count
// as tokens renewed elsewhere and the refresh error stands.
TEST(ChatGptProvider, ASignInFailureIsTheStreamsOneError) {
  struct Case {
    const char* name;
    std::vector<std::optional<ChatGptTokens>> loads;
    std::vector<FakeReply> token_replies;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no sign-in", {std::nullopt}, {}, "ChatGPT sign-in: ChatGPT is not connected"},
      {"a rejected refresh", {tokens_expiring_in(60)}, {FakeReply::with_body(400, "{}")},
       "ChatGPT sign-in: 400 Bad Request: Token request rejected"},
      {"a rejected refresh, then the same tokens", {tokens_expiring_in(60), tokens_expiring_in(3600)},
       {FakeReply::with_body(400, R"({"error":"invalid_grant","error_description":"expired"})")},
       "ChatGPT sign-in: 400 Bad Request: expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProviderServer token_server(c.token_replies);
    FakeProviderServer model_server({testing::completed_responses_reply()});
    const auto events =
        testing::run_signed_in_request(local_chatgpt(source_of(c.loads), token_server, model_server), testing::system_and_hi());
    EXPECT_EQ(events, (std::vector<std::string>{"Error " + json::write_compact(json::Value(c.error))}));
    // The model server has a reply ready, so a count of zero shows that the request stopped at
    // sign-in.
    EXPECT_EQ(model_server.request_count(), 0u);
  }
}

// A plain http address on another host is refused before the token source is even read, hence the
// load count of zero. The error quotes the full request URL, not just the configured root.
TEST(ChatGptProvider, TokensGoOnlyToHttpsOrThisMachine) {
  auto source = source_of({tokens_expiring_in(3600)});
  SignInSettings settings;
  settings.chatgpt_backend_root = "http://example.test";
  ChatGptProvider provider = new_chatgpt_provider(std::nullopt, source, settings);
  EXPECT_EQ(testing::run_signed_in_request(provider, testing::system_and_hi()),
            (std::vector<std::string>{R"(Error "ChatGPT sign-in: Sign-in tokens are sent only over https, not to )"
                                      R"(http://example.test/backend-api/codex/responses")"}));
  EXPECT_EQ(source->load_count(), 0u);
}

}  // namespace
}  // namespace zelto::agent
