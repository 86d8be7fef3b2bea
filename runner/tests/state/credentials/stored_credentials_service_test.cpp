/*
 * Covers how stored credentials turn into a model provider: the error given when one cannot be
 * built, the HTTP request a built one sends, and the model it settles on. The tests write
 * credentials into the app fixture's record through store, make a service from the app's catalog
 * and a map that takes the place of the environment, then ask build_model_provider for a provider
 * id and a model. RequestLines goes one step further: it runs a request against a local fake
 * server and reads back the path and headers. The others stop at the error text, the model id or
 * the model info.
 */
#include "runner/src/state/credentials/stored_credentials_service.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::credentials {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;

// The returned reader owns the map, so it stays usable after the caller's argument is gone. A name
// that is not in the map reads as unset, which is how environment({}) shuts out the variables of
// the machine running the tests.
agent::EnvironmentReader environment(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// Filled by position, so the order of the fields matters. The fourth has a path of its own so that
// the recorded target shows it was used: opencode-go is stored without an address and must arrive
// under /zen/go.
ProviderEndpoints endpoints_at(const std::string& url) {
  return ProviderEndpoints{url, url, url + "/zen", url + "/zen/go"};
}

// The whole change runs inside with_lock. It edits the record in place, so credentials stored
// earlier in a test are still there for later cases unless the same field or key is assigned
// again.
void store(app::App& app, const std::function<void(credentials::Credentials&)>& change) {
  app.credentials.record.with_lock([&](credentials::Credentials& c) { change(c); });
}

// Only the recorded name is lowered, so `name` must be passed in lower case. A header sent twice
// comes back joined, "a" and "b" as "a|b", and so fails a comparison with the single value; a
// missing header gives the empty string.
std::string header_of(const testing::RecordedRequest& request, std::string_view name) {
  std::string found;
  for (const auto& line : request.headers) {
    std::string lower = line.name;
    // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
    // hence the cast to unsigned char first.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == name) found += (found.empty() ? "" : "|") + line.value;
  }
  return found;
}

TEST(StoredCredentialsService, BuildErrors) {
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  StoredCredentialsService service(plugin_host::catalog_source(app), environment({}));
  // The one stored provider has an empty model list, so that it gets past the connection check and
  // fails on the missing model instead.
  store(app, [](credentials::Credentials& c) {
    c.custom["custom:bare"] = credentials::CustomProvider{"Bare", roster::CustomApi::chat_completions,
                                                          "http://127.0.0.1:1", "", {}, 1};
  });
  // Ids are matched by case: "Grok" is unknown while "grok" is known but not connected. A custom
  // provider that is not stored is named by what follows "custom:", a stored one by its display
  // name, so "custom:x" gives "x" and "custom:bare" gives "Bare".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Grok", "Unknown provider Grok"},
      {"nope", "Unknown provider nope"},
      {"deepseek", "DeepSeek is not connected"},
      {"anthropic", "Anthropic is not connected"},
      {"opencode", "OpenCode Zen is not connected"},
      {"opencode-go", "OpenCode Go is not connected"},
      {"chatgpt", "ChatGPT is not connected"},
      {"grok", "Grok is not connected"},
      {"custom:x", "x is not connected"},
      {"custom:bare", "Bare has no models"},
  };
  for (const auto& [id, text] : cases) {
    // The model is blank on purpose: custom:bare then has to look for a model of its own and finds
    // none.
    auto built = service.build_model_provider(app, id, "  ", std::nullopt);
    ASSERT_FALSE(built.ok()) << id;
    EXPECT_EQ(built.error().message(), text);
  }
}

