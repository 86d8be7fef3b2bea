/*
 * Runs the Grok provider against two local fake servers, one for token refreshes and one for model
 * requests. A request loads tokens from a fake source, refreshes and saves them when they are due,
 * and only then calls the model server with the access token. The tests pin the exact request, the
 * recovery when another request has already renewed the tokens, and the single error event left by
 * a failure, an abort or a time limit. Counts on the servers and the source show where a request
 * stopped.
 */
#include "agent/src/providers/grok/grok_provider.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "agent/src/providers/api_roots.hpp"
#include "agent/src/providers/grok/grok_request.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/fake_token_source.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "agent/tests/support/signin_fixture.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using models::ThinkingLevel;
using testing::FakeGrokTokenSource;
using testing::FakeProviderServer;
using testing::FakeReply;

// The manual clock's starting time in seconds, the base for the expiry times below.
constexpr std::uint64_t kNow = testing::ManualClock::kWallStart.count();

// Only expiry and access token vary between results; a test that needs another refresh token sets
// it afterwards.
GrokTokens tokens_expiring_in(std::uint64_t seconds, std::string access = "a0") {
  return GrokTokens{std::move(access), "r0", std::nullopt, std::string("acc0"), std::string("e0"), kNow + seconds};
}

// Successive loads take successive entries, so a second entry plays the part of tokens that
// changed in the store meanwhile. An empty entry means nobody is signed in.
std::shared_ptr<FakeGrokTokenSource> source_of(std::vector<std::optional<GrokTokens>> loads) {
  return std::make_shared<FakeGrokTokenSource>(std::move(loads), "Grok is not connected");
}

// A provider whose sign-in server is `token_server` and whose model server
// is `model_server`, on a real-time client.
GrokProvider local_grok(std::shared_ptr<GrokTokenSource> source, const FakeProviderServer& token_server,
                        const FakeProviderServer& model_server) {
  // The settings decide where refreshes go, while the base URL decides where model requests go.
  // The slash at its end must be trimmed, or the target would not be /v1/responses.
  GrokProvider provider = new_grok_provider(std::move(source), std::nullopt,
                                            testing::local_signin_settings(token_server.url(), model_server.url()))
                              .with_base_url(model_server.url() + "/v1/");
  // Set after the base URL, on the provider that is returned.
  provider.set_http_client(testing::real_time_http_client());
  return provider;
}

// Covers the defaults, the trimming of trailing slashes, and that the with_ setters give a changed
// copy and leave the original alone.
TEST(GrokProvider, ConstructorAndSetters) {
  auto source = source_of({tokens_expiring_in(3600)});
  SignInSettings settings;
  settings.default_grok_issuer = "https://auth.example.test///";
  settings.grok_client_id = "cid";
  const GrokProvider provider = new_grok_provider(source, std::nullopt, settings);
  EXPECT_EQ(provider.provider_id(), "grok");
  EXPECT_EQ(provider.model_id(), "grok-4.7");
  EXPECT_EQ(provider.base_url(), std::string(kGrokApiRoot) + "/v1");
  EXPECT_EQ(provider.base_url(), "https://api.x.ai/v1");
  EXPECT_EQ(provider.issuer(), "https://auth.example.test");
  EXPECT_EQ(provider.client_id(), "cid");
  EXPECT_EQ(provider.token_source(), source);
  ASSERT_TRUE(provider.model_info());
  EXPECT_EQ(provider.model_info()->id, "grok-4.7");
  EXPECT_TRUE(provider.supports_images());
  EXPECT_TRUE(provider.images_in_separate_item());
  EXPECT_FALSE(provider.thinking_level());
  EXPECT_TRUE(provider.http_client());
  // An empty model id means the default, a known id finds its own info, and an unknown id is kept
  // without info.
  EXPECT_EQ(new_grok_provider(source, "", settings).model_id(), "grok-4.7");
  EXPECT_EQ(new_grok_provider(source, "grok-4.6", settings).model_info()->id, "grok-4.6");
  EXPECT_FALSE(new_grok_provider(source, "grok-unknown", settings).model_info());

  // Several slashes at the end are trimmed, not just one: /i/// becomes /i.
  GrokProvider moved = provider.with_base_url("http://127.0.0.1:9/v1//").with_issuer("http://127.0.0.1:8/i///");
  EXPECT_EQ(moved.base_url(), "http://127.0.0.1:9/v1");
  EXPECT_EQ(moved.issuer(), "http://127.0.0.1:8/i");
  // The copy keeps the same client and token source, so providers derived from one another share
  // them.
  EXPECT_EQ(moved.model_info(), provider.model_info());
  EXPECT_EQ(moved.http_client(), provider.http_client());
  EXPECT_EQ(moved.token_source(), provider.token_source());
  // The provider that was copied from still has its old base URL.
  EXPECT_EQ(provider.base_url(), "https://api.x.ai/v1");
}

