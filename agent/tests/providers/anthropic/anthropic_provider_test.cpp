/*
 * Checks how Anthropic-style providers are built and what they put on the wire. The constructor
 * and base URL tests only read settings back. The request tests start a local fake server first,
 * since its URL goes into the provider, then set the HTTP client and let a TestLoop run the event
 * collector to its end before looking at the recorded request. They share one short canned reply,
 * so the events they expect differ only in cost.
 */
#include "agent/src/providers/anthropic/anthropic_provider.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "agent/src/providers/anthropic/anthropic_body.hpp"
#include "agent/src/providers/api_roots.hpp"
#include "agent/tests/support/event_text.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/key_hooks.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;

// Joins the tool types in the order the provider lists them, so a row checks order as well as
// content. No tools give an empty string. Each tool must have a string type, because the result of
// find is dereferenced directly.
std::string tool_types(const AnthropicProvider& provider) {
  std::string out;
  for (const auto& tool : provider.server_tools()) {
    if (!out.empty()) out += " ";
    out += tool.find("type")->as_string();
  }
  return out;
}

TEST(AnthropicProvider, ConstructorsAndTheirDefaults) {
  // The thinking field holds compact JSON, or the word none when the provider has no default. The
  // in_catalog field tells whether model_info is expected to be non-null.
  struct Case {
    const char* name;
    AnthropicProvider provider;
    std::string id, base, model, tools, thinking;
    std::uint64_t max_tokens;
    bool images;
    bool in_catalog;
  };
  const std::string deepseek_base = std::string(kDeepSeekApiRoot) + "/anthropic";
  // An empty model name counts as no model and gives claude-opus-5. A name that is not in the
  // catalog is kept as written: Claude-3-opus still gets 32000 tokens, but the older tool types
  // and no default thinking. For DeepSeek models outside the catalog, image support follows the
  // name whatever its case, so my-VL-x and superVISIONary have it and plain does not.
  const Case cases[] = {
      {"compatible, three trailing slashes", new_anthropic_compatible_provider("custom", "http://h:1/v1///", "k", "my-model"),
       "custom", "http://h:1/v1", "my-model", "", "none", 16384, true, false},
      {"anthropic without model", new_anthropic_provider("k"), "anthropic", std::string(kAnthropicApiRoot), "claude-opus-5",
       "web_search_20260209 web_fetch_20260209", R"({"type":"adaptive"})", 32000, true, true},
      {"anthropic with an empty model", new_anthropic_provider("k", ""), "anthropic", std::string(kAnthropicApiRoot),
       "claude-opus-5", "web_search_20260209 web_fetch_20260209", R"({"type":"adaptive"})", 32000, true, true},
      {"anthropic, an older model", new_anthropic_provider("k", "Claude-3-opus"), "anthropic", std::string(kAnthropicApiRoot),
       "Claude-3-opus", "web_search_20250305 web_fetch_20250910", "none", 32000, true, false},
      {"deepseek without model", new_deepseek_provider("k"), "deepseek", deepseek_base, "deepseek-flash",
       "web_search_20250305", "none", 16384, true, true},
      {"deepseek, a catalog model without images", new_deepseek_provider("k", "deepseek-v4-pro"), "deepseek", deepseek_base,
       "deepseek-v4-pro", "web_search_20250305", "none", 16384, false, true},
      {"deepseek, an unknown vision model", new_deepseek_provider("k", "my-VL-x"), "deepseek", deepseek_base, "my-VL-x",
       "web_search_20250305", "none", 16384, true, false},
      {"deepseek, an unknown vision model by name", new_deepseek_provider("k", "superVISIONary"), "deepseek", deepseek_base,
       "superVISIONary", "web_search_20250305", "none", 16384, true, false},
      {"deepseek, an unknown plain model", new_deepseek_provider("k", "plain"), "deepseek", deepseek_base, "plain",
       "web_search_20250305", "none", 16384, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AnthropicProvider& p = c.provider;
    EXPECT_EQ(p.provider_id(), c.id);
    EXPECT_EQ(p.base_url(), c.base);
    EXPECT_EQ(p.model_id(), c.model);
    EXPECT_EQ(p.api_key(), "k");
    EXPECT_EQ(tool_types(p), c.tools);
    // The word none is not valid JSON, so it cannot be mistaken for a written setting.
    EXPECT_EQ(p.default_thinking() ? json::write_compact(*p.default_thinking()) : "none", c.thinking);
    EXPECT_EQ(p.default_max_tokens(), c.max_tokens);
    EXPECT_EQ(p.supports_images(), c.images);
    EXPECT_EQ(p.model_info() != nullptr, c.in_catalog);
    // Models outside the catalog have a null model_info, hence the guard.
    if (p.model_info()) { EXPECT_EQ(p.model_info()->id, c.model); }
    EXPECT_EQ(p.retry(), (RequestRetrySettings{2, 60000}));
    EXPECT_TRUE(p.prompt_cache());
    EXPECT_TRUE(p.eager_input());
    EXPECT_FALSE(p.thinking_level());
    EXPECT_EQ(p.user_agent(), "zelto-agent/0.1.9");
    EXPECT_TRUE(p.http_client());
  }
}

TEST(AnthropicProvider, WithBaseUrlChangesOnlyTheBase) {
  // This model has no image support and a thinking level is set on top, so a copy rebuilt from the
  // defaults of the compatible constructor would show up in the checks below.
  auto provider = new_deepseek_provider("k", "deepseek-v4-pro");
  provider.set_thinking_level(models::ThinkingLevel::high);
  const auto moved = provider.with_base_url("http://127.0.0.1:9/proxy//");
  EXPECT_EQ(moved.base_url(), "http://127.0.0.1:9/proxy");
  EXPECT_EQ(moved.model_info(), provider.model_info());
  EXPECT_EQ(moved.server_tools(), provider.server_tools());
  EXPECT_EQ(moved.supports_images(), provider.supports_images());
  EXPECT_EQ(moved.thinking_level(), provider.thinking_level());
  EXPECT_EQ(moved.http_client(), provider.http_client());
  // with_base_url returns a changed copy; the provider it was called on keeps its own base.
  EXPECT_EQ(provider.base_url(), std::string(kDeepSeekApiRoot) + "/anthropic");
}

// The shortest complete reply: 3 input tokens, then a stop reason with 2 output tokens, then the
// end. It has no content blocks, so a reader gets just Start and Done with a total of 5.
const std::string kTextStream =
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":3}}}\n\n"
    "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":2}}\n\n"
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

