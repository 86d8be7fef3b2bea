// A plugin's page: what it shows and what it never shows.
#include "runner/src/plugins/installed/plugin_detail.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::installed {
namespace {

using zelto::testing::http_server;
using zelto::testing::oauth_sign_in;

// Builds a plugin's page as JSON from the state and checks both its content and its omissions. The
// sample plugin has four servers that differ in how they sign in, along with variables, a skill
// and two stored secrets. Tests change secrets, prompts or held updates in the state and then call
// detail() again, since a page already built does not follow the state.
struct PluginDetailTest : ::testing::Test {
  PluginState state;
  PluginDetailTest() {
    plugins::Installed plugin = zelto::testing::installed_plugin(
        "p", {{"docs", http_server("https://d.example/mcp", oauth_sign_in())},
              {"maybe", http_server("https://m.example/mcp", oauth_sign_in(true))},
              {"plain", http_server("https://x.example", plugins::BearerSignIn{"TOKEN"})},
              {"local", plugins::StdioServer{.command = "npx", .args = {"-y", "srv"}}}});
    plugin.manifest.variables = {{"TOKEN", "the token", true, true}, {"REGION", "where", false, false},
                                 {"SHADOW", "", false, false}};
    plugin.manifest.skills = {{"Review", "reviews code", "# long content"}};
    plugin.variables = {{"REGION", "eu"}};
    state.installed.push_back(plugin);
    set_secret(state, "p", "TOKEN", json::Value("sk-never-shown"));
    // SHADOW is declared plain, but its value sits among the secrets. The page must go by where
    // the value is kept, not only by the declaration.
    set_secret(state, "p", "SHADOW", json::Value("secret-under-a-plain-name"));
  }
  // EXPECT does not stop the test, so a failed result becomes a null value here instead of being
  // dereferenced.
  json::Value detail() {
    auto value = plugin_detail_value(state, "p");
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : json::Value();
  }
  // Returns a reference into the page passed in, so keep that page in a variable. Servers are
  // sorted by name: docs 0, local 1, maybe 2, plain 3.
  const json::Value& server(const json::Value& detail, std::size_t i) { return detail.find("servers")->as_array()[i]; }
};

TEST_F(PluginDetailTest, SecretValuesNeverAppear) {
  const json::Value value = detail();
  // Searching the written text covers the whole page, the manifest and status included, so a leak
  // in any field is caught.
  const std::string text = json::write_compact(value);
  EXPECT_EQ(text.find("sk-never-shown"), std::string::npos);
  EXPECT_EQ(text.find("secret-under-a-plain-name"), std::string::npos);

  const auto& variables = value.find("variables")->as_array();
  ASSERT_EQ(variables.size(), 3u);
  // A secret that is set shows is_set true and a null value; a plain one such as REGION shows its
  // text.
  EXPECT_EQ(variables[0], json::Value(json::Object{{"name", "TOKEN"}, {"description", "the token"}, {"secret", true},
                                                   {"required", true}, {"is_set", true}, {"value", nullptr}}));
  EXPECT_EQ(*variables[1].find("value"), json::Value("eu"));
  // SHADOW counts as set because of the stored secret, yet its value is withheld like that of a
  // declared one.
  EXPECT_EQ(*variables[2].find("is_set"), json::Value(true));
  EXPECT_EQ(*variables[2].find("value"), json::Value(nullptr));
}

TEST_F(PluginDetailTest, ServersShowTheirSignInState) {
  // The prompt names the server docs, so the code and link appear there, while maybe shows a null
  // code.
  state.device_code_prompts["p"] = {"docs", "WXYZ-1234", "https://d.example/device"};
  json::Value value = detail();
  ASSERT_EQ(value.find("servers")->as_array().size(), 4u);  // by name
  EXPECT_EQ(*server(value, 0).find("name"), json::Value("docs"));
  EXPECT_EQ(*server(value, 0).find("auth"),
            json::Value(json::Object{{"url", "https://d.example/mcp"}, {"oauth", true}, {"signed_in", false},
                                     {"code", "WXYZ-1234"}, {"link", "https://d.example/device"}}));
  EXPECT_EQ(*server(value, 1).find("auth"), json::Value(json::Object{{"command", "npx"}}));
  EXPECT_EQ(*server(value, 1).find("kind"), json::Value("stdio"));
  const json::Value* maybe = server(value, 2).find("auth");
  // This server counts as OAuth only once it has asked for a sign-in, which the stored challenge
  // further down stands for.
  EXPECT_EQ(*maybe->find("oauth"), json::Value(false));
  EXPECT_EQ(*maybe->find("signed_in"), json::Value(false));
  EXPECT_EQ(*maybe->find("code"), json::Value(nullptr));
  EXPECT_EQ(*server(value, 3).find("auth")->find("oauth"), json::Value(false));  // bearer

  set_secret(state, "p", "challenge:maybe", json::Value(json::Object{{"header", ""}, {"origin", "https://m.example"}}));
  set_secret(state, "p", "oauth:docs", json::Value(json::Object{{"origin", "https://d.example"}}));
  value = detail();
  EXPECT_EQ(*server(value, 2).find("auth")->find("oauth"), json::Value(true));
  EXPECT_EQ(*server(value, 0).find("auth")->find("signed_in"), json::Value(true));
  // TOKEN is set and docs is now signed in, so maybe is the one thing left to ask for.
  EXPECT_EQ(*value.find("status")->find("detail"), json::Value("Sign in to maybe"));
}

TEST_F(PluginDetailTest, TheRestOfThePage) {
  json::Value value = detail();
  EXPECT_EQ(*value.find("source"), json::Value("marketplace"));
  EXPECT_EQ(*value.find("installed_at"), json::Value(1700000000.5));
  EXPECT_EQ(*value.find("manifest"), plugins::manifest_to_value(state.installed[0].manifest));
  // Compared whole, so a skill's long content appearing in this list would fail the check.
  EXPECT_EQ(*value.find("skills"), json::Value(json::Array{json::Value(json::Object{{"name", "Review"}, {"description", "reviews code"}})}));
  EXPECT_EQ(*value.find("held_update"), json::Value(nullptr));

  // The held manifest differs from the installed one by its version, so showing the wrong one of
  // the two would be noticed.
  plugins::Manifest held = state.installed[0].manifest;
  held.version = "2";
  state.held_updates["p"] = held;
  EXPECT_EQ(*detail().find("held_update"), plugins::manifest_to_value(held));

  const auto unknown = plugin_detail_value(state, "nobody");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "Unknown plugin");
}

}  // namespace
}  // namespace zelto::installed
