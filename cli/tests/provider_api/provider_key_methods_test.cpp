/*
 * Calls the methods that show a provider's API key and that connect a provider, both directly and
 * through the method registry. An AppFixture supplies the App whose credentials they read and
 * change, and a FakeProviderServer stands in for the provider, so the tests can count requests and
 * choose the answers. Connecting is followed in its order: check the parameters, probe the
 * provider with the key, then store it.
 */
#include "cli/src/provider_api/provider_key_methods.hpp"

#include <gtest/gtest.h>

#include <map>

#include "agent/src/json/parse.hpp"
#include "agent/src/json/write.hpp"
#include "agent/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/test_loop.hpp"
#include "cli/src/data_folder/paths.hpp"
#include "cli/tests/support/file_checks.hpp"
#include "cli/src/app/app.hpp"
#include "cli/tests/support/app_fixture.hpp"
#include "cli/tests/support/real_time_run.hpp"

namespace zelto::provider_api {
namespace {

// The parse result is dereferenced without a check, so the text passed in must be valid JSON.
json::Value params(std::string_view text) { return *json::parse(text); }

using zelto::testing::run_real_time;

TEST(ProviderKeyMethods, ApiKeyTable) {
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  // DeepSeek gets no credential here, which gives the first case below its answer with two nulls.
  // The custom provider is stored under its full name, prefix included, the same text a caller
  // sends as kind.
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
  // A known provider that is not connected is no error. A kind that is absent, empty or not a
  // string counts as missing. The outside spelling is opencode-go; the field's spelling with an
  // underscore is refused. A custom: name that is not stored has an error text of its own.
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
    // Reply and error are folded into one string, so a case that succeeds where it should fail
    // shows up as a plain text difference.
    const std::string got = reply.ok() ? json::write_compact(json::to_value(*reply)) : reply.error().message();
    EXPECT_EQ(got, c.expected) << c.params;
  }
}

TEST(ProviderKeyMethods, RegisteredUnderTheirNames) {
  testing::AppFixture fixture;
  const local_api::MethodRegistry registry = local_api::standard_methods();
  for (std::string_view name : {"providers.api_key", "providers.connect_deepseek", "providers.connect_anthropic"}) {
    EXPECT_TRUE(registry.has_own_method(name)) << name;
  }
  testing::TestLoop loop;
  // The same request as the first row of the table above, now by name through dispatch, and it
  // must give the same JSON.
  local_api::MethodCall call{fixture.shared_app(), params(R"({"kind":"deepseek"})"), "providers.api_key"};
  auto reply = loop.run(local_api::dispatch_api_request(registry, std::move(call)));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(json::write_compact(*reply), R"({"api_key":null,"base_url":null})");
}

TEST(ProviderKeyMethods, ConnectChecksBeforeAnyRequest) {
  zelto::testing::FakeProviderServer server;
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  // All the endpoints point at the fake server, so a request to any of them would be counted
  // there.
  const app::ProviderEndpoints endpoints{server.url(), server.url(), server.url(), server.url()};
  // An absent or empty key is "missing", while one of blanks alone gets the provider's own prompt.
  // The last case has a usable key, so it reaches the check of the base URL's scheme.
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
  // None of the refusals above may have cost a request.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ProviderKeyMethods, ConnectProbesThenStores) {
  // The replies are used in order: the first connect meets 401, the second 200.
  zelto::testing::FakeProviderServer server({zelto::testing::FakeReply::with_body(401, "{}"),
                                             zelto::testing::FakeReply::with_body(200, "{}")});
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  const app::ProviderEndpoints endpoints{server.url(), server.url(), server.url(), server.url()};
  const auto file = data_folder::credentials_json_path(fixture.home());
  // The credentials file may not exist yet; "" stands for that, so the comparison after the
  // refusal also catches a file that was newly made.
  const auto before = std::filesystem::exists(file) ? testing::read_file(file) : std::string();
  // The blanks around the key are there to be trimmed: " sk-marker " is stored as "sk-marker".
  const std::string with_base = R"({"api_key":" sk-marker ","base_url":")" + server.url() + R"(/anthropic"})";
  auto refused = run_real_time(providers_connect_deepseek(app, params(with_base), endpoints));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "DeepSeek rejected that key");
  EXPECT_EQ(std::filesystem::exists(file) ? testing::read_file(file) : std::string(), before);
  // A refused key must not stay in memory either, or the App would use it until it is restarted.
  EXPECT_FALSE(app.credentials.with_lock([](const credentials::Credentials& c) { return c.deepseek.has_value(); }));

  auto accepted = run_real_time(providers_connect_deepseek(app, params(with_base), endpoints));
  ASSERT_TRUE(accepted.ok()) << accepted.error().message();
  const auto requests = server.requests();
  // One probe for each connect, with no retry after the 401.
  ASSERT_EQ(requests.size(), 2u);
  // The probe asks for /models at the server's root, not below /anthropic, although the base URL
  // is stored with that path.
  EXPECT_EQ(requests[1].target, "/models");
  // The lambda returns a copy, so the checks below do not touch the shared credentials after the
  // lock is released.
  const auto stored = app.credentials.with_lock([](const credentials::Credentials& c) { return c.deepseek; });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->api_key, "sk-marker");
  EXPECT_EQ(stored->base_url, server.url() + "/anthropic");
  // The reply carries the list of providers with the new state in it, so a caller sees the
  // connection without asking again.
  const json::Value& first = accepted->find("providers")->as_array().at(0);
  EXPECT_EQ(first.find("kind")->as_string(), "deepseek");
  EXPECT_TRUE(first.find("is_connected")->as_bool());
}

}  // namespace
}  // namespace zelto::provider_api
