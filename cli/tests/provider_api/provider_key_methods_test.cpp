#include "cli/src/provider_api/provider_key_methods.hpp"

#include <gtest/gtest.h>

#include <map>

#include "agent/src/json/parse.hpp"
#include "agent/src/json/write.hpp"
#include "agent/tests/support/test_loop.hpp"
#include "cli/src/app/app.hpp"
#include "cli/tests/support/app_fixture.hpp"

namespace zelto::provider_api {
namespace {

json::Value params(std::string_view text) { return *json::parse(text); }

class RecordingRegistry final : public MethodRegistry {
 public:
  void add(std::string name, Handler handler) override { handlers.emplace(std::move(name), std::move(handler)); }
  std::map<std::string, Handler> handlers;
};

TEST(ProviderKeyMethods, ApiKeyTable) {
  testing::AppFixture fixture;
  app::App& app = fixture.app();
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
    const std::string got = reply.ok() ? json::write_compact(json::to_value(*reply)) : reply.error().message();
    EXPECT_EQ(got, c.expected) << c.params;
  }
}

TEST(ProviderKeyMethods, RegisteredUnderTheirNames) {
  testing::AppFixture fixture;
  RecordingRegistry registry;
  register_provider_key_methods(registry);
  ASSERT_EQ(registry.handlers.count("providers.api_key"), 1u);
  testing::TestLoop loop;
  auto reply = loop.run(registry.handlers.at("providers.api_key")(fixture.app(), params(R"({"kind":"deepseek"})")));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(json::write_compact(*reply), R"({"api_key":null,"base_url":null})");
}

}  // namespace
}  // namespace zelto::provider_api
