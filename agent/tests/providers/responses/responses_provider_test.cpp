/*
 * Runs the Responses provider against a local fake HTTP server and compares both the request that
 * arrived and the events that came back. Each exchange sets an explicit HTTP client, runs on a
 * TestLoop to its end, and only then reads the server's recorded requests. One canned text stream
 * answers all of them, so the expected events stay the same and differences show up in the
 * request. The last test goes below the provider and calls the request task directly, with its own
 * header rule, URL and event channel.
 */
#include "agent/src/providers/responses/responses_provider.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "agent/src/providers/responses/responses_body.hpp"
#include "agent/src/providers/responses/responses_request.hpp"
#include "agent/tests/support/event_text.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/key_hooks.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;

TEST(ResponsesProvider, ConstructorDefaults) {
  struct Case {
    const char* name;
    std::string provider, base, model;
    std::string stored_base;
    bool in_catalog, images;
  };
  // All trailing slashes are stripped from the base URL, so "/v1///" is stored as "/v1", while a
  // URL without one is kept as it is. Image support is taken as given for a model the catalog does
  // not know; here only a catalog entry turns it off.
  const Case cases[] = {
      {"an unknown model takes images", "custom", "http://127.0.0.1:9/v1///", "m", "http://127.0.0.1:9/v1", false, true},
      {"a catalog model with images", "opencode", "https://h/zen/v1/", "gpt-6.1-sol", "https://h/zen/v1", true, true},
      {"a catalog model without images", "opencode", "https://h", "deepseek-v4-pro", "https://h", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = new_responses_provider(c.provider, c.base, "k", c.model);
    EXPECT_EQ(p.provider_id(), c.provider);
    EXPECT_EQ(p.base_url(), c.stored_base);
    EXPECT_EQ(p.api_key(), "k");
    EXPECT_EQ(p.model_id(), c.model);
    EXPECT_EQ(p.model_info() != nullptr, c.in_catalog);
    EXPECT_EQ(p.supports_images(), c.images);
    EXPECT_EQ(p.retry(), (RequestRetrySettings{2, 60000}));
    EXPECT_TRUE(p.images_in_separate_item());
    EXPECT_FALSE(p.thinking_level());
    EXPECT_EQ(p.user_agent(), "zelto-agent/0.1.9");
    EXPECT_TRUE(p.http_client());
  }
}

// One message item is opened, gets one delta, is closed, and the response completes with 3 + 2 = 5
// tokens. Only the first event has an "event:" line, so the type of the others has to come from
// the "type" field in their data. The blank line after each data line is what ends an SSE event.
const std::string kTextStream =
    "event: response.output_item.added\n"
    "data: {\"type\":\"response.output_item.added\",\"item\":{\"id\":\"m1\",\"type\":\"message\"}}\n\n"
    "data: {\"type\":\"response.output_text.delta\",\"item_id\":\"m1\",\"delta\":\"ok\"}\n\n"
    "data: {\"type\":\"response.output_item.done\",\"item\":{\"id\":\"m1\",\"type\":\"message\"}}\n\n"
    "data: {\"type\":\"response.completed\",\"response\":{\"usage\":{\"input_tokens\":3,\"output_tokens\":2,\"total_tokens\":5}}}\n\n";

TEST(ResponsesProvider, TheRequestOnTheWire) {
  struct Case {
    const char* name;
    std::string key;
    std::shared_ptr<RequestHooks> hooks;
    std::optional<std::string> session;
    std::map<std::string, std::string> headers;
    // Compared as an ordered list, so a header that moves or appears twice fails the test.
    std::vector<http::HeaderLine> expected;
  };
  const http::HeaderLine accept{"Accept", "text/event-stream"};
  const http::HeaderLine agent{"User-Agent", "zelto-agent/0.1.9"};
  const http::HeaderLine json{"Content-Type", "application/json"};
  // The caller's headers are added after the built-in ones and do not replace them: the first case
  // ends up with two Accept lines. They come out in the map's key order, "Accept" before "x-z",
  // although written the other way round. A key from the hooks wins over the stored one, and an
  // empty optional from the hooks falls back to it.
  const Case cases[] = {
      {"the key, the session and the option headers by name", "sk-1", nullptr, "chat-7",
       {{"x-z", "last"}, {"Accept", "*/*"}},
       {{"Authorization", "Bearer sk-1"}, accept, agent, {"x-session-affinity", "chat-7"}, {"Accept", "*/*"},
        {"x-z", "last"}, json}},
      {"an empty key sends no Authorization", "", nullptr, {}, {}, {accept, agent, json}},
      {"the hooks' key replaces the stored one", "sk-1", std::make_shared<testing::KeyHooks>("sk-hook"), {}, {},
       {{"Authorization", "Bearer sk-hook"}, accept, agent, json}},
      {"no key from the hooks keeps the stored one", "sk-1", std::make_shared<testing::KeyHooks>(std::nullopt), {}, {},
       {{"Authorization", "Bearer sk-1"}, accept, agent, json}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that the request count of 1 and requests()[0] belong to this
    // case alone.
    FakeProviderServer server({FakeReply::event_stream({kTextStream})});
    // The slash after "/v1" must go before "/responses" is appended, or the target below would
    // read "/v1//responses".
    auto provider = new_responses_provider("custom", server.url() + "/v1/", c.key, "m");
    provider.set_http_client(testing::real_time_http_client());
    StreamRequest request = testing::user_request("hi");
    request.options.hooks = c.hooks;
    request.options.session_id = c.session;
    request.options.headers = c.headers;
    testing::TestLoop loop;
    const auto events = loop.run(testing::collect_events(provider, request));
    EXPECT_EQ(testing::event_texts(events),
              (std::vector<std::string>{"Start", "TextStart 0", "TextDelta 0 \"ok\"", "TextEnd 0",
                                        "Done Stop input=3 output=2 total=5 cost=0.0"}));
    // Has to stop the test on failure, because the next line indexes the first request.
    ASSERT_EQ(server.request_count(), 1u);
    const auto seen = server.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/responses");
    EXPECT_EQ(testing::caller_header_lines(seen), c.expected);
    // The expected body comes from the same builder the provider uses. This shows that the body
    // goes out unchanged, not that its content is right.
    EXPECT_EQ(seen.body, json::write_compact(build_responses_body(provider, request)));
  }
}

// The helper is given ownership of the provider, so nothing here keeps it alive while the stream
// is read. A stream that pointed back into the provider would break. Cutting the reply into small
// pieces makes it arrive over several reads.
TEST(ResponsesProvider, TheStreamOutlivesTheProvider) {
  FakeProviderServer server({FakeReply::event_stream(testing::pieces_of(kTextStream, 40))});
  auto provider = std::make_unique<ResponsesProvider>(new_responses_provider("custom", server.url(), "k", "m"));
  provider->set_http_client(testing::real_time_http_client());
  testing::TestLoop loop;
  const auto events = loop.run(testing::collect_events_without_provider(std::move(provider), testing::user_request("hi")));
  EXPECT_EQ(testing::event_texts(events).back(), "Done Stop input=3 output=2 total=5 cost=0.0");
}

// What a provider of the Responses protocol with its own header rule and
// body does: send_responses_request with those, and the URL, token and
// provider id it chooses.
TEST(ResponsesProvider, TheRequestTaskTakesItsHeaderRuleUrlAndProviderId) {
  FakeProviderServer server({FakeReply::event_stream({kTextStream})});
  ResponsesRequestSettings settings;
  settings.client = testing::real_time_http_client();
  settings.retry = RequestRetrySettings{0, 0};
  // The rule's lines take the place of the provider's own: neither Accept nor User-Agent is in the
  // expected list. The request task still adds the session line and Content-Type after them.
  settings.headers = [](std::string_view token) {
    return std::vector<http::HeaderLine>{{"Authorization", "Bearer " + std::string(token)}, {"X-Own", "1"}};
  };
  settings.provider_id = "signed-in";
  auto [sender, receiver] = channel<AssistantEvent>(kProviderEventCapacity);
  ProviderRequest request;
  request.url = server.url() + "/backend/responses";
  request.body = json::Object{{"model", "m"}};
  request.api_key = "tok";
  request.options.session_id = "s";
  // Moved, not copied, so that no sender stays behind in the test. The receive loop below ends
  // only when receive() yields nothing.
  request.events = std::move(sender);
  testing::TestLoop loop;
  // The coroutine reaches the locals through the closure's reference captures, so the closure must
  // live until the task has finished. Calling it on a temporary would leave them dangling. It can
  // run only once, since it moves settings and request away.
  auto run = [&]() -> Task<std::vector<std::string>> {
    // Awaited to its end before anything is received, so all five events have to fit in the
    // channel.
    co_await send_responses_request(std::move(settings), std::move(request));
    std::vector<AssistantEvent> events;
    while (auto event = co_await receiver.receive()) events.push_back(std::move(*event));
    co_return testing::event_texts(events);
  };
  EXPECT_EQ(loop.run(run()), (std::vector<std::string>{"Start", "TextStart 0", "TextDelta 0 \"ok\"", "TextEnd 0",
                                                       "Done Stop input=3 output=2 total=5 cost=0.0"}));
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/backend/responses");
  EXPECT_EQ(testing::caller_header_lines(seen),
            (std::vector<http::HeaderLine>{{"Authorization", "Bearer tok"}, {"X-Own", "1"}, {"x-session-affinity", "s"},
                                           {"Content-Type", "application/json"}}));
  EXPECT_EQ(seen.body, R"({"model":"m"})");
}

}  // namespace
}  // namespace zelto::agent
