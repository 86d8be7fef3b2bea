#include "runner/src/state/credentials/credential_token_sources.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/credentials/stored_credentials_service.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::credentials {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;

// Far enough ahead that no refresh is due.
constexpr std::uint64_t later = 4102444800;

std::string authorization_of(const testing::RecordedRequest& request) {
  for (const auto& line : request.headers) {
    if (line.name == "Authorization" || line.name == "authorization") return line.value;
  }
  return "";
}

TEST(CredentialTokenSources, SignedOutLoadsFail) {
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  testing::TestLoop loop;
  GrokTokenSource grok(app);
  ChatGptTokenSource chatgpt(app);
  auto grok_tokens = loop.run(grok.load());
  auto chatgpt_tokens = loop.run(chatgpt.load());
  ASSERT_FALSE(grok_tokens.ok());
  EXPECT_EQ(grok_tokens.error().message(), "Grok is not connected");
  ASSERT_FALSE(chatgpt_tokens.ok());
  EXPECT_EQ(chatgpt_tokens.error().message(), "ChatGPT is not connected");
}

TEST(CredentialTokenSources, SaveStoresLikeEveryCredentialsChange) {
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  fixture.take_events();
  testing::TestLoop loop;
  GrokTokenSource grok(app);
  ChatGptTokenSource chatgpt(app);
  const agent::GrokTokens grok_saved{"g-access", "g-refresh", std::nullopt, "acct", std::nullopt, later};
  const agent::ChatGptTokens chatgpt_saved{"c-access", "c-refresh", "c-id", "acct-c", "a@b.c", later};
  ASSERT_TRUE(loop.run(grok.save(grok_saved)).ok());
  ASSERT_TRUE(loop.run(chatgpt.save(chatgpt_saved)).ok());

  EXPECT_EQ(*loop.run(grok.load()), grok_saved);
  EXPECT_EQ(*loop.run(chatgpt.load()), chatgpt_saved);
  app.credentials.record.with_lock([](const credentials::Credentials& c) {
    EXPECT_TRUE(c.changed_at.contains("grok"));
    EXPECT_TRUE(c.changed_at.contains("chatgpt"));
  });
  EXPECT_TRUE(std::filesystem::exists(fixture.home() / "credentials.json"));
  std::size_t roster_changed = 0;
  for (const std::string& event : fixture.take_events()) {
    if (event.find("\"roster.changed\"") != std::string::npos) ++roster_changed;
  }
  EXPECT_EQ(roster_changed, 2u);
}

TEST(CredentialTokenSources, SignedInProvidersStreamWithTheSavedToken) {
  FakeProviderServer server([](const testing::RecordedRequest&) { return FakeReply::with_body(400, "{}"); });
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  app.credentials.record.with_lock([](credentials::Credentials& c) {
    c.grok = credentials::GrokTokens{"g-access", "g-refresh", std::nullopt, std::nullopt, std::nullopt, later};
    c.chatgpt = credentials::ChatGptTokens{"c-access", "c-refresh", std::nullopt, "acct-c", std::nullopt, later};
  });
  const std::string url = server.url();
  const std::map<std::string, std::string, std::less<>> variables{{"ZELTO_GROK_BASE_URL", url + "/grok//"}};
  agent::EnvironmentReader environment = [variables](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  agent::SignInSettings signin;
  signin.chatgpt_backend_root = url;
  StoredCredentialsService service(plugin_host::catalog_source(app), environment, default_provider_endpoints(), signin);

  struct Case {
    std::string provider, target, authorization;
  };
  const Case cases[] = {
      {"grok", "/grok/responses", "Bearer g-access"},
      {"chatgpt", "/backend-api/codex/responses", "Bearer c-access"},
  };
  testing::TestLoop loop;
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    auto built = service.build_model_provider(app, c.provider, "", std::nullopt);
    ASSERT_TRUE(built.ok()) << built.error().message();
    EXPECT_FALSE((*built)->model_id().empty());
    loop.run(testing::collect_events(**built, testing::user_request("hi"), {}));
    ASSERT_TRUE(server.wait_for_requests(++seen));
    const auto recorded = server.requests().back();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.target, c.target);
    EXPECT_EQ(authorization_of(recorded), c.authorization);
  }
}

}  // namespace
}  // namespace zelto::credentials