// Headers are compared in order and the body as one exact string, which makes this the place where
// a changed request shows first.
TEST(GrokProvider, TheRequestOnTheWire) {
  FakeProviderServer token_server;
  FakeProviderServer model_server({testing::completed_responses_reply()});
  // Grok tokens are due at 300 seconds left, so 301 is the shortest lifetime without a refresh.
  // The token server has no reply prepared and must not be asked.
  GrokProvider provider = local_grok(source_of({tokens_expiring_in(301)}), token_server, model_server);
  provider.set_thinking_level(ThinkingLevel::minimal);
  StreamRequest request = testing::system_and_hi();
  auto hooks = std::make_shared<testing::CountingHooks>();
  request.options.hooks = hooks;
  request.options.session_id = "s1";
  // The caller's User-Agent must appear once, and ahead of x-z although it is given after it.
  request.options.headers = {{"x-z", "last"}, {"User-Agent", "extra"}};
  const auto events = testing::run_signed_in_request(provider, request);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "Start");
  EXPECT_TRUE(events.back().starts_with("Done Stop")) << events.back();
  // The sign-in supplies the bearer token, so the key hook stays unused; the payload hook still
  // sees the request.
  EXPECT_EQ(hooks->key_calls, 0);
  EXPECT_EQ(hooks->payload_calls, 1);
  EXPECT_EQ(token_server.request_count(), 0u);
  ASSERT_EQ(model_server.request_count(), 1u);
  const auto seen = model_server.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/responses");
  EXPECT_EQ(testing::caller_header_lines(seen),
            (std::vector<http::HeaderLine>{{"Authorization", "Bearer a0"},
                                           {"Accept", "text/event-stream"},
                                           {"x-session-affinity", "s1"},
                                           {"User-Agent", "extra"},
                                           {"x-z", "last"},
                                           {"Content-Type", "application/json"}}));
  // Keys come out sorted. The minimal thinking level is sent as effort low, and the session id
  // serves as the cache key here as well as in the affinity header.
  EXPECT_EQ(seen.body,
            R"({"input":[{"content":[{"text":"hi","type":"input_text"}],"role":"user","type":"message"}],)"
            R"("instructions":"S","model":"grok-4.7","parallel_tool_calls":true,"prompt_cache_key":"s1",)"
            R"("reasoning":{"effort":"low"},"store":false,"stream":true,"tool_choice":"auto",)"
            R"("tools":[{"type":"web_search"},{"type":"x_search"}]})");
}

// Builds the body directly, without a server. The token source holds no sign-in, which shows that
// the body does not depend on tokens.
TEST(GrokProvider, CanonicalBody) {
  auto provider = new_grok_provider(source_of({std::nullopt}), std::nullopt, SignInSettings{});
  provider.set_thinking_level(ThinkingLevel::minimal);
  // Without a session id the prompt_cache_key member is absent; the rest matches the wire test.
  EXPECT_EQ(json::write_compact(build_grok_body(provider, testing::system_and_hi())),
            R"({"input":[{"content":[{"text":"hi","type":"input_text"}],"role":"user","type":"message"}],)"
            R"("instructions":"S","model":"grok-4.7","parallel_tool_calls":true,"reasoning":{"effort":"low"},)"
            R"("store":false,"stream":true,"tool_choice":"auto","tools":[{"type":"web_search"},{"type":"x_search"}]})");


  // The caller's tool follows the two built-in search tools and is marked as not strict.
  StreamRequest with_tool = testing::system_and_hi();
  with_tool.tools.push_back(ToolSpec{"t", "D", SharedJson(json::Value(json::Object{{"type", "object"}}))});
  with_tool.max_tokens = 100;
  // An empty system prompt is still sent, as an empty instructions string, and is not dropped.
  with_tool.system_prompt = SharedText("");
  const json::Value body = build_grok_body(provider, with_tool);
  EXPECT_EQ(json::write_compact(*body.find("tools")),
            R"([{"type":"web_search"},{"type":"x_search"},)"
            R"({"description":"D","name":"t","parameters":{"type":"object"},"strict":false,"type":"function"}])");
  EXPECT_EQ(json::write_compact(*body.find("max_output_tokens")), "100");
  EXPECT_EQ(json::write_compact(*body.find("instructions")), R"("")");
}