TEST(StoredCredentialsService, RequestLines) {
  // Only what was sent is checked, so each request gets a bare 400 and no reply stream has to be
  // faked.
  FakeProviderServer server([](const testing::RecordedRequest&) { return FakeReply::with_body(400, "{}"); });
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  const std::string url = server.url();
  store(app, [&](credentials::Credentials& c) {
    c.anthropic = credentials::ApiKeyCredential{"sk-ant", std::nullopt, 1};
    // This address already ends in "/v1/", yet the expected target is /zen/v1/chat/completions:
    // neither the slash nor the version may be doubled.
    c.opencode = credentials::ApiKeyCredential{"sk-zen", url + "/zen/v1/", 1};
    c.opencode_go = credentials::ApiKeyCredential{"sk-go", std::nullopt, 1};
    // The two custom providers differ in their address: "/m" gains the version and becomes
    // /m/v1/messages, while "/r/v1" keeps the one it has and becomes /r/v1/responses.
    c.custom["custom:m"] = credentials::CustomProvider{
        "M", roster::CustomApi::messages, url + "/m", "sk-m", {{"local", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}, 1};
    c.custom["custom:r"] = credentials::CustomProvider{
        "R", roster::CustomApi::responses, url + "/r/v1", "", {{"rr", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}, 1};
  });
  // A null setup leaves the record as the cases before left it. key_header is written in lower
  // case because header_of compares it with lowered names.
  struct Case {
    std::function<void(credentials::Credentials&)> setup;
    std::map<std::string, std::string, std::less<>> variables;
    std::string provider, model;
    std::string target, key_header, key;
  };
  // DeepSeek's address gets "/anthropic" only if it does not end in it: "/anthropic/" gives
  // /anthropic/v1/messages, "/v1" gives /v1/anthropic/v1/messages. For opencode the model id picks
  // the endpoint and with it the key's header. The custom rows leave the model empty and so use
  // the one model listed, and custom:r, stored with an empty key, must send no authorization
  // value.
  const Case cases[] = {
      {[&](credentials::Credentials& c) { c.deepseek = credentials::ApiKeyCredential{"sk-ds", url + "/anthropic/", 1}; },
       {}, "deepseek", "m", "/anthropic/v1/messages", "x-api-key", "sk-ds"},
      {[&](credentials::Credentials& c) { c.deepseek = credentials::ApiKeyCredential{"sk-ds", url + "/v1", 1}; },
       {}, "deepseek", "m", "/v1/anthropic/v1/messages", "x-api-key", "sk-ds"},
      {nullptr, {}, "anthropic", "claude-x", "/v1/messages", "x-api-key", "sk-ant"},
      {nullptr, {}, "opencode", "qwen3.8-max", "/zen/v1/chat/completions", "authorization", "Bearer sk-zen"},
      {nullptr, {}, "opencode", "qwen3.8-flash", "/zen/v1/messages", "x-api-key", "sk-zen"},
      {nullptr, {}, "opencode-go", "Gemini-x", "/zen/go/v1/chat/completions", "authorization", "Bearer sk-go"},
      {nullptr, {}, "custom:m", "", "/m/v1/messages", "x-api-key", "sk-m"},
      {nullptr, {}, "custom:r", "", "/r/v1/responses", "authorization", ""},
  };
  testing::TestLoop loop;
  // The server is shared by the cases, so this counts the requests of all of them so far. Waiting
  // for that total is what makes the last recorded request the current case's own.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.target);
    if (c.setup) store(app, c.setup);
    StoredCredentialsService service(plugin_host::catalog_source(app), environment(c.variables), endpoints_at(url));
    auto built = service.build_model_provider(app, c.provider, c.model, std::nullopt);
    ASSERT_TRUE(built.ok()) << built.error().message();
    agent::StreamRequest request = testing::user_request("hi");
    request.options.session_id = "s-1";
    loop.run(testing::collect_events(**built, std::move(request), {}));
    ASSERT_TRUE(server.wait_for_requests(++seen));
    const auto recorded = server.requests().back();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.target, c.target);
    EXPECT_EQ(header_of(recorded, c.key_header), c.key);
    // Both OpenCode providers must also send the client's name and pass on the session id that was
    // set in the request's options above.
    if (c.provider.starts_with("opencode")) {
      EXPECT_EQ(header_of(recorded, "user-agent"), "zelto/0.1.9");
      EXPECT_EQ(header_of(recorded, "x-opencode-session"), "s-1");
    }
  }
}

