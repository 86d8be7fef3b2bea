/*
 * Checks the chat-completions provider from its constructor defaults to the request it sends and
 * the events it returns. The streaming tests start a fake server with one scripted reply, point a
 * provider at its URL and run a single request on a test loop. They then compare the collected
 * events and, where the request matters, what the server recorded. The server has to exist before
 * the provider, whose base URL is taken from it.
 */
#include "agent/src/providers/openai/openai_compat_provider.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "agent/src/providers/openai/chat_body.hpp"
#include "agent/tests/support/event_text.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/key_hooks.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;

// The provider can be built for a model the catalog does not know: model_info() is then null, and
// the other defaults stay the same.
TEST(OpenAiCompatProvider, ConstructorDefaults) {
  struct Case {
    const char* name;
    std::string provider, base, model;
    std::string stored_base;
    bool in_catalog;
  };
  const Case cases[] = {
      {"three trailing slashes", "openai", "http://127.0.0.1:9/v1///", "gpt-x", "http://127.0.0.1:9/v1", false},
      {"a catalog model without images still takes images", "opencode", "https://h/zen/v1", "deepseek-v4-pro",
       "https://h/zen/v1", true},
      {"an empty base stays empty", "custom", "", "m", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = new_openai_compat_provider(c.provider, c.base, "k", c.model);
    EXPECT_EQ(p.provider_id(), c.provider);
    EXPECT_EQ(p.base_url(), c.stored_base);
    EXPECT_EQ(p.api_key(), "k");
    EXPECT_EQ(p.model_id(), c.model);
    // Callers must expect a null here, as "gpt-x" and "m" show; the id is compared only when there
    // is an entry.
    EXPECT_EQ(p.model_info() != nullptr, c.in_catalog);
    if (p.model_info()) { EXPECT_EQ(p.model_info()->id, c.model); }
    EXPECT_EQ(p.retry(), (RequestRetrySettings{2, 60000}));
    EXPECT_TRUE(p.supports_images());
    EXPECT_TRUE(p.prompt_cache());
    EXPECT_FALSE(p.thinking_level());
    EXPECT_EQ(p.user_agent(), "zelto-agent/0.1.9");
    EXPECT_TRUE(p.http_client());
  }
}

// The usage arrives in a chunk of its own, with no choices, after the one carrying finish_reason.
// Done must therefore wait for the end of the stream, or its counts would be 0 instead of 3, 2 and
// 5.
const std::string kCompatTextStream =
    "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"},\"finish_reason\":\"stop\"}]}\n\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2,\"total_tokens\":5}}\n\n"
    "data: [DONE]\n\n";

// Compares header lines in the order they are sent, and the body with what the body builder gives
// for the same provider and request.
TEST(OpenAiCompatProvider, TheRequestOnTheWire) {
  struct Case {
    const char* name;
    std::string key;
    std::shared_ptr<RequestHooks> hooks;
    std::optional<std::string> session;
    std::map<std::string, std::string> headers;
    std::string user_agent;
    std::vector<http::HeaderLine> expected;
  };
  // Option headers follow the provider's own and come out in std::map order, where capitals sort
  // before small letters: OpenAI-Organization, User-Agent, x-z. One that repeats a name is added,
  // not substituted, so the first case sends User-Agent twice.
  const Case cases[] = {
      {"the key, the session and the option headers by name", "sk-1", nullptr, "chat-7",
       {{"x-z", "last"}, {"User-Agent", "extra"}, {"OpenAI-Organization", "org"}}, "",
       {{"Authorization", "Bearer sk-1"}, {"User-Agent", "zelto-agent/0.1.9"}, {"x-session-affinity", "chat-7"},
        {"OpenAI-Organization", "org"}, {"User-Agent", "extra"}, {"x-z", "last"}, {"Content-Type", "application/json"}}},
      {"an empty key sends no Authorization", "", nullptr, {}, {}, "",
       {{"User-Agent", "zelto-agent/0.1.9"}, {"Content-Type", "application/json"}}},
      {"the hooks' key replaces the stored one", "sk-1", std::make_shared<testing::KeyHooks>("sk-hook"), {}, {}, "",
       {{"Authorization", "Bearer sk-hook"}, {"User-Agent", "zelto-agent/0.1.9"}, {"Content-Type", "application/json"}}},
      {"an empty key from the hooks sends none", "sk-1", std::make_shared<testing::KeyHooks>(""), {}, {}, "",
       {{"User-Agent", "zelto-agent/0.1.9"}, {"Content-Type", "application/json"}}},
      {"the user agent is a setting", "sk-1", nullptr, {}, {}, "zelto/0.1.9",
       {{"Authorization", "Bearer sk-1"}, {"User-Agent", "zelto/0.1.9"}, {"Content-Type", "application/json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each case keeps the request count at one and makes requests()[0] this case's
    // request.
    FakeProviderServer server({FakeReply::event_stream({kCompatTextStream})});
    auto provider = new_openai_compat_provider("openai", server.url() + "/v1///", c.key, "gpt-x");
    provider.set_http_client(testing::real_time_http_client());
    // An empty string in the table means the setting is left alone, so the default agent is what
    // gets sent.
    if (!c.user_agent.empty()) provider.set_user_agent(c.user_agent);
    StreamRequest request = testing::user_request("hi");
    request.options.hooks = c.hooks;
    request.options.session_id = c.session;
    request.options.headers = c.headers;
    testing::TestLoop loop;
    const auto events = loop.run(testing::collect_events(provider, request));
    EXPECT_EQ(testing::event_texts(events),
              (std::vector<std::string>{"Start", "TextStart 0", "TextDelta 0 \"ok\"", "TextEnd 0",
                                        "Done Stop input=3 output=2 total=5 cost=0.0"}));
    // Stops the test here if nothing arrived, since the next line reads the first element.
    ASSERT_EQ(server.request_count(), 1u);
    const auto seen = server.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    // The base was given as /v1///, so this also shows that the slashes are dropped before the
    // path is joined on.
    EXPECT_EQ(seen.target, "/v1/chat/completions");
    EXPECT_EQ(testing::caller_header_lines(seen), c.expected);
    EXPECT_EQ(seen.body, json::write_compact(build_chat_completions_body(provider, request)));
  }
}

// Ownership of the provider moves into the helper, so the test keeps no copy that could hold it
// alive while the stream is read.
TEST(OpenAiCompatProvider, ARejectedRequestIsOneErrorAndTheStreamOutlivesTheProvider) {
  FakeProviderServer server({FakeReply::with_body(401, R"({"error":{"message":"Incorrect API key provided"}})")});
  auto provider = std::make_unique<OpenAiCompatProvider>(new_openai_compat_provider("openai", server.url(), "k", "m"));
  provider->set_http_client(testing::real_time_http_client());
  testing::TestLoop loop;
  const auto events = loop.run(testing::collect_events_without_provider(std::move(provider), testing::user_request("hi")));
  // The text joins the HTTP status line with the message taken from the JSON body. No Start comes
  // first, because the reply never began to stream.
  EXPECT_EQ(testing::event_texts(events), (std::vector<std::string>{"Error \"401 Unauthorized: Incorrect API key provided\""}));
}

}  // namespace
}  // namespace zelto::agent