// Follows a refresh from end to end: the reply's tokens must be saved to the source and also used
// in the model request that follows.
TEST(GrokProvider, RefreshesDueTokensSavesThemAndUsesThem) {
  const std::string id_token = testing::unsigned_jwt(R"({"sub":"acc1","email":"e1"})");
  FakeProviderServer token_server({FakeReply::with_body(
      200, R"({"access_token":"a1","refresh_token":"r1","expires_in":3600,"id_token":")" + id_token + "\"}")});
  FakeProviderServer model_server({testing::completed_responses_reply()});
  // Exactly 300 seconds left is already due, one second less than in the wire test.
  auto source = source_of({tokens_expiring_in(300)});
  const auto events = testing::run_signed_in_request(local_grok(source, token_server, model_server), testing::system_and_hi());
  EXPECT_EQ(events.front(), "Start");
  ASSERT_EQ(token_server.request_count(), 1u);
  EXPECT_EQ(token_server.requests()[0].target, "/grok/oauth2/token");
  EXPECT_EQ(token_server.requests()[0].body, "grant_type=refresh_token&refresh_token=r0&client_id=grok-client");
  // The account id comes from the sub claim and the email from the email claim of the new id
  // token, replacing acc0 and e0. The expiry is now plus the reply's 3600 seconds.
  EXPECT_EQ(source->saved(), (std::vector<GrokTokens>{{"a1", "r1", id_token, "acc1", "e1", kNow + 3600}}));
  ASSERT_EQ(model_server.request_count(), 1u);
  EXPECT_EQ(testing::caller_header_lines(model_server.requests()[0]).front(),
            (http::HeaderLine{"Authorization", "Bearer a1"}));
}

