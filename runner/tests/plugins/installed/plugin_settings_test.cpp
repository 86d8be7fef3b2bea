// Variables, saved sign-ins, overrides, sign-out and the detail through
// the App: what they store, where, and what they announce.
#include "runner/src/plugins/installed/plugin_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/plugins/installed/plugin_installation.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/installed/server_sign_ins.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::installed {
namespace {

namespace fs = std::filesystem;
using zelto::testing::http_manifest;
using zelto::testing::http_server;
using zelto::testing::oauth_sign_in;
using Names = std::vector<std::string>;

// Two plugins are installed for every test. "svc" carries the variables: a required secret, a
// required plain one and an optional plain one. "two" carries the servers: two that use OAuth and
// one stdio server, which has no sign-in. Tests change them through the App and then read a fresh
// copy of the state.
struct PluginSettingsTest : ::testing::Test {
  zelto::testing::PluginAppFixture p;
  app::App& app() { return p.app(); }

  void SetUp() override {
    plugins::Manifest manifest = http_manifest("svc");
    manifest.variables = {{"API_KEY", "", true, true}, {"REGION", "", false, true}, {"LABEL", "", false, false}};
    ASSERT_TRUE(install_plugin_from_manifest(app(), manifest, "inline").ok());
    plugins::Manifest two = http_manifest("two");
    two.servers = {{"b", http_server("https://b.example/mcp", oauth_sign_in())},
                   {"a", http_server("https://a.example/mcp", oauth_sign_in())},
                   {"tool", plugins::StdioServer{.command = "run"}}};
    ASSERT_TRUE(install_plugin_from_manifest(app(), two, "inline").ok());
    // Both installs announce themselves, and those records would otherwise show up in the first
    // comparison of a test.
    forget_announcements();
  }
  void forget_announcements() {
    (void)p.f.take_event_names();
    (void)p.host().take_calls();
  }
  // Reads the raw file, so a test can prove that a secret's text does not appear in it.
  std::string installed_bytes() { return p.read_file(p.plugins_folder() / "installed.json"); }
};

TEST_F(PluginSettingsTest, VariablesGoWhereTheirDeclarationSays) {
  // Plants leftovers in the places the new values have to clear: a secret under a name that is
  // declared plain, and an old plain value that a blank one should remove.
  with_plugin_lock(app(), [](PluginState& state) {
    set_secret(state, "svc", "REGION", json::Value("old-secret-region"));
    find_installed_plugin(state.installed, "svc")->variables["LABEL"] = "old label";
  });
  // Each value is trimmed before it is judged, so "   " counts as blank and " eu " is stored as
  // "eu". With API_KEY and REGION both filled, nothing required is missing and the state is ready.
  const auto status = set_plugin_variables(app(), "svc",
                                           {{"API_KEY", "  sk-live-123  "}, {"REGION", " eu "}, {"EXTRA", "x-value"},
                                            {"LABEL", "   "}});
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(status->state, "ready");

  const PluginState state = p.state();
  // The reference points into the local copy above, so that copy has to outlive it.
  const plugins::Installed& entry = *find_installed_plugin(state.installed, "svc");
  struct Case {
    const char* name;
    std::optional<std::string> plain;
    std::optional<std::string> secret;
  };
  const Case cases[] = {
      {"API_KEY", std::nullopt, "sk-live-123"},  // declared secret: trimmed into the secrets
      {"REGION", "eu", std::nullopt},            // declared plain: a secret of that name goes
      {"EXTRA", std::nullopt, "x-value"},        // undeclared: kept as a secret
      {"LABEL", std::nullopt, std::nullopt},     // blank: removed from both
  };
  // Both stores are checked for every name, because a value left behind in the other one would be
  // just as wrong as a missing value.
  for (const Case& c : cases) {
    const auto plain = entry.variables.find(c.name);
    EXPECT_EQ(plain == entry.variables.end() ? std::nullopt : std::optional<std::string>(plain->second), c.plain)
        << c.name;
    const auto secret = get_secret(state, "svc", c.name);
    EXPECT_EQ(secret ? std::optional<std::string>(secret->as_string()) : std::nullopt, c.secret) << c.name;
  }
  // This is the merged view of plain values and secrets. Had the old REGION secret stayed, two
  // values would compete for one name.
  EXPECT_EQ(variables_for_plugin(state, "svc").at("REGION"), "eu") << "the user's new value reaches the server";
  const std::string bytes = installed_bytes();
  EXPECT_EQ(bytes.find("sk-live-123"), std::string::npos);
  EXPECT_EQ(bytes.find("x-value"), std::string::npos);
  // The secrets file does hold this value, but not as readable text.
  EXPECT_EQ(p.read_file(p.plugins_folder() / "secrets.json").find("sk-live-123"), std::string::npos);
  // No cards call appears although the plugin became ready. The request handler adds that one, not
  // set_plugin_variables.
  EXPECT_EQ(p.host().take_calls(), (Names{"invalidate svc", "catalog svc"}));
  EXPECT_EQ(p.f.take_event_names(), Names{"roster.changed"});

  // Names left out of the call keep their values: only API_KEY is reported missing, so REGION is
  // still set.
  const auto cleared = set_plugin_variables(app(), "svc", {{"API_KEY", ""}});
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared->state, "needs_setup");
  EXPECT_EQ(cleared->detail, "Needs API_KEY");
}

