/*
 * Tests connecting the API-key providers and reading their keys back, against fake servers that
 * record each request. A connect checks its input first, then asks the provider with the key, and
 * stores the credential if the answer allows it. The tests follow that order: refusals before a
 * request, then the probe and the stored result, and last a refused connect that must leave file,
 * outbox and events as they were. Some tests call the methods directly and others go through the
 * registry, which also covers their names.
 */
#include "runner/src/api/provider_api/provider_key_methods.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/credentials_state.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/real_time_run.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::provider_api {
namespace {

// The text must be valid JSON, because the result is read without a check.
json::Value params(std::string_view text) { return *json::parse(text); }

using zelto::testing::run_real_time;

TEST(ProviderKeyMethods, ApiKeyTable) {
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  // Writes the credentials straight into the app's state, so the table tests reading alone and
  // needs no server.
  app.credentials.with_lock([](credentials::Credentials& c) {
    c.anthropic = credentials::ApiKeyCredential{"sk-ant", std::nullopt, 1};
    c.opencode_go = credentials::ApiKeyCredential{"sk-go", std::string("https://go.test"), 1};
    c.custom["custom:mine"] =
        credentials::CustomProvider{"Mine", roster::CustomApi::responses, "https://m.test/v1", "", {}, 1};
  });
  struct Case {
    std::string_view params;
    std::string expected;  // the reply's JSON, or the error text
  };
  // A provider that is not connected gives null for its key, while a custom one stored without a
  // key gives an empty string. The kind is spelled "opencode-go" with a hyphen, and the underscore
  // form is refused. A kind that is empty or not a string counts as missing.
  const Case cases[] = {
      {R"({"kind":"deepseek"})", R"({"api_key":null,"base_url":null})"},
      {R"({"kind":"anthropic"})", R"({"api_key":"sk-ant","base_url":null})"},
      {R"({"kind":"opencode-go"})", R"({"api_key":"sk-go","base_url":"https://go.test"})"},
      {R"({"kind":"custom:mine"})", R"({"api_key":"","base_url":"https://m.test/v1"})"},
      {R"({"kind":"opencode_go"})", "Not an API-key provider"},
      {R"({"kind":"grok"})", "Not an API-key provider"},
      {R"({"kind":"chatgpt"})", "Not an API-key provider"},
      {R"({"kind":"custom:nope"})", "Unknown provider"},
      {R"({})", "missing kind"},
      {R"({"kind":""})", "missing kind"},
      {R"({"kind":7})", "missing kind"},
  };
  for (const auto& c : cases) {
    auto reply = providers_api_key(app, params(c.params));
    // The method is called directly and returns its own reply type, so it is converted to JSON
    // here before the comparison.
    const std::string got = reply.ok() ? json::write_compact(json::to_value(*reply)) : reply.error().message();
    EXPECT_EQ(got, c.expected) << c.params;
  }
}

TEST(ProviderKeyMethods, RegisteredUnderTheirNames) {
  testing::AppFixture fixture;
  const local_api::MethodRegistry registry = local_api::standard_methods();
  for (std::string_view name : {"providers.api_key", "providers.connect_deepseek", "providers.connect_anthropic",
                                 "providers.connect_opencode", "providers.connect_opencode_go",
                                 "providers.disconnect"}) {
    EXPECT_TRUE(registry.has_own_method(name)) << name;
  }
  testing::TestLoop loop;
  // One call through the registry shows that the name leads to a working handler, which the name
  // check above cannot show.
  local_api::MethodCall call{fixture.shared_app(), params(R"({"kind":"deepseek"})"), "providers.api_key"};
  auto reply = loop.run(local_api::dispatch_api_request(registry, std::move(call)));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(json::write_compact(*reply), R"({"api_key":null,"base_url":null})");
}

TEST(ProviderKeyMethods, ConnectChecksBeforeAnyRequest) {
  // This server is given no replies, since none of these calls should reach it. The request count
  // at the end proves that.
  zelto::testing::FakeProviderServer server;
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  const credentials::ProviderEndpoints endpoints{server.url(), server.url(), server.url(), server.url()};
  // An empty key is missing, but a key of blanks is present and fails after trimming, with a
  // message that names the provider. The last row has a usable key, so the URL check is what stops
  // it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", "missing api_key"},
      {R"({"api_key":""})", "missing api_key"},
      {R"({"api_key":"   "})", "Paste a DeepSeek API key"},
      {R"({"api_key":"sk","base_url":"ftp://h"})", "The base URL must start with http:// or https://"},
  };
  testing::TestLoop loop;
  for (const auto& [text, error] : cases) {
    auto reply = loop.run(providers_connect_deepseek(app, params(text), endpoints));
    ASSERT_FALSE(reply.ok()) << text;
    EXPECT_EQ(reply.error().message(), error);
  }
  auto anthropic = loop.run(providers_connect_anthropic(app, params(R"({"api_key":" "})"), endpoints));
  EXPECT_EQ(anthropic.error().message(), "Paste an Anthropic API key");
  // The `\t` is a JSON escape inside a raw string, so the parser turns it into a real tab. Tabs
  // and the newline in the next call are trimmed just like blanks.
  auto zen = loop.run(providers_connect_opencode(app, params(R"({"api_key":" \t"})"), endpoints));
  EXPECT_EQ(zen.error().message(), "Paste an OpenCode Zen API key");
  auto go = loop.run(providers_connect_opencode_go(app, params(R"({"api_key":"\n"})"), endpoints));
  EXPECT_EQ(go.error().message(), "Paste an OpenCode Go API key");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ProviderKeyMethods, ConnectProbesThenStores) {
  // The replies are used in order: the first connect gets 401 and the second, with the same
  // parameters, gets 200.
  zelto::testing::FakeProviderServer server({zelto::testing::FakeReply::with_body(401, "{}"),
                                             zelto::testing::FakeReply::with_body(200, "{}")});
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  const credentials::ProviderEndpoints endpoints{server.url(), server.url(), server.url(), server.url()};
  const auto file = data_folder::credentials_json_path(fixture.home());
  // The file need not exist yet. An empty string then stands for its absence, so the comparison
  // after the refusal works in both cases and also notices a file that was newly created.
  const auto before = std::filesystem::exists(file) ? testing::read_file(file) : std::string();
  // The key has blanks around it and the base URL ends in "/anthropic", to show below what is
  // trimmed and what is kept.
  const std::string with_base = R"({"api_key":" sk-marker ","base_url":")" + server.url() + R"(/anthropic"})";
  auto refused = run_real_time(providers_connect_deepseek(app, params(with_base), endpoints));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "DeepSeek rejected that key");
  EXPECT_EQ(std::filesystem::exists(file) ? testing::read_file(file) : std::string(), before);
  // The file alone is not enough: the refused key must not stay in the app's memory either.
  EXPECT_FALSE(app.credentials.with_lock([](const credentials::Credentials& c) { return c.deepseek.has_value(); }));

  auto accepted = run_real_time(providers_connect_deepseek(app, params(with_base), endpoints));
  ASSERT_TRUE(accepted.ok()) << accepted.error().message();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The probe went to "/models" at the root of the server, although the base URL given ends in
  // "/anthropic". The stored base URL keeps that ending.
  EXPECT_EQ(requests[1].target, "/models");
  // The lambda returns a copy of the credential, so it can be examined after the lock is released.
  const auto stored = app.credentials.with_lock([](const credentials::Credentials& c) { return c.deepseek; });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->api_key, "sk-marker");
  EXPECT_EQ(stored->base_url, server.url() + "/anthropic");
  // The reply to a connect carries the provider list, with DeepSeek first and now shown as
  // connected.
  const json::Value& first = accepted->find("providers")->as_array().at(0);
  EXPECT_EQ(first.find("kind")->as_string(), "deepseek");
  EXPECT_TRUE(first.find("is_connected")->as_bool());
}

// The OpenCode endpoints of a fake server: "/zen" and "/zen/go". Its usage
// paths answer 403 (a key without a Go plan), its model lists 200.
struct OpenCodeServer {
  // The 404 for other paths makes a probe of a wrong address fail visibly, where a general 200
  // would hide it.
  zelto::testing::FakeProviderServer server{[](const zelto::testing::RecordedRequest& request) {
    if (request.target.ends_with("/usage")) return zelto::testing::FakeReply::with_body(403, "{}");
    if (request.target.ends_with("/v1/models")) return zelto::testing::FakeReply::with_body(200, "{}");
    return zelto::testing::FakeReply::with_body(404, "{}");
  }};
  std::string zen() const { return server.url() + "/zen"; }
  credentials::ProviderEndpoints endpoints() const {
    return {server.url(), server.url(), zen(), zen() + "/go"};
  }
};

TEST(ProviderKeyMethods, OpenCodeProbesTheUsageOfItsDefaultEndpoint) {
  struct Case {
    bool go;
    std::string base_url;  // "" for none, "ZEN" for the fake's Zen endpoint
    std::string target;    // what the probe asked for
    std::string outcome;   // "stored" or the error text
  };
  // A base URL counts as the default one after its trailing "/" and "/v1" are set aside: "ZEN/v1/"
  // is still the Zen endpoint, and the Go usage path is asked. Another base, such as "ZEN/other",
  // is asked for its models, and a given "/v1" is not doubled. The usage path's 403 is good enough
  // for a Zen key but refuses a Go key.
  const Case cases[] = {
      {false, "", "/zen/go/v1/usage", "stored"},
      {true, "", "/zen/go/v1/usage", "OpenCode Go needs an active subscription"},
      {false, "ZEN/v1/", "/zen/go/v1/usage", "stored"},
      {true, "ZEN/go/v1", "/zen/go/v1/usage", "OpenCode Go needs an active subscription"},
      {false, "ZEN/other", "/zen/other/v1/models", "stored"},
      {true, "ZEN/other/v1", "/zen/other/v1/models", "stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url + (c.go ? " go" : " zen"));
    // Each row gets its own server and app, so exactly one request is expected and no credential
    // is left from the row before.
    OpenCodeServer fake;
    testing::AppFixture fixture;
    app::App& app = fixture.app();
    std::string base = c.base_url;
    if (base.starts_with("ZEN")) base.replace(0, 3, fake.zen());
    // With no base URL the field is left out of the parameters altogether, which is the case where
    // the endpoint's default applies.
    const std::string text = base.empty() ? R"({"api_key":"oc-key"})"
                                          : R"({"api_key":"oc-key","base_url":")" + base + R"("})";
    auto reply = run_real_time(c.go ? providers_connect_opencode_go(app, params(text), fake.endpoints())
                                    : providers_connect_opencode(app, params(text), fake.endpoints()));
    EXPECT_EQ(reply.ok() ? "stored" : reply.error().message(), c.outcome);
    const auto requests = fake.server.requests();
    // One probe decides the outcome. The 403 must not be followed by a second request to the
    // models path.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(zelto::testing::caller_header_lines(requests[0]),
              (std::vector<http::HeaderLine>{{"Authorization", "Bearer oc-key"}, {"User-Agent", "zelto/0.1.9"}}));
    const auto stored = app.credentials.with_lock(
        [&](const credentials::Credentials& cr) { return c.go ? cr.opencode_go : cr.opencode; });
    // A credential is stored exactly when the call succeeded, so the refused Go rows must leave
    // theirs unset.
    ASSERT_EQ(stored.has_value(), reply.ok());
    if (stored) {
      EXPECT_EQ(stored->api_key, "oc-key");
      // The given URL is stored as given (only trailing "/" cut).
      std::string expected = base;
      while (expected.ends_with("/")) expected.pop_back();
      // "ZEN/v1/" is stored ending in "/zen/v1": the slash goes, but "/v1" stays, even though it
      // was set aside to choose the probe. With no URL given, the field is unset and compares as
      // empty.
      EXPECT_EQ(stored->base_url.value_or(""), expected);
    }
  }
}

TEST(ProviderKeyMethods, ARefusedConnectLeavesNoTrace) {
  // The "/fail" path stands for a server error and other paths refuse the key, so both kinds of
  // failed probe are covered.
  zelto::testing::FakeProviderServer server([](const zelto::testing::RecordedRequest& request) {
    if (request.target.starts_with("/fail")) return zelto::testing::FakeReply::with_body(500, "{}");
    return zelto::testing::FakeReply::with_body(401, "{}");
  });
  testing::AppFixture fixture;
  fixture.give_machine_record();
  app::App& app = fixture.app();
  // Something connected already, so that the file exists and holds a key.
  ASSERT_TRUE(credentials::store_api_key_credential(app, "anthropic", credentials::ApiKeyCredential{"sk-old", std::nullopt, 1}).ok());
  const auto file = data_folder::credentials_json_path(fixture.home());
  const std::string before = testing::read_file(file);
  // The setup may have queued rows of its own, so later checks compare with this count and not
  // with zero.
  const std::int64_t queued = testing::query_integer(app.store, "SELECT count(*) FROM outbox");
  // Drops the events that the setup caused. After this, an event found in the loop must come from
  // a refused call.
  fixture.take_events();
  const credentials::ProviderEndpoints endpoints{server.url(), server.url(), server.url() + "/zen", server.url() + "/zen/go"};
  const std::string url = server.url();
  struct Case {
    std::string method;
    std::string params;
    std::string error;
  };
  // A 401 reads differently with and without a key: "Mine" sent one and is told it was rejected,
  // while "Keyless" sent none and is told that it needs one. Here the usage path answers 401, not
  // 403, so Zen is refused as well as Go. The 500 is reported with its status and not as a bad
  // key.
  const Case cases[] = {
      {"providers.connect_deepseek", R"({"api_key":"sk-bad"})", "DeepSeek rejected that key"},
      {"providers.connect_anthropic", R"({"api_key":"sk-bad","base_url":")" + url + R"(/fail"})",
       "Anthropic answered 500 Internal Server Error"},
      {"providers.connect_opencode", R"({"api_key":"sk-bad"})", "OpenCode Zen rejected that key"},
      {"providers.connect_opencode_go", R"({"api_key":"sk-bad"})", "OpenCode Go rejected that key"},
      {"providers.connect_custom", R"({"name":"Mine","api":"responses","api_key":"sk-bad","base_url":")" + url + R"("})",
       "Mine rejected that key"},
      {"providers.connect_custom", R"({"name":"Keyless","base_url":")" + url + R"("})", "Keyless needs an API key"},
  };
  local_api::MethodRegistry registry = local_api::standard_methods();
  // Added after the standard set, so that the calls by name use the fake's endpoints.
  registry.add(provider_key_methods(endpoints));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    local_api::MethodCall call{fixture.shared_app(), params(c.params), c.method};
    auto reply = run_real_time(local_api::dispatch_api_request(registry, std::move(call)));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), c.error);
    // File, outbox and events are checked after each row, so a trace left behind is reported with
    // the call that caused it. Taking the events also empties them for the next row.
    EXPECT_EQ(testing::read_file(file), before);
    EXPECT_EQ(testing::query_integer(app.store, "SELECT count(*) FROM outbox"), queued);
    EXPECT_TRUE(fixture.take_events().empty());
  }
}

}  // namespace
}  // namespace zelto::provider_api