using testing::KeyHooks;

TEST(AnthropicProvider, TheRequestOnTheWire) {
  // An empty user_agent leaves the provider's default in place. The headers are a std::map, so
  // they go out sorted by byte value: User-Agent before anthropic-beta before x-z.
  struct Case {
    const char* name;
    std::string key;
    std::shared_ptr<RequestHooks> hooks;
    std::optional<std::string> session;
    std::map<std::string, std::string> headers;
    std::string user_agent;
    std::vector<http::HeaderLine> expected;
  };
  const std::vector<http::HeaderLine> fixed = {
      {"anthropic-version", "2023-06-01"}, {"Accept", "text/event-stream"}, {"User-Agent", "zelto-agent/0.1.9"}};
  // Builds the expected lines in wire order: the key, the fixed lines, the session and option
  // headers, then Content-Type. The order counts, because whole vectors are compared. An option
  // header is added and does not replace a fixed one, so the first row expects two User-Agent
  // lines. The last row is written out in full because its user agent differs from the fixed one.
  auto with = [&](std::vector<http::HeaderLine> before, std::vector<http::HeaderLine> after) {
    before.insert(before.end(), fixed.begin(), fixed.end());
    before.insert(before.end(), after.begin(), after.end());
    before.push_back({"Content-Type", "application/json"});
    return before;
  };
  const Case cases[] = {
      {"the key, the session and the option headers by name", "sk-1", nullptr, "chat-7",
       {{"x-z", "last"}, {"User-Agent", "extra"}, {"anthropic-beta", "b"}}, "",
       with({{"x-api-key", "sk-1"}}, {{"x-session-affinity", "chat-7"}, {"User-Agent", "extra"}, {"anthropic-beta", "b"}, {"x-z", "last"}})},
      {"an empty key sends no key header", "", nullptr, {}, {}, "", with({}, {})},
      {"the hooks' key replaces the stored one", "sk-1", std::make_shared<KeyHooks>("sk-hook"), {}, {}, "",
       with({{"x-api-key", "sk-hook"}}, {})},
      {"an empty key from the hooks sends none", "sk-1", std::make_shared<KeyHooks>(""), {}, {}, "", with({}, {})},
      {"no key from the hooks keeps the stored one", "sk-1", std::make_shared<KeyHooks>(std::nullopt), {}, {}, "",
       with({{"x-api-key", "sk-1"}}, {})},
      {"the user agent is a setting", "sk-1", nullptr, {}, {}, "zelto/0.1.9",
       {{"x-api-key", "sk-1"}, {"anthropic-version", "2023-06-01"}, {"Accept", "text/event-stream"}, {"User-Agent", "zelto/0.1.9"},
        {"Content-Type", "application/json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row keeps the request count per row.
    FakeProviderServer server({FakeReply::event_stream({kTextStream})});
    // The id anthropic with a catalog model gives the reply a price even though the base points to
    // the fake server. The trailing slash of the base is trimmed, which is why the target below
    // has no double slash.
    auto provider = new_anthropic_compatible_provider("anthropic", server.url() + "/base/", c.key, "claude-opus-5");
    provider.set_http_client(testing::real_time_http_client());
    if (!c.user_agent.empty()) provider.set_user_agent(c.user_agent);
    StreamRequest request = testing::user_request("hi");
    request.options.hooks = c.hooks;
    request.options.session_id = c.session;
    request.options.headers = c.headers;
    testing::TestLoop loop;
    const auto events = loop.run(testing::collect_events(provider, std::move(request)));
    // The tail of digits is floating-point rounding of 0.000065.
    EXPECT_EQ(testing::event_texts(events).back(), "Done Stop input=3 output=2 total=5 cost=0.00006500000000000001");
    // One request also means that nothing was retried. The assertion must hold before the first
    // request is read.
    ASSERT_EQ(server.request_count(), 1u);
    const auto seen = server.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/base/v1/messages");
    EXPECT_EQ(testing::caller_header_lines(seen), c.expected);
    // The expected body comes from a plain request without hooks, session or headers, which shows
    // that those change the header lines and not the body.
    EXPECT_EQ(seen.body, json::write_compact(build_anthropic_body(provider, testing::user_request("hi"))));
  }
}

TEST(AnthropicProvider, DeepSeekRequestsGoToItsCompatiblePath) {
  FakeProviderServer server({FakeReply::event_stream({kTextStream})});
  // Moves the DeepSeek provider to the fake server but keeps the /anthropic part of its path, to
  // which the provider adds /v1/messages.
  auto provider = new_deepseek_provider("k").with_base_url(server.url() + "/anthropic");
  provider.set_http_client(testing::real_time_http_client());
  testing::TestLoop loop;
  const auto events = loop.run(testing::collect_events(provider, testing::user_request("hi")));
  EXPECT_EQ(testing::event_texts(events).front(), "Start");
  EXPECT_EQ(server.requests().at(0).target, "/anthropic/v1/messages");
}

TEST(AnthropicProvider, TheStreamOutlivesTheProvider) {
  // Byte 40 lies inside the data line of the first event, so no event is complete until the second
  // piece arrives.
  FakeProviderServer server({FakeReply::event_stream({kTextStream.substr(0, 40), kTextStream.substr(40)})});
  auto provider = std::make_unique<AnthropicProvider>(new_anthropic_compatible_provider("anthropic", server.url(), "k", "m"));
  provider->set_http_client(testing::real_time_http_client());
  testing::TestLoop loop;
  // Ownership moves into the collector, so the test itself holds no provider while the stream is
  // read. The model m has no catalog price, hence the cost of 0.0.
  const auto events = loop.run(testing::collect_events_without_provider(std::move(provider), testing::user_request("hi")));
  EXPECT_EQ(testing::event_texts(events), (std::vector<std::string>{"Start", "Done Stop input=3 output=2 total=5 cost=0.0"}));
}

}  // namespace
}  // namespace zelto::agent