// A key is stored, so the refusal comes from the model and not from a missing connection. The same
// id is accepted for opencode-go in RequestLines, where it goes to chat completions.
TEST(StoredCredentialsService, UnsupportedOpenCodeFamily) {
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  store(app, [](credentials::Credentials& c) { c.opencode = credentials::ApiKeyCredential{"k", std::nullopt, 1}; });
  StoredCredentialsService service(plugin_host::catalog_source(app), environment({}));
  auto built = service.build_model_provider(app, "opencode", "Gemini-x", std::nullopt);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message(), "Gemini-x uses an OpenCode endpoint Zelto does not support");
}

TEST(StoredCredentialsService, BlankModelTakesTheVariableElseTheCatalog) {
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  store(app, [](credentials::Credentials& c) { c.anthropic = credentials::ApiKeyCredential{"k", std::nullopt, 1}; });
  StoredCredentialsService with_variable(plugin_host::catalog_source(app), environment({{"ZELTO_ANTHROPIC_MODEL", "claude-env"}}));
  // Three spaces count as blank, so the variable decides. The empty model further down is treated
  // alike, but with no variable set the catalog's first model is taken.
  EXPECT_EQ((*with_variable.build_model_provider(app, "anthropic", "   ", std::nullopt))->model_id(), "claude-env");
  StoredCredentialsService without(plugin_host::catalog_source(app), environment({}));
  // The expected id is read from the same catalog rather than written out, so a change to the
  // catalog's order does not break the test.
  const auto first = plugin_host::catalog_source(app).current()->first_model_of_provider("anthropic");
  ASSERT_TRUE(first);
  EXPECT_EQ((*without.build_model_provider(app, "anthropic", "", std::nullopt))->model_id(), *first);
}

TEST(StoredCredentialsService, ACustomProvidersModelHasAContextWindow) {
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  // Three models for the three sources of the limits: this one states its own, the next leaves
  // them to the catalog, and the last is in neither place.
  roster::CustomModel own;
  own.id = "own-window";
  own.context_window = 64000;
  own.max_output = 4000;
  roster::CustomModel listed;
  listed.id = "claude-test";  // the catalog knows this id
  roster::CustomModel bare;
  bare.id = "unknown-model";
  for (const roster::CustomApi api :
       {roster::CustomApi::chat_completions, roster::CustomApi::responses, roster::CustomApi::messages}) {
    // The same key is assigned in each round, so the provider is replaced and only its API
    // differs. The limits must not depend on that API.
    store(app, [&](credentials::Credentials& c) {
      c.custom["custom:x"] =
          credentials::CustomProvider{"X", api, "http://127.0.0.1:1", "", {own, listed, bare}, 1};
    });
    StoredCredentialsService service(plugin_host::catalog_source(app), environment({}));
    struct Case {
      std::string model;
      std::uint64_t window, max_output;
    };
    // 200000 and 16000 are the catalog's numbers for claude-test, since the listed model sets
    // none. An id the catalog lacks still yields model info, with 0 for both limits.
    const Case cases[] = {{"own-window", 64000, 4000}, {"claude-test", 200000, 16000}, {"unknown-model", 0, 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.model + " " + std::to_string(static_cast<int>(api)));
      auto built = service.build_model_provider(app, "custom:x", c.model, std::nullopt);
      ASSERT_TRUE(built.ok()) << built.error().message();
      const auto info = (*built)->model_info();
      ASSERT_TRUE(info);
      // The info carries the full id "custom:x", not the display name "X".
      EXPECT_EQ(info->provider, "custom:x");
      EXPECT_EQ(info->id, c.model);
      EXPECT_EQ(info->context_window, c.window);
      EXPECT_EQ(info->max_output, c.max_output);
    }
  }
}

}  // namespace
}  // namespace zelto::credentials