TEST_F(PluginSettingsTest, VariablesOfAnUnknownPluginAndAFailedSave) {
  const auto unknown = set_plugin_variables(app(), "nope", {{"A", "1"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "Unknown plugin");

  // The override is there to show that setting variables drops it, even when the save fails.
  with_plugin_lock(app(), [](PluginState& state) { state.status_overrides["svc"] = {"error", "broken"}; });
  fs::remove(p.plugins_folder() / "installed.json");
  // A folder with something in it now stands where the file belongs, so it cannot be replaced by a
  // file and the save has to fail.
  fs::create_directories(p.plugins_folder() / "installed.json" / "x");
  forget_announcements();
  const auto failed = set_plugin_variables(app(), "svc", {{"API_KEY", "sk-kept"}});
  ASSERT_FALSE(failed.ok());
  const PluginState state = p.state();
  EXPECT_EQ(get_secret(state, "svc", "API_KEY")->as_string(), "sk-kept") << "kept in memory";
  EXPECT_FALSE(state.status_overrides.contains("svc"));
  // A failed save returns the error and announces nothing, although the change already holds in
  // memory.
  EXPECT_TRUE(p.f.take_event_names().empty());
}

TEST_F(PluginSettingsTest, SavedSignInsAreBoundToTheServersOrigin) {
  ASSERT_TRUE(save_server_sign_in(app(), "two", "a", json::Object{{"access_token", "at"}}).ok());
  EXPECT_TRUE(p.f.take_event_names().empty()) << "the caller announces";
  PluginState state = p.state();
  EXPECT_EQ(json::write_compact(*get_secret(state, "two", "oauth:a")),
            R"({"access_token":"at","origin":"https://a.example"})");
  // The sign-in just saved satisfies "a", which leaves "b" as the only server the detail names.
  EXPECT_EQ(installed_plugin_status(state, "two")->detail, "Sign in to b");

  const Status unknown = save_server_sign_in(app(), "nope", "a", json::Object{});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "Unknown plugin");

  // Passing no value removes the saved sign-in.
  ASSERT_TRUE(save_server_sign_in(app(), "two", "a", std::nullopt).ok());
  EXPECT_FALSE(get_secret(p.state(), "two", "oauth:a"));
}

TEST_F(PluginSettingsTest, OverridesNeedNoInstalledPluginAndAreAnnounced) {
  set_plugin_status_override(app(), "svc", StatusOverride{"connecting", "Connecting…"});
  EXPECT_EQ(installed_plugin_status(p.state(), "svc")->state, "connecting");
  EXPECT_EQ(p.f.take_event_names(), Names{"roster.changed"});
  // The id is not checked against the installed plugins, so an override can exist for a plugin
  // that is not there.
  set_plugin_status_override(app(), "ghost", StatusOverride{"error", "gone"});
  EXPECT_TRUE(p.state().status_overrides.contains("ghost"));
  // Removing the override brings the computed status back, which is needs_setup because API_KEY
  // was never given.
  set_plugin_status_override(app(), "svc", std::nullopt);
  EXPECT_EQ(installed_plugin_status(p.state(), "svc")->state, "needs_setup");
}

TEST_F(PluginSettingsTest, SignOutForgetsTheChosenSignInsAndKeepsChallenges) {
  // Runs before every row, since each sign-out removes the prompt and the override, and some rows
  // remove sign-ins too.
  const auto seed = [&] {
    ASSERT_TRUE(save_server_sign_in(app(), "two", "a", json::Object{{"t", "1"}}).ok());
    ASSERT_TRUE(save_server_sign_in(app(), "two", "b", json::Object{{"t", "2"}}).ok());
    with_plugin_lock(app(), [](PluginState& state) {
      set_secret(state, "two", "challenge:a", json::Object{{"header", "Bearer"}});
      state.device_code_prompts["two"] = {"a", "CODE", "https://a.example/device"};
      state.status_overrides["two"] = {"connecting", "Connecting…"};
    });
  };
  struct Case {
    const char* name;
    std::optional<std::string_view> server;
    bool a_kept;
    bool b_kept;
  };
  // The last two rows match no saved sign-in, so both stay. The pending device code and the
  // override are still cleared and the change is still announced, because those belong to the
  // plugin and not to one server.
  const Case cases[] = {
      {"every oauth server", std::nullopt, false, false},
      {"one named server", "b", true, false},
      {"a stdio server", "tool", true, true},
      {"no such server", "zz", true, true},
  };
  for (const Case& c : cases) {
    seed();
    forget_announcements();
    const auto status = sign_out_plugin(app(), "two", c.server);
    ASSERT_TRUE(status.ok()) << c.name;
    // The status is optional inside the result; it is present here because the plugin is
    // installed.
    ASSERT_TRUE(status->has_value()) << c.name;
    const PluginState state = p.state();
    EXPECT_EQ(get_secret(state, "two", "oauth:a").has_value(), c.a_kept) << c.name;
    EXPECT_EQ(get_secret(state, "two", "oauth:b").has_value(), c.b_kept) << c.name;
    EXPECT_TRUE(get_secret(state, "two", "challenge:a")) << c.name;
    EXPECT_FALSE(state.device_code_prompts.contains("two")) << c.name;
    EXPECT_FALSE(state.status_overrides.contains("two")) << c.name;
    // Unlike a change of variables, signing out asks for no catalog refresh.
    EXPECT_EQ(p.host().take_calls(), Names{"invalidate two"}) << c.name;
    EXPECT_EQ(p.f.take_event_names(), Names{"roster.changed"}) << c.name;
  }
}

TEST_F(PluginSettingsTest, SignOutOfAPluginThatIsNotInstalled) {
  // Sign-ins can remain under an id that has no installed entry, so signing out must work from the
  // secrets alone.
  with_plugin_lock(app(), [](PluginState& state) {
    set_secret(state, "gone", "oauth:a", json::Object{});
    set_secret(state, "gone", "oauth:b", json::Object{});
  });
  const auto named = sign_out_plugin(app(), "gone", "a");
  ASSERT_TRUE(named.ok());
  // Success without a status: there is no installed plugin to describe, which is not treated as an
  // error.
  EXPECT_FALSE(named->has_value());
  EXPECT_FALSE(get_secret(p.state(), "gone", "oauth:a"));
  EXPECT_TRUE(get_secret(p.state(), "gone", "oauth:b"));
  ASSERT_TRUE(sign_out_plugin(app(), "never", std::nullopt).ok());
  EXPECT_FALSE(p.state().secrets.contains("never")) << "no empty map for a plugin that had none";
}

TEST_F(PluginSettingsTest, DetailHidesSecretValues) {
  ASSERT_TRUE(set_plugin_variables(app(), "svc", {{"API_KEY", "sk-hidden"}, {"REGION", "eu"}}).ok());
  const auto detail = plugin_detail(app(), "svc");
  ASSERT_TRUE(detail.ok());
  const std::string text = json::write_compact(*detail);
  EXPECT_EQ(text.find("sk-hidden"), std::string::npos);
  const json::Value& variables = *detail->find("variables");
  // A secret reports is_set but a null value, so a reader can tell that it is filled in without
  // seeing it. A plain variable such as REGION shows its value. The list follows the manifest's
  // order.
  EXPECT_EQ(json::write_compact(variables.as_array()[0]),
            R"({"description":"","is_set":true,"name":"API_KEY","required":true,"secret":true,"value":null})");
  EXPECT_EQ(json::write_compact(*variables.as_array()[1].find("value")), R"("eu")");
  // The key is present with null when no update is held, so readers can rely on finding it.
  EXPECT_EQ(json::write_compact(*detail->find("held_update")), "null");

  const auto unknown = plugin_detail(app(), "nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "Unknown plugin");
}

}  // namespace
}  // namespace zelto::installed