// Each failure must give one error event and no Start, with the Grok sign-in prefix before the
// cause.
TEST(GrokProvider, ASignInFailureIsTheStreamsOneError) {
  struct Case {
    const char* name;
    std::vector<std::optional<GrokTokens>> loads;
    std::vector<FakeReply> token_replies;
    std::optional<std::string> save_failure;
    std::string error;
  };
  // In the last case the reply holds nothing but an access token and still gets as far as saving,
  // so a missing refresh token or id token is no error here. The failed save then ends the
  // request, and the new token is not used.
  const std::vector<Case> cases = {
      {"no sign-in", {std::nullopt}, {}, {}, "Grok sign-in: Grok is not connected"},
      {"a rejected refresh", {tokens_expiring_in(300)}, {FakeReply::with_body(401, R"({"error":"invalid_grant"})")}, {},
       "Grok sign-in: 401 Unauthorized: invalid_grant"},
      {"an answer without an access token", {tokens_expiring_in(0)}, {FakeReply::with_body(200, "{}")}, {},
       "Grok sign-in: Token response has no access_token"},
      {"a failing save", {tokens_expiring_in(0)}, {FakeReply::with_body(200, R"({"access_token":"a1"})")},
       "cannot write credentials.json", "Grok sign-in: cannot write credentials.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProviderServer token_server(c.token_replies);
    FakeProviderServer model_server({testing::completed_responses_reply()});
    auto source = source_of(c.loads);
    if (c.save_failure) source->fail_saves_with(*c.save_failure);
    const auto events = testing::run_signed_in_request(local_grok(source, token_server, model_server), testing::system_and_hi());
    EXPECT_EQ(events, (std::vector<std::string>{"Error " + json::write_compact(json::Value(c.error))}));
    // A model reply is ready, so the zero count shows that the request ended before the model
    // call.
    EXPECT_EQ(model_server.request_count(), 0u);
  }
}

// A refused refresh is not final: the tokens are loaded again, and if another request has replaced
// them in the meantime, the new ones are used.
TEST(GrokProvider, TokensRotatedByAnotherRequestAreUsedAfterAFailedRefresh) {
  FakeProviderServer token_server({FakeReply::with_body(400, R"({"error":"invalid_grant"})")});
  FakeProviderServer model_server({testing::completed_responses_reply()});
  // Both the access and the refresh token differ from the first load, which marks these as renewed
  // and not as the same tokens read twice.
  GrokTokens rotated = tokens_expiring_in(3600, "a2");
  rotated.refresh_token = "r2";
  auto source = source_of({tokens_expiring_in(300), rotated});
  const auto events = testing::run_signed_in_request(local_grok(source, token_server, model_server), testing::system_and_hi());
  EXPECT_EQ(events.front(), "Start");
  // Tokens that came from the source are not written back to it.
  EXPECT_TRUE(source->saved().empty());
  ASSERT_EQ(model_server.request_count(), 1u);
  EXPECT_EQ(testing::caller_header_lines(model_server.requests()[0]).front(),
            (http::HeaderLine{"Authorization", "Bearer a2"}));
}

// An abort has to reach the sign-in step too, not just the model stream.
TEST(GrokProvider, AnAbortEndsAStalledRefresh) {
  // The reply never starts, so the refresh cannot finish by itself.
  FakeReply stall;
  stall.stall_before_head = true;
  FakeProviderServer token_server({stall});
  FakeProviderServer model_server({testing::completed_responses_reply()});
  const auto events = testing::run_signed_in_request(
      local_grok(source_of({tokens_expiring_in(0)}), token_server, model_server), testing::system_and_hi(), &token_server);
  // The event is marked aborted and has no sign-in prefix, unlike a refresh that fails.
  EXPECT_EQ(events, (std::vector<std::string>{R"(Error "Request aborted" aborted)"}));
  // The client must also close its connection to the token server, not leave it open after the
  // event.
  EXPECT_TRUE(token_server.wait_for_closed_by_client(1));
  EXPECT_EQ(model_server.request_count(), 0u);
}

// The same stall without an abort: the refresh limit has to end the wait, and the result is an
// ordinary sign-in error without the aborted mark.
TEST(GrokProvider, ARefreshPastItsLimitFails) {
  FakeReply stall;
  stall.stall_before_head = true;
  FakeProviderServer token_server({stall});
  FakeProviderServer model_server({testing::completed_responses_reply()});
  GrokProvider provider = local_grok(source_of({tokens_expiring_in(0)}), token_server, model_server);
  // Short enough to keep the test quick; the same 200 milliseconds appear in the expected message.
  provider.set_refresh_limit(std::chrono::milliseconds(200));
  const auto events = testing::run_signed_in_request(provider, testing::system_and_hi());
  EXPECT_EQ(events,
            (std::vector<std::string>{
                R"(Error "Grok sign-in: Token refresh failed: Operation timed out after 200 milliseconds")"}));
  EXPECT_EQ(model_server.request_count(), 0u);
}

// Both destinations are checked, the model URL and the token URL, since each would receive a
// secret. The fake servers' own http addresses pass because they are on this machine.
TEST(GrokProvider, TokensGoOnlyToHttpsOrThisMachine) {
  FakeProviderServer token_server;
  FakeProviderServer model_server({testing::completed_responses_reply()});
  {
    // The tokens are fresh, so the refusal here concerns the model URL alone.
    auto source = source_of({tokens_expiring_in(3600)});
    GrokProvider provider = local_grok(source, token_server, model_server).with_base_url("http://example.test/v1");
    EXPECT_EQ(testing::run_signed_in_request(provider, testing::system_and_hi()),
              (std::vector<std::string>{
                  R"(Error "Grok sign-in: Sign-in tokens are sent only over https, not to http://example.test/v1/responses")"}));
    // The URL is checked before the tokens are loaded.
    EXPECT_EQ(source->load_count(), 0u);
  }
  {
    // These tokens must be due: with fresh ones no refresh would start, and the issuer's address
    // would not come into play.
    GrokProvider provider =
        local_grok(source_of({tokens_expiring_in(0)}), token_server, model_server).with_issuer("http://example.test");
    EXPECT_EQ(testing::run_signed_in_request(provider, testing::system_and_hi()),
              (std::vector<std::string>{
                  R"(Error "Grok sign-in: Sign-in tokens are sent only over https, not to http://example.test/oauth2/token")"}));
  }
  // Neither refusal sent anything to the local servers, so there was no fallback to the addresses
  // replaced above.
  EXPECT_EQ(token_server.request_count(), 0u);
  EXPECT_EQ(model_server.request_count(), 0u);
}

}  // namespace
}  // namespace zelto::agent
